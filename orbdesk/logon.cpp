// The log-on: the automatic log-on of an operating-system account with the credential the
// administrator issued for it, and the log-on step of a pass of the event loop (the command
// line's values, or the interactive dialog of KVEX0010).
#include "contracts/credentials.h"
#include "contracts/varnik.h"
#include "orbdesk.h"
#include "orbdesk_internal.h"
#include "os/os.h"
#include "symbols/session_globals.h"
#include "symbols/symbols.h"
#include "table/table.h"

namespace orbdesk {

namespace tbl = rt::table;

namespace {

// Whether USERFLM maps a user with automatic log-on on to the account the machine reports: such
// a mapping, set up before credentials were issued, no longer logs on by itself, and the dialog
// says why. The names decide nothing else.
bool mappedTheOldWay(const std::string& zdmName, const std::string& zdmUser) {
    if (!tbl::areas().select("USERFLM")) return false;
    tbl::Table& users = tbl::areas().table();
    users.goTop();
    return tbl::locate([&] {
        return rt::text::upper(rt::text::trim(users.get("DM_NAME").text())) == zdmName &&
               rt::text::upper(rt::text::trim(users.get("DM_USER").text())) == zdmUser &&
               rt::isTrue(users.get("DM_ACC"));
    });
}

// The language of a user's record ("0" when there is none).
std::string userLanguage(const std::string& userId) {
    const std::string wanted = rt::text::upper(rt::text::trim(userId));
    if (!tbl::areas().select("USERFLM")) return "0";
    tbl::Table& users = tbl::areas().table();
    users.goTop();
    if (!tbl::locate([&] { return rt::text::upper(rt::text::trim(users.get("USERID").text())) == wanted; })) return "0";
    const std::string lang = rt::text::trim(users.get("LANGUAGE").toText());
    return lang.empty() ? std::string("0") : lang;
}

}  // namespace

void AutoLogOn(LogOnValues& values) {
    auto& v = rt::vars();
    const std::string zdmName = rt::text::upper(rt::text::trim(rt::os::accountDomain()));
    const std::string zdmUser = rt::text::upper(rt::text::trim(rt::os::accountName()));
    v.set("ZDM_NAME", Value(zdmName));
    v.set("ZDM_USER", Value(zdmUser));
    v.set("cCMDStr", Value(varnik::CLIENTPATH("ORBDESK.EXE")));
    v.set("cParameter", Value(std::string()));

    const std::filesystem::path path = varnik::credentialFilePath();
    varnik::CredentialFile file = varnik::readCredentialFile(path);
    switch (file.state) {
        case varnik::CredentialFile::Missing:
            if (mappedTheOldWay(zdmName, zdmUser)) values.noticeKey = "CredNeeded";
            return;
        case varnik::CredentialFile::Unsafe:
            values.noticeKey = "CredUnsafe";
            values.noticeDetail = file.why;
            return;
        case varnik::CredentialFile::Unreadable:
            values.noticeKey = "CredUnreadable";
            values.noticeDetail = file.why;
            return;
        case varnik::CredentialFile::Read: break;
    }
    // A credential of another site is said before anything is tried with it. A database with a
    // login role per member of staff checks the credential itself (its site is the server's).
    tbl::Engine* engine = tbl::findEngine(v.text(rt::session::kEngineName));
    if (engine && engine->connected() && !engine->perUserRoles() &&
        varnik::credentialSite(*engine) != file.credential.site) {
        values.noticeKey = "CredOtherSite";
        values.noticeDetail = path.string();
        rt::wipe(file.credential.secret);
        return;
    }
    values.cUser = file.credential.user;
    values.cPass = varnik::credentialToken(file.credential.id, file.credential.secret);
    rt::wipe(file.credential.secret);
    values.cLang = userLanguage(values.cUser);
    v.set("ZDM_ACC", Value(true));
}

void LogOnStep(const Value& oDlg, LogOnValues& values) {
    auto& v = rt::vars();
    v.set("IsLogOn", Value(false));
    auto enter = [&v] {
        varnik::APP_ENTER(varnik::HOSTNAME(), v.text(rt::session::kMenu), v.text(rt::session::kUser),
                          v.text(rt::session::kLogId));
    };
    if (values.cUser.empty() || values.cPass.empty() || values.cLang.empty()) {
        varnik::SETXBPDLGBG(oDlg, varnik::GETSKINSFILE("ORBDESK_BGPICS"));
        const Value r = values.noticeKey.empty()
                            ? varnik::CALLDLLFUNC("KVEX0010", "CheckSystemUser")
                            : varnik::CALLDLLFUNC("KVEX0010", "CheckSystemUser",
                                                  {Value(values.noticeKey), Value(values.noticeDetail)});
        values.noticeKey.clear();
        values.noticeDetail.clear();
        if (pluginTrue(r)) {
            enter();
        } else {
            EndIfDatabaseLost();
            varnik::QUITAPP(kNoLogOnStatus);
        }
        varnik::SETXBPDLGBG(oDlg, "");
    } else {
        std::vector<Value> credentials = {Value(values.cUser), Value(values.cPass),
                                          Value(rt::text::leadingNumber(values.cLang)), Value(true)};
        const Value r = varnik::CALLDLLFUNC("KVEX0010", "CheckSystemUserPwd", credentials);
        credentials[1].wipe();
        const bool ok = pluginTrue(r);
        v.set("nRETURN", Value(ok));
        if (ok) {
            // A credential refused and a password typed in the dialog instead: a log-on like any
            // other, with the whole button set.
            std::string session = varnik::GETPASSWORD();
            if (!varnik::isCredentialToken(session)) {
                v.set("ZDM_ACC", Value(false));
            } else if (tbl::Engine* engine = tbl::findEngine(v.text(rt::session::kEngineName));
                       engine && engine->perUserRoles()) {
                // Before the log-on the user's record was not the session's to read; now it is, and
                // the automatic log-on speaks the language it names.
                const int language =
                    static_cast<int>(rt::text::leadingNumber(userLanguage(v.text(rt::session::kUser))));
                v.set(rt::session::kLanguage, Value(language));
                v.set(rt::session::kLanguageCodePage, Value(varnik::languageCodePage(language)));
            }
            rt::wipe(session);
            enter();
        } else {
            EndIfDatabaseLost();
            varnik::QUITAPP(kNoLogOnStatus);
        }
    }
    BuildMainWindow(oDlg, values);
}

}  // namespace orbdesk
