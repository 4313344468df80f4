// KVEX0010: the session plug-in. It reads the client configuration, opens the database engine the
// configuration names and sets the session globals; it checks users against USERFLM, with the
// stored password verified against its slow hash and the log-on lock-out applied to every try
// (contracts/logon_lockout.h), or, on a database server with a login role per user, through the
// engine's log-on, which the server checks; and offers the interactive log-on dialog. The
// last user id and language that logged on are remembered for the operating-system account, in
// the user's own settings folder (never the password), and filled in the next time.
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <filesystem>
#include <atomic>
#include <chrono>
#include <optional>
#include <random>
#include <thread>

#include "contracts/credentials.h"
#include "contracts/logon_lockout.h"
#include "contracts/message_ids.h"
#include "contracts/passwords.h"
#include "contracts/plugin.h"
#include "contracts/varnik.h"
#include "gui/dialogs.h"
#include "os/os.h"
#include "symbols/session_globals.h"
#include "symbols/symbols.h"
#include "table/connect.h"
#include "table/table.h"

namespace {

using rt::Value;

constexpr const char* kDefaultDatabase = "orbdesk.db";
constexpr const char* kDefaultServerDatabase = "orbdesk";
constexpr int kLogOnAttempts = 3;
constexpr const char* kLogOnSettingsFile = "logon.ini";

const Value& argAt(const Value* args, std::size_t count, std::size_t i) {
    static const Value nil;
    return i < count ? args[i] : nil;
}

std::string cfgDecoded(const char* key, int mode) { return varnik::DECODE(varnik::GETCFG(key), mode); }

// A number of seconds from the configuration; the default when the entry is missing, not a
// number or not above 0 (no wait on the server is without a bound).
int cfgSeconds(const char* key, int fallback) {
    const std::string text = rt::text::trim(varnik::GETCFG(key));
    const double n = rt::text::leadingNumber(text);
    if (text.empty() || !(n >= 1)) return fallback;
    return n > 86400 ? 86400 : static_cast<int>(n);
}

// A site key that cannot open a stored password is said in a message that names what (whose
// password) and the key file, never a password; true then.
bool keyProblem(const varnik::StoredPassword& opened, const std::string& whose) {
    if (opened.outcome != varnik::StoredPassword::KeyUnusable && opened.outcome != varnik::StoredPassword::WrongKey)
        return false;
    varnik::SHOWMESS("KeyUnreadable", varnik::MessageKind::Error, whose + ": " + opened.error);
    return true;
}

// The clear text of a stored password; nullopt, with the message of keyProblem, when the site
// key cannot open it.
std::optional<std::string> openPassword(const std::string& stored, const std::string& whose) {
    varnik::StoredPassword opened = varnik::openStoredPassword(stored);
    if (keyProblem(opened, whose)) return std::nullopt;
    return std::move(opened.clear);
}

// The session globals that do not depend on the user.
void setSessionSettings() {
    auto& v = rt::vars();
    const std::string mode = rt::text::trim(varnik::GETCFG("APP_MODE"));
    v.set(rt::session::kAppMode, Value(mode.empty() ? std::string("SYS") : mode));
    const std::string title = rt::text::trim(varnik::GETCFG("SYSTITLE"));
    v.set(rt::session::kSystemTitle, Value(title.empty() ? std::string("Orbdesk") : title));
    if (!v.has(rt::session::kLanguage)) {
        const int lang = static_cast<int>(rt::text::leadingNumber(varnik::GETCFG("LANGUAGE")));
        v.set(rt::session::kLanguage, Value(lang));
        v.set(rt::session::kLanguageCodePage, Value(varnik::languageCodePage(lang)));
    }
    if (!v.has(rt::session::kUserThread))
        v.set(rt::session::kUserThread, Value(std::static_pointer_cast<rt::Object>(varnik::quitChannel())));
    for (const char* name : {rt::session::kUser, rt::session::kLogId, rt::session::kMenuMode})
        if (!v.has(name)) v.set(name, Value(std::string()));
}

// Opens the engine the configuration names; false with a message naming what failed.
bool openDatabase() {
    const std::string host = rt::text::trim(cfgDecoded("FS_HOST", 4));
    if (!host.empty()) {
        // The server engine: the data source names the database; the connection's user is the
        // configured one, or the system's default user when the flag reads as on.
        rt::table::EngineSpec spec;
        spec.engine = rt::table::kPgsqlEngineName;
        rt::table::ServerConnection& where = spec.server;
        where.host = host;
        where.database = rt::text::trim(cfgDecoded("FS_SOURCE", 4));
        if (where.database.empty()) where.database = kDefaultServerDatabase;
        const bool systemUser = rt::text::leadingNumber(varnik::GETCFG("DEFA_FSUSER_YN")) == 1;
        where.user = rt::text::trim(cfgDecoded(systemUser ? "SYSUSER_UID" : "FS_UID", 4));
        const char* passwordKey = systemUser ? "SYSUSER_PWD" : "FS_PWD";
        auto password = openPassword(varnik::GETCFG(passwordKey), std::string("the connection (") + passwordKey + ")");
        if (!password) return false;
        where.password = *password;
        // FS_TLS on: an encrypted link only, to a server whose certificate the authority of
        // FS_TLS_CA signed for this host name, and the password given only to SCRAM bound to that
        // link (a request for it in the clear or as an MD5 hash is refused before it is sent).
        // Off or missing (a configuration written before the entries existed): the client
        // library's own choice, as before; Keystead and orbadm check warn of such a link.
        if (rt::text::leadingNumber(varnik::GETCFG("FS_TLS")) == 1) {
            where.tlsMode = "verify-full";
            where.tlsRootCert = varnik::tlsAuthorityFile(cfgDecoded("FS_TLS_CA", 4));
            where.channelBinding = "require";
        }
        where.connectTimeoutSeconds = cfgSeconds("FS_CONNECT_TIMEOUT", rt::table::kDefaultConnectTimeoutSeconds);
        where.resultTimeoutSeconds = cfgSeconds("FS_QUERY_TIMEOUT", rt::table::kDefaultResultTimeoutSeconds);
        rt::wipe(*password);
        std::string error;
        rt::table::ConnectFailure failure = rt::table::ConnectFailure::Other;
        const bool ok = rt::table::connectEngine(spec, false, &error, &failure) != nullptr;
        if (!ok) {
            varnik::SHOWMESS(failure == rt::table::ConnectFailure::SecureLink ? "DbTlsRefused" : "DbNoServer",
                             varnik::MessageKind::Error, error);
            return false;
        }
        rt::vars().set(rt::session::kEngineName, Value(rt::table::kPgsqlEngineName));
        return true;
    }
    std::string source = rt::text::trim(cfgDecoded("FS_SOURCE", 4));
    if (source.empty()) source = varnik::CLIENTPATH(kDefaultDatabase);
    rt::table::EngineSpec spec;
    spec.file = source;
    std::string error;
    if (!rt::table::connectEngine(spec, false, &error)) {
        // A file that is not there is said with its name, the one thing to look for; anything
        // else with the engine's own words.
        std::error_code ec;
        if (!std::filesystem::exists(source, ec))
            varnik::SHOWMESS("DbNoFile", varnik::MessageKind::Error, source);
        else
            varnik::SHOWMESS("DbOpenErr", varnik::MessageKind::Error, error);
        return false;
    }
    rt::vars().set(rt::session::kEngineName, Value(rt::table::kSqliteEngineName));
    return true;
}

std::string newLogId() {
    static std::atomic<unsigned> counter{0};
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return varnik::HOSTNAME().substr(0, 16) + "-" + std::to_string(getpid()) + "-" + std::to_string(ms) + "-" +
           std::to_string(counter++);
}

// A password that logged on in the old stored form is stored again as its hash alone. The record is written only while
// it still holds the form that was checked, under its lock; a stored form too long for the field (a table not yet
// widened) leaves the old one, which keeps working. Failures leave the record as it was: the log-on goes on either way.
void storeAgain(rt::table::Table& users, int64_t recno, const std::string& checked, const std::string& password) {
    try {
        const int width = users.structure()[static_cast<size_t>(users.fieldPos("PASSWORD"))].width;
        if (!users.lock(recno, 1)) return;
        users.goTo(recno);
        if (rt::text::trim(users.get("PASSWORD").text()) == checked) {
            const std::string stored = varnik::storeLogOnPassword(password);
            if (rt::text::length(stored) <= static_cast<size_t>(width)) {
                users.put("PASSWORD", Value(stored));
                users.commit();
            }
        }
        users.unlock();
    } catch (const rt::Error&) {
        try {
            users.unlock();
        } catch (const rt::Error&) {
        }
    }
}

enum class Check {
    Accepted,    // the session describes the user now
    Refused,     // no such user, or the password is not right
    Locked,      // the user id is locked after too many failures (lockedFor says how long)
    CannotCheck  // no database, no user table, or a stored password the site key cannot open (said)
};

// The seconds left of the lock of the last check that answered Locked.
long lockedFor = 0;
// The message key of the last check of a credential that answered Refused ("" for a password).
std::string credentialRefusal;

// The text that says a user id is locked and for how long, in a language.
std::string lockedText(long seconds, int language) { return varnik::lockedOutText(seconds, language); }

// The session describes the user who logged on.
void setSessionUser(const std::string& userId, const std::string& password, int language) {
    auto& v = rt::vars();
    v.set(rt::session::kUser, Value(userId));
    v.set(rt::session::kLogId, Value(newLogId()));
    v.set(rt::session::kLanguage, Value(language));
    v.set(rt::session::kLanguageCodePage, Value(varnik::languageCodePage(language)));
    varnik::setSessionPassword(password);
}

// Records the outcome of a try the desk judged (the lock-out's store): nothing when it was right;
// else Locked when refused while locked or by the failure that begins the lock (said with the time
// the lock lasts now), or Refused after the slow-down.
std::optional<Check> endTry(varnik::LogOnGuard& guard, bool right) {
    const double wait = guard.end(right, rt::os::accountName(), varnik::HOSTNAME(), std::time(nullptr));
    if (right) return std::nullopt;
    if (guard.verdictAfter().locked) {
        lockedFor = guard.verdictAfter().secondsLeft;
        return Check::Locked;
    }
    if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
    return Check::Refused;
}

// On a database with a login role per user the server checks the log-on: it judges and records
// the lock-out and checks the password on a connection as the user's role, which the engine goes
// on with. The answers are those of the check against USERFLM.
Check checkOnServer(rt::table::Engine& engine, const std::string& login, const std::string& password,
                    const std::string& sessionPassword, int language) {
    rt::table::Engine::LogOn who;
    who.login = login;
    who.password = password;
    who.account = rt::os::accountName();
    who.host = varnik::HOSTNAME();
    rt::table::Engine::LogOnResult result = engine.logOn(who);
    rt::wipe(who.password);
    using Outcome = rt::table::Engine::LogOnResult::Outcome;
    switch (result.outcome) {
        case Outcome::Accepted:
            setSessionUser(rt::text::trim(result.userId), sessionPassword, language);
            return Check::Accepted;
        case Outcome::Locked: lockedFor = result.lockedSeconds; return Check::Locked;
        case Outcome::Refused:
            if (result.waitSeconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(result.waitSeconds));
            return Check::Refused;
        case Outcome::CannotCheck: break;
    }
    varnik::SHOWMESS("DbNoServer", varnik::MessageKind::Error, result.error);
    rt::vars().set(rt::session::kLogOnTold, Value(true));
    return Check::CannotCheck;
}

// Checks an issued credential (the token the automatic log-on or the starting program hands in
// place of a password) for the user id; on success the session describes that user and keeps the
// token as its password, for the programs it starts. The lock-out counts the tries per credential.
Check checkCredentialToken(const std::string& user, const std::string& token, int language) {
    credentialRefusal.clear();
    std::optional<varnik::CredentialToken> parsed = varnik::parseCredentialToken(token);
    if (!parsed) return Check::Refused;
    rt::table::Engine* engine = rt::table::findEngine(rt::vars().text(rt::session::kEngineName));
    if (!engine || !engine->connected()) return Check::CannotCheck;
    const std::string claimed = rt::text::upper(rt::text::trim(user));
    if (engine->perUserRoles()) {
        // The server checks the secret as the password of the credential's role and counts the
        // tries; the session keeps the token.
        const Check checked = checkOnServer(*engine, parsed->id, parsed->secret, token, language);
        rt::wipe(parsed->secret);
        if (checked == Check::Refused) credentialRefusal = "CredRefused";
        return checked;
    }
    varnik::LogOnGuard guard(*engine, parsed->id, std::time(nullptr));
    const varnik::CredentialCheck checked = varnik::checkCredential(*engine, parsed->id, parsed->secret);
    rt::wipe(parsed->secret);
    if (checked.outcome == varnik::CredentialCheck::CannotCheck) return Check::CannotCheck;
    const bool right = checked.outcome == varnik::CredentialCheck::Accepted &&
                       (claimed.empty() || rt::text::upper(checked.userId) == claimed) && !guard.verdict().locked;
    if (const std::optional<Check> refused = endTry(guard, right)) {
        if (*refused == Check::Refused)
            credentialRefusal = checked.outcome == varnik::CredentialCheck::Wrong ? "CredRefused" : "CredWithdrawn";
        return *refused;
    }
    setSessionUser(checked.userId, token, language);
    return Check::Accepted;
}

// Checks a user id and password against USERFLM (or, on a database with a login role per user,
// on the server); on success the session describes that user.
Check checkUser(const std::string& user, const std::string& password, int language) {
    if (varnik::isCredentialToken(password)) return checkCredentialToken(user, password, language);
    credentialRefusal.clear();
    const std::string wanted = rt::text::upper(rt::text::trim(user));
    if (wanted.empty()) return Check::Refused;
    rt::table::Engine* engine = rt::table::findEngine(rt::vars().text(rt::session::kEngineName));
    if (!engine || !engine->connected()) return Check::CannotCheck;
    if (engine->perUserRoles()) return checkOnServer(*engine, wanted, password, password, language);
    std::unique_ptr<rt::table::Table> users;
    try {
        users = engine->open("USERFLM", false, 5);
    } catch (const rt::Error&) {
        return Check::CannotCheck;
    }
    // The lock-out counts tries per user id as typed, known or not, so that a lock tells nothing
    // about which user ids exist.
    varnik::LogOnGuard guard(*engine, wanted, std::time(nullptr));
    // The whole table is read and one password hash verified whether the user id exists or not
    // (an unknown one verifies a stand-in of the same cost), so the work, and with it the time, of
    // a log-on tells an unknown user id from a wrong password no more than the answer does; a
    // locked user id costs the same work, and is refused whatever was typed.
    std::string stored;
    std::string userId;
    int64_t recno = 0;
    bool found = false;
    for (users->goTop(); !users->eof(); users->skip(1)) {
        if (!found && rt::text::upper(rt::text::trim(users->get("USERID").text())) == wanted) {
            userId = rt::text::trim(users->get("USERID").text());
            stored = rt::text::trim(users->get("PASSWORD").text());
            recno = users->recno();
            found = true;
        }
    }
    varnik::PasswordCheck checked =
        found ? varnik::checkLogOnPassword(stored, password) : varnik::checkDecoyPassword(password);
    if (checked.outcome == varnik::PasswordCheck::KeyUnusable || checked.outcome == varnik::PasswordCheck::WrongKey) {
        varnik::SHOWMESS("KeyUnreadable", varnik::MessageKind::Error, userId + ": " + checked.error);
        rt::vars().set(rt::session::kLogOnTold, Value(true));
        return Check::CannotCheck;
    }
    const bool right = checked.outcome == varnik::PasswordCheck::Right && found && !guard.verdict().locked;
    if (const std::optional<Check> refused = endTry(guard, right)) return *refused;
    if (checked.oldForm) storeAgain(*users, recno, stored, password);
    setSessionUser(userId, password, language);
    return Check::Accepted;
}

// ---- what is remembered for the operating-system account ----------------------------------------

// The settings file in the account's own settings folder ($XDG_CONFIG_HOME/<program>); "" when
// the system names no such folder.
QString logOnSettingsPath() {
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    return dir.isEmpty() ? QString() : dir + "/" + kLogOnSettingsFile;
}

struct Remembered {
    std::string user;   // "" when none
    int language = -1;  // -1 when none
};

Remembered rememberedLogOn() {
    Remembered r;
    const QString path = logOnSettingsPath();
    if (path.isEmpty() || !QFile::exists(path)) return r;
    QSettings settings(path, QSettings::IniFormat);
    r.user = rt::text::trim(settings.value("LastUser").toString().toStdString());
    bool ok = false;
    const int language = settings.value("LastLanguage").toInt(&ok);
    if (ok && language >= 0) r.language = language;
    return r;
}

// The user id and language of a log-on, for the next one; the password is never written. A
// folder that cannot be written only means nothing is remembered.
void rememberLogOn(const std::string& user, int language) {
    const QString path = logOnSettingsPath();
    if (path.isEmpty() || !QDir().mkpath(QFileInfo(path).path())) return;
    QSettings settings(path, QSettings::IniFormat);
    settings.setValue("LastUser", QString::fromStdString(user));
    settings.setValue("LastLanguage", language);
    settings.sync();
}

// ---- the log-on dialog -------------------------------------------------------------------------

QString text(const char* id, int language) { return QString::fromStdString(varnik::SLL(id, language)); }

// The session language while the dialog shows: the language box's choice, so that the dialog and
// every message from here on speak it.
void setSessionLanguage(int language) {
    rt::vars().set(rt::session::kLanguage, Value(language));
    rt::vars().set(rt::session::kLanguageCodePage, Value(varnik::languageCodePage(language)));
}

// A message of the catalogue in a language, with detail in place of its "%1".
std::string noticeText(const std::string& key, const std::string& detail, int language) {
    std::string text = varnik::SLL(key.c_str(), language);
    if (const size_t at = text.find("%1"); at != std::string::npos) text.replace(at, 2, detail);
    return text;
}

// The language the log-on dialog starts in, of `count` in the list: the one given, else the one
// remembered, else the session's, else the first.
int dialogLanguage(int language, int remembered, int count) {
    if (language < 0) language = remembered;
    if (language < 0 || language >= count) language = static_cast<int>(rt::vars().number(rt::session::kLanguage));
    if (language < 0 || language >= count) language = 0;
    return language;
}

// What the log-on dialog's failure line says in a language: the notice (noticeKey) before the
// first try, else after a failed try why it failed (a lock for lockedSeconds, or a wrong user id or
// password), else nothing.
QString failureText(const std::string& noticeKey, const std::string& noticeDetail, bool failed, long lockedSeconds,
                    int lang) {
    if (!noticeKey.empty()) return QString::fromStdString(noticeText(noticeKey, noticeDetail, lang));
    if (!failed) return QString();
    if (lockedSeconds > 0) return QString::fromStdString(lockedText(lockedSeconds, lang));
    return text("LogOnFailed", lang);
}

// The interactive log-on: up to `attempts` tries, the user id and language filled in (given, else
// remembered), the failure of the try before shown when `failedBefore`, or the message of
// noticeKey (why the automatic log-on did not log on) before the first try. The labels follow the
// language box at once. After the last failed try a message says so. True when a user logged on.
bool logOnInDialog(std::string userId, int language, int attempts, bool failedBefore, long lockedBefore,
                   std::string noticeKey = {}, std::string noticeDetail = {}) {
    const Remembered last = rememberedLogOn();
    if (userId.empty()) userId = last.user;
    const QStringList languages = QString::fromStdString(varnik::GETLANGLIST()).split(',', Qt::SkipEmptyParts);
    language = dialogLanguage(language, last.language, static_cast<int>(languages.size()));
    bool failed = failedBefore;
    long lockedSeconds = lockedBefore;  // > 0: the last try was refused for a lock
    for (int attempt = 0; attempt < attempts; ++attempt) {
        QDialog dialog(QApplication::activeWindow());
        dialog.setObjectName("LogOnDialog");
        dialog.setWindowTitle(QString::fromStdString(rt::vars().text(rt::session::kSystemTitle)));
        auto* form = new QFormLayout(&dialog);
        auto* userLabel = new QLabel(&dialog);
        auto* user = new QLineEdit(&dialog);
        user->setObjectName("user");
        user->setText(QString::fromStdString(userId));
        auto* passwordLabel = new QLabel(&dialog);
        auto* password = new QLineEdit(&dialog);
        password->setObjectName("password");
        password->setEchoMode(QLineEdit::Password);
        auto* languageLabel = new QLabel(&dialog);
        auto* languageBox = new QComboBox(&dialog);
        languageBox->setObjectName("language");
        languageBox->addItems(languages);
        languageBox->setCurrentIndex(language);
        auto* failure = new QLabel(&dialog);
        failure->setObjectName("failed");
        // A long message (the lock's) wraps within a dialog of a usual width.
        failure->setWordWrap(true);
        failure->setMinimumWidth(failure->fontMetrics().averageCharWidth() * 64);
        form->addRow(userLabel, user);
        form->addRow(passwordLabel, password);
        form->addRow(languageLabel, languageBox);
        form->addRow(failure);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
        QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
        form->addRow(buttons);
        auto relabel = [=](int lang) {
            setSessionLanguage(lang);
            userLabel->setText(text(varnik::msg::kUserId, lang));
            passwordLabel->setText(text(varnik::msg::kPassword, lang));
            languageLabel->setText(text("LanguageLabel", lang));
            failure->setText(failureText(noticeKey, noticeDetail, failed, lockedSeconds, lang));
            buttons->button(QDialogButtonBox::Ok)->setText(text("BtnOk", lang));
            buttons->button(QDialogButtonBox::Cancel)->setText(text("Cancel", lang));
        };
        relabel(language);
        QObject::connect(languageBox, &QComboBox::currentIndexChanged, &dialog, [=](int lang) {
            if (lang >= 0) relabel(lang);
        });
        if (userId.empty())
            user->setFocus();
        else
            password->setFocus();
        if (rt::gui::execModal(dialog) != QDialog::Accepted) return false;
        userId = rt::text::trim(user->text().toStdString());
        language = languageBox->currentIndex();
        std::string typed = password->text().toStdString();
        const Check checked = checkUser(userId, typed, language);
        rt::wipe(typed);
        if (checked == Check::Accepted) {
            rememberLogOn(rt::vars().text(rt::session::kUser), language);
            return true;
        }
        // Without its database no attempt can succeed: the caller says so.
        if (checked == Check::CannotCheck) return false;
        failed = true;
        lockedSeconds = checked == Check::Locked ? lockedFor : 0;
        noticeKey.clear();
    }
    varnik::SHOWMESS("LogOnGiveUp", varnik::MessageKind::Error);
    return false;
}

bool dialogsPossible() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

}  // namespace

