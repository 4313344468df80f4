// Menu methods: the log-on of the menu runner, the registry of methods by program code, the
// built-in change-password and system-upgrade forms, and extension modules loaded at run time.
#include "menumethod.h"

#include <sodium.h>

#include <QLibrary>
#include <QProgressBar>
#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "client.h"
#include "contracts/engine_ops.h"
#include "contracts/exmodule.h"
#include "contracts/varnik.h"
#include "crypto.h"
#include "gui/gui.h"
#include "os/os.h"
#include "symbols/symbols.h"
#include "table/sqlite/sqlite_engine.h"
#include "table/table.h"

namespace varnik {
namespace {

namespace fs = std::filesystem;
using rt::Value;
using namespace rt::gui;

// The event a system-upgrade form posts to itself so that copying starts once the form shows.
constexpr int kUpgradeRunEvent = kUserEvent + 0x240;
constexpr int kLockAttempts = 5;

std::string textOf(const Value& v) {
    if (v.isNil()) return {};
    if (v.isNumber()) return rt::text::trim(v.toText());
    return v.toText();
}

bool resultTrue(const Value& callResult) {
    if (!callResult.isArray() || callResult.items().size() < 2) return false;
    const Value& r = callResult.items()[1];
    return r.isLogical() && r.logical();
}

std::string canonicalCode(std::string_view code) { return rt::text::upper(rt::text::trim(code)); }

rt::table::Engine* sessionEngine() {
    rt::table::Engine* engine = rt::table::findEngine(rt::vars().text("ZZDBE_NAME"));
    return engine && engine->connected() ? engine : nullptr;
}

// ---- the registry ------------------------------------------------------------------------------

bool ChangePassword(const std::vector<Value>& values, const Value& formParent);
bool SystemUpgrade(const std::vector<Value>& values, const Value& formParent);

struct Registry {
    std::mutex mutex;
    std::map<std::string, MenuMethod> methods{
        {kChangePasswordMethod, ChangePassword},
        {kSystemUpgradeMethod, SystemUpgrade},
    };
    // Extension modules stay loaded until the program ends: their handlers live on in the forms.
    std::map<std::string, std::unique_ptr<QLibrary>> modules;
};

Registry& registry() {
    static Registry r;
    return r;
}

MenuMethod findMethod(const std::string& code) {
    std::lock_guard lock(registry().mutex);
    auto it = registry().methods.find(code);
    return it == registry().methods.end() ? MenuMethod() : it->second;
}

// Runs the extension module "<code>.dll"; false with a message when it cannot be run.
bool runExtensionModule(const std::string& code, std::vector<Value> args) {
    const std::string path = code.empty() ? std::string() : EXMODULEPATH(code + contracts::kExModuleSuffix);
    if (path.empty() || !rt::os::fileExists(path)) {
        SHOWMESS("ModuleNotFd");
        return false;
    }
    contracts::PluginFunction entry = nullptr;
    {
        std::lock_guard lock(registry().mutex);
        auto& slot = registry().modules[path];
        if (!slot) {
            auto lib = std::make_unique<QLibrary>(QString::fromStdString(path));
            if (!lib->load()) {
                const std::string reason = lib->errorString().toStdString();
                registry().modules.erase(path);
                SHOWMESS("*UD*" + code + contracts::kExModuleSuffix + ": " + reason);
                return false;
            }
            slot = std::move(lib);
        }
        entry = reinterpret_cast<contracts::PluginFunction>(slot->resolve(contracts::kExModuleEntry));
    }
    if (!entry) {
        SHOWMESS("*UD*" + code + contracts::kExModuleSuffix + ": " + SLL("ModuleNoEntry") + " " +
                 contracts::kExModuleEntry);
        return false;
    }
    Value result;
    try {
        entry(args.data(), args.size(), &result);
    } catch (const rt::Error& e) {
        SHOWMESS("*UD*" + code + contracts::kExModuleSuffix + ": " + e.what());
        return false;
    }
    return result.isLogical() && result.logical();
}

// ---- FRM0238: change password ------------------------------------------------------------------

enum class PwdWrite { Written, NoDatabase, NoUser, Locked, OldWrong, TooLong, WriteFailed };

// Replaces the stored password of a user in USERFLM: the record is located, locked, checked
// against the old password under the lock, written, committed and unlocked. The work area that
// was current stays current; USERFLM is closed again when it was opened here.
PwdWrite writePassword(const std::string& user, const std::string& oldPassword, const std::string& newPassword) {
    if (!sessionEngine()) return PwdWrite::NoDatabase;
    auto& areas = rt::table::areas();
    const int before = areas.current();
    int area = areas.areaOf("USERFLM");
    const bool openedHere = area == 0;
    if (openedHere) {
        area = areas.lowestFree();
        areas.select(area);
        const Value args[] = {Value("USERFLM"), Value(false), Value(kLockAttempts)};
        if (!rt::table::callSessionEngineOp(contracts::kNetUse, args).truth()) {
            areas.select(before);
            return PwdWrite::NoDatabase;
        }
    } else {
        areas.select(area);
    }
    PwdWrite outcome = PwdWrite::Written;
    try {
        rt::table::Table& users = areas.table();
        const std::string wanted = rt::text::upper(rt::text::trim(user));
        if (!rt::table::locate([&] { return rt::text::upper(rt::text::trim(users.get("USERID").text())) == wanted; })) {
            outcome = PwdWrite::NoUser;
        } else if (!REC_LOCK(kLockAttempts)) {
            outcome = PwdWrite::Locked;
        } else {
            // The new password is stored as its hash, with the encrypted copy only for a user
            // whose automatic log-on needs it.
            const std::string stored = rt::text::trim(users.get("PASSWORD").text());
            const bool oldRight =
                !stored.empty() && checkLogOnPassword(stored, oldPassword).outcome == PasswordCheck::Right;
            const Value dmAcc = users.get("DM_ACC");
            const std::string encoded =
                oldRight ? storeLogOnPassword(newPassword, dmAcc.isLogical() && dmAcc.logical()) : std::string();
            const int width = users.structure()[static_cast<size_t>(users.fieldPos("PASSWORD"))].width;
            if (!oldRight) {
                outcome = PwdWrite::OldWrong;
            } else if (rt::text::length(newPassword) > kMaxPasswordLength || encoded.empty() ||
                       rt::text::length(encoded) > static_cast<size_t>(width)) {
                // A stored form cut to the field's width would lock the user out.
                outcome = PwdWrite::TooLong;
            } else {
                try {
                    users.put("PASSWORD", Value(encoded));
                    users.commit();
                } catch (const rt::Error& e) {
                    SHOWWRITEERR(e.what());
                    outcome = PwdWrite::WriteFailed;
                }
            }
        }
    } catch (const rt::Error&) {
        outcome = PwdWrite::NoDatabase;
    }
    if (areas.used(area)) rt::table::callAreaEngineOp(contracts::kDbUnlock);
    if (openedHere) areas.close(area);
    areas.select(before);
    return outcome;
}

// The form's save handler: every refusal shows its message and leaves the form open.
void ChangePasswordSave(const Value& form) {
    std::string oldPassword = textOf(GETDATAXBP(form, Value(kPwdOldId)));
    std::string newPassword = textOf(GETDATAXBP(form, Value(kPwdNewId)));
    std::string again = textOf(GETDATAXBP(form, Value(kPwdAgainId)));
    // Whatever the outcome, these copies are wiped when the handler ends.
    struct Wipe {
        std::string* texts[3];
        ~Wipe() {
            for (std::string* t : texts) rt::wipe(*t);
        }
    } wipe{{&oldPassword, &newPassword, &again}};
    if (newPassword != again) {
        SHOWMESS("PwdMismatch");
        return;
    }
    if (rt::text::length(newPassword) < kMinPasswordLength) {
        SHOWMESS("PwdTooShort");
        return;
    }
    if (newPassword == oldPassword) {
        SHOWMESS("PwdSame");
        return;
    }
    switch (writePassword(rt::vars().text("ZZUSER"), oldPassword, newPassword)) {
        case PwdWrite::Written:
            setSessionPassword(newPassword);
            // The program that started this one holds the session too: it goes on with the new one.
            sendPasswordBack(newPassword);
            SHOWMESS("PwdChanged");
            if (auto part = partOf(form)) part->destroy();
            return;
        case PwdWrite::NoDatabase: SHOWMESS("FileErr"); return;
        case PwdWrite::NoUser: SHOWMESS("PwdNoUser"); return;
        case PwdWrite::Locked: SHOWMESS("PwdLocked"); return;
        case PwdWrite::OldWrong: SHOWMESS("PwdOldWrong"); return;
        case PwdWrite::TooLong: SHOWMESS("PwdTooLong"); return;
        case PwdWrite::WriteFailed: return;  // said where it failed
    }
}


bool ChangePassword(const std::vector<Value>&, const Value&) {
    const Value form = openMethodForm(kPwdFormId, SLL("L004624A"), 440, 230);
    NEWXBPBEGIN(form);
    const struct {
        const char* label;
        int id;
        double y;
    } rows[] = {{"PwdOldLabel", kPwdOldId, 140}, {"PwdNewLabel", kPwdNewId, 105}, {"PwdAgainLabel", kPwdAgainId, 70}};
    for (const auto& row : rows) {
        NEWLABEL(Value(), rt::pairOf(15, row.y), rt::pairOf(170, 22), Value(SLL(row.label)));
        NEWPASSWORD(Value(row.id), rt::pairOf(190, row.y), rt::pairOf(220, 22), Value(static_cast<int>(kMaxPasswordLength)));
    }
    NEWBUTTON(Value(kPwdOkId), rt::pairOf(190, 15), rt::pairOf(105, 28), Value(SLL("L003515A")),
              rt::makeClosure([form](rt::Args) {
                  ChangePasswordSave(form);
                  return Value();
              }));
    NEWBUTTON(Value(kPwdCancelId), rt::pairOf(305, 15), rt::pairOf(105, 28), Value(SLL("Cancel")),
              rt::makeClosure([form](rt::Args) {
                  // Nothing is written on cancel.
                  if (auto part = partOf(form)) part->destroy();
                  return Value();
              }));
    NEWXBPEND();
    SETFOCUSXBP(form, Value(kPwdOldId));
    return true;
}

// ---- FRM0240: system upgrade -------------------------------------------------------------------

// The right to the system upgrade: a rights record (user, "UPGMENU") in SECUREM whose access
// level reaches what PRGCTLM requires of "FRM0240" (nothing required without a record there).
bool mayUpgrade(const std::string& user) {
    rt::table::Engine* engine = sessionEngine();
    if (!engine) return false;
    try {
        const std::string wanted = rt::text::upper(rt::text::trim(user));
        auto rights = engine->open("SECUREM", false, kLockAttempts);
        bool found = false;
        double access = 0;
        for (rights->goTop(); !rights->eof(); rights->skip(1)) {
            if (rt::text::upper(rt::text::trim(rights->get("USERID").text())) == wanted &&
                rt::text::upper(rt::text::trim(rights->get("PROGRAM").text())) == "UPGMENU") {
                found = true;
                access = rights->get("ACCESS").toNumber();
                break;
            }
        }
        if (!found) return false;
        if (!engine->exists("PRGCTLM")) return true;
        auto control = engine->open("PRGCTLM", false, kLockAttempts);
        for (control->goTop(); !control->eof(); control->skip(1))
            if (rt::text::trim(control->get("PROGRAM").text()) == kSystemUpgradeMethod)
                return access >= control->get("ACCESS").toNumber();
        return true;
    } catch (const rt::Error&) {
        return false;
    }
}

// One file under two spellings: the same device and inode when both exist, else the same path once
// made absolute, with symbolic links resolved and "." and ".." taken out.
bool sameFile(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::equivalent(a, b, ec) && !ec) return true;
    auto canonical = [](const fs::path& p) {
        std::error_code e;
        fs::path c = fs::weakly_canonical(fs::absolute(p, e), e);
        if (e) c = fs::absolute(p, e).lexically_normal();
        // A trailing separator names the same folder.
        return c.has_filename() ? c : c.parent_path();
    };
    return canonical(a) == canonical(b);
}

// The files an upgrade never replaces: the client's configuration and site key, and the database
// with its write-ahead log, shared-memory index, rollback journal and lock file.
std::vector<fs::path> protectedFiles() {
    std::vector<fs::path> files = {clientConfigFile(), siteKeyFile(), clientDir() / kSiteKeyFileName};
    const std::string database = rt::table::sqlite::databasePath();
    if (!database.empty())
        for (const char* suffix : {"", "-wal", "-shm", "-journal", ".lck"}) files.emplace_back(database + suffix);
    return files;
}

// Whether a name of the client directory is never replaced. Its target is compared with the
// protected files as a file (so no spelling of the client directory or the database path, and no
// link, lets one through); names that begin with the configuration's name, or with the database's
// when the database is kept in the client directory, are kept too (its journals, left-over copies).
bool protectedName(const std::string& name, const fs::path& target) {
    const std::string config = kConfigFileName;
    if (name.compare(0, config.size(), config) == 0 || name == kSiteKeyFileName) return true;
    for (const fs::path& file : protectedFiles())
        if (sameFile(target, file)) return true;
    std::error_code ec;
    const std::string databaseText = rt::table::sqlite::databasePath();
    const fs::path database = databaseText.empty() ? fs::path() : fs::absolute(databaseText, ec);
    if (!database.empty() && sameFile(database.parent_path(), clientDir())) {
        const std::string base = database.filename().string();
        if (name.compare(0, base.size(), base) == 0) return true;
    }
    return false;
}

void runUpgrade(const Value& form, const std::string& upgradeDir) {
    auto frame = partOf(form);
    if (!frame) return;
    const std::vector<std::string> files = upgradeCandidates(upgradeDir);
    auto* bar = frame->widget() ? frame->widget()->findChild<QProgressBar*>("upgradeProgress") : nullptr;
    if (bar) {
        bar->setRange(0, static_cast<int>(files.size()));
        bar->setValue(0);
    }
    std::string copied, failed;
    int done = 0;
    for (const std::string& name : files) {
        const fs::path from = fs::path(upgradeDir) / name;
        const fs::path to = clientDir() / name;
        std::string reason;
        if (rt::os::copyFile(from.string(), to.string(), &reason)) {
            // The copy carries the source's time, so the comparison of the next run is between
            // the two versions, not with the moment of copying.
            std::error_code ec;
            fs::last_write_time(to, fs::last_write_time(from, ec), ec);
            copied += "\n" + name;
        } else {
            failed += "\n" + name + ": " + reason;
        }
        if (bar) bar->setValue(++done);
        frame->repaint();
    }
    std::string report = copied.empty() ? std::string() : SLL("UpgDone") + copied;
    if (!failed.empty()) report += (report.empty() ? "" : "\n\n") + SLL("UpgFailed") + failed;
    SHOWMESS("*UD*" + report);
    frame->destroy();
}

bool SystemUpgrade(const std::vector<Value>&, const Value&) {
    if (!mayUpgrade(rt::vars().text("ZZUSER"))) {
        SHOWMESS("UpgNoRight");
        return false;
    }
    const std::string dir = rt::text::trim(GETCFG(kUpgradeDirKey));
    if (dir.empty()) {
        SHOWMESS("UpgNoDir");
        return false;
    }
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        SHOWMESS("*UD*" + SLL("UpgDirMissing") + "\n" + dir);
        return false;
    }
    const std::vector<std::string> files = upgradeCandidates(dir);
    if (files.empty()) {
        SHOWMESS("UpgNothing");
        return false;
    }
    const Value form = openMethodForm(kUpgFormId, SLL("L004662A"), 440, 150);
    auto frame = partOf(form);
    NEWXBPBEGIN(form);
    NEWLABEL(Value(kUpgStatusId), rt::pairOf(15, 75), rt::pairOf(390, 22),
             Value(SLL("UpgCopying") + " " + std::to_string(files.size())));
    NEWXBPEND();
    auto* bar = new QProgressBar(frame->widget());
    bar->setObjectName("upgradeProgress");
    bar->setRange(0, static_cast<int>(files.size()));
    bar->setValue(0);
    bar->setGeometry(15, frame->widget()->height() - 45 - 24, 390, 24);
    bar->show();
    // Copying starts from the runner's loop, once the form is on the screen.
    frame->setHandler(kUpgradeRunEvent, [form, dir](const Event&) { runUpgrade(form, dir); });
    postEvent(kUpgradeRunEvent, {}, {}, frame);
    return true;
}

}  // namespace