// InitAppSetting(lOpenDatabase): the session's settings; with true also the database.
ORB_PLUGIN_FUNCTION(InitAppSetting) {
    varnik::init();
    setSessionSettings();
    const Value& open = argAt(args, count, 0);
    if (open.isLogical() && !open.logical()) {
        *result = Value(true);
        return;
    }
    *result = Value(openDatabase());
}

// RunAppSet(nMode, lFlag): prepares the runtime for the program (mode 2: a client program).
ORB_PLUGIN_FUNCTION(RunAppSet) {
    (void)args;
    (void)count;
    varnik::init();
    if (!varnik::cryptoReady()) {
        *result = Value(false);
        return;
    }
    varnik::installQuitSignals();
    *result = Value(true);
}

// CheckSystemUserPwd(cUser, cPass, nLang, lAsk): with lAsk true (the launcher's log-on) a user
// whose values are refused may still log on in the log-on dialog, the user id filled in and the
// failure shown, with the attempts left of three; such a log-on, or one accepted at once, is
// remembered for the next dialog. With lAsk false (the runner) refused values stay refused.
ORB_PLUGIN_FUNCTION(CheckSystemUserPwd) {
    const std::string user = argAt(args, count, 0).isText() ? argAt(args, count, 0).text() : std::string();
    std::string password = argAt(args, count, 1).isText() ? argAt(args, count, 1).text() : std::string();
    const int language = static_cast<int>(argAt(args, count, 2).toNumber());
    const bool mayAsk = rt::isTrue(argAt(args, count, 3));
    rt::vars().set(rt::session::kLogOnTold, Value(false));
    const Check checked = checkUser(user, password, language);
    rt::wipe(password);
    bool accepted = checked == Check::Accepted;
    if (accepted && mayAsk) rememberLogOn(rt::vars().text(rt::session::kUser), language);
    const bool refused = checked == Check::Refused || checked == Check::Locked;
    // A refused credential is said for what it is, and the user may log on with the password.
    const std::string notice = checked == Check::Refused ? credentialRefusal : std::string();
    if (refused && mayAsk && dialogsPossible())
        accepted = logOnInDialog(rt::text::trim(user), language, kLogOnAttempts - (notice.empty() ? 1 : 0), true,
                                 checked == Check::Locked ? lockedFor : 0, notice);
    else if (checked == Check::Locked) {
        varnik::SHOWMESS(lockedText(lockedFor, language), varnik::MessageKind::Error);
        rt::vars().set(rt::session::kLogOnTold, Value(true));
    }
    *result = Value(accepted);
}

// CheckSystemUser([cNoticeKey[, cDetail]]): the log-on dialog; three attempts, cancel gives false.
// Given a message key, the dialog shows that message (cDetail in place of its "%1") until the
// first try: why the automatic log-on did not log on by itself.
ORB_PLUGIN_FUNCTION(CheckSystemUser) {
    const Value& key = argAt(args, count, 0);
    const Value& detail = argAt(args, count, 1);
    *result = Value(logOnInDialog({}, -1, kLogOnAttempts, false, 0, key.isText() ? key.text() : std::string(),
                                  detail.isText() ? detail.text() : std::string()));
}