// ---- public --------------------------------------------------------------------------------------

void registerMenuMethod(std::string_view code, MenuMethod method) {
    std::lock_guard lock(registry().mutex);
    if (method)
        registry().methods[canonicalCode(code)] = std::move(method);
    else
        registry().methods.erase(canonicalCode(code));
}

bool hasMenuMethod(std::string_view code) { return static_cast<bool>(findMethod(canonicalCode(code))); }

bool CALLMENUMETHOD(const std::vector<Value>& given) {
    std::vector<Value> values(given.begin(), given.begin() + static_cast<long>(std::min<size_t>(given.size(), 9)));
    values.resize(contracts::kExModuleValues);
    auto& vars = rt::vars();
    if (!sessionEngine() && !resultTrue(CALLDLLFUNC("KVEX0010", "InitAppSetting", {Value(true)})))
        return false;  // InitAppSetting has said what failed

    std::string password = textOf(values[2]);
    if (password.empty()) password = inheritedPassword();
    const std::string langText = rt::text::trim(textOf(values[3]));
    const int language = langText.empty() ? static_cast<int>(vars.number("ZZLANG"))
                                          : static_cast<int>(rt::text::leadingNumber(langText));
    std::vector<Value> credentials = {Value(textOf(values[1])), Value(password), Value(language), Value(true)};
    const bool loggedOn = resultTrue(CALLDLLFUNC("KVEX0010", "CheckSystemUserPwd", credentials));
    credentials[1].wipe();
    if (!loggedOn) {
        rt::wipe(password);
        SHOWMESS("LogOnFailed");
        return false;
    }
    const std::string logId = rt::text::trim(textOf(values[0]));
    if (!logId.empty()) vars.set("ZZLOGID", Value(logId));
    vars.set("ZZMENU", Value(kRunnerProgram));
    vars.set("ZZMENUMODE", Value(kMenuModeForms));

    // The method sees the password the user logged on with.
    values[2] = Value(password);
    rt::wipe(password);
    const std::string code = rt::text::trim(textOf(values[4]));
    const Value formParent = toValue(appWindow()->drawingArea());
    if (MenuMethod method = findMethod(canonicalCode(code))) {
        const bool started = method(values, formParent);
        values[2].wipe();
        return started;
    }
    values.push_back(formParent);
    return runExtensionModule(code, std::move(values));
}

void initMenuMethods() {
    rt::routines().add("CALLMENUMETHOD", [](rt::Args a) {
        std::vector<Value> values(a.begin(), a.end());
        const bool started = CALLMENUMETHOD(values);
        if (values.size() > 2) values[2].wipe();  // the password's copy made for the call
        return Value(started);
    });
}

Value openMethodForm(int id, std::string_view caption, double width, double height) {
    auto window = appWindow();
    window->setTitle(caption);
    Rect g = window->geometry();
    g.w = width;
    g.h = height;
    window->setGeometry(g);
    const Size desktop = desktopSize();
    window->centreOn({0, 0, desktop.w, desktop.h});
    // Closing the window from its frame hides it, which ends the runner.
    window->setCloseHandler([](const Event&) { appWindow()->hide(); });
    window->show();
    auto frame = GroupBox::create(window->drawingArea(), id, {5, 5, width - 10, height - 10}, caption,
                                  GroupBox::Style::Box);
    return toValue(frame);
}

std::vector<std::string> upgradeCandidates(const std::string& upgradeDir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(upgradeDir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fileEc;
        if (!it->is_regular_file(fileEc)) continue;  // folders and the like are not copied
        const std::string name = it->path().filename().string();
        fs::path target;
        try {
            target = clientPath(name);
        } catch (const rt::Error&) {
            continue;
        }
        if (protectedName(name, target)) continue;
        std::error_code targetEc;
        const auto targetTime = fs::last_write_time(target, targetEc);
        if (targetEc || fs::last_write_time(it->path(), fileEc) > targetTime) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace varnik
