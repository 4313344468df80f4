// The log-on: the automatic log-on of a mapped operating-system account, and the log-on step of a
// pass of the event loop (the command line's values, or the interactive dialog of KVEX0010).
#include "contracts/varnik.h"
#include "orbdesk.h"
#include "orbdesk_internal.h"
#include "os/os.h"
#include "symbols/symbols.h"
#include "table/table.h"

namespace orbdesk {

namespace tbl = rt::table;

void AutoLogOn(LogOnValues& values) {
    auto& v = rt::vars();
    const std::string zdmName = rt::text::upper(rt::text::trim(rt::os::accountDomain()));
    const std::string zdmUser = rt::text::upper(rt::text::trim(rt::os::accountName()));
    v.set("ZDM_NAME", Value(zdmName));
    v.set("ZDM_USER", Value(zdmUser));
    bool found = false;
    if (tbl::areas().select("USERFLM")) {
        tbl::Table& users = tbl::areas().table();
        users.goTop();
        found = tbl::locate([&] {
            return rt::text::upper(rt::text::trim(users.get("DM_NAME").text())) == zdmName &&
                   rt::text::upper(rt::text::trim(users.get("DM_USER").text())) == zdmUser;
        });
    }
    v.set("cCMDStr", Value(varnik::CLIENTPATH("ORBDESK.EXE")));
    v.set("cParameter", Value(std::string()));
    if (found) {
        tbl::Table& users = tbl::areas().table();
        if (rt::isTrue(users.get("DM_ACC"))) {
            values.cUser = rt::text::trim(users.get("USERID").text());
            std::string decoded = varnik::ZPWDECODE(users.get("PASSWORD").text());
            values.cPass = rt::text::trim(decoded);
            rt::wipe(decoded);
            values.cLang = rt::text::trim(users.get("LANGUAGE").toText());
            v.set("ZDM_ACC", Value(true));
        }
    }
}

void LogOnStep(const Value& oDlg, LogOnValues& values) {
    auto& v = rt::vars();
    v.set("IsLogOn", Value(false));
    auto enter = [&v] { varnik::APP_ENTER(varnik::HOSTNAME(), v.text("ZZMENU"), v.text("ZZUSER"), v.text("ZZLOGID")); };
    if (values.cUser.empty() || values.cPass.empty() || values.cLang.empty()) {
        varnik::SETXBPDLGBG(oDlg, varnik::GETSKINSFILE("ORBDESK_BGPICS"));
        if (pluginTrue(varnik::CALLDLLFUNC("KVEX0010", "CheckSystemUser"))) {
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
            enter();
        } else {
            EndIfDatabaseLost();
            varnik::QUITAPP(kNoLogOnStatus);
        }
    }
    BuildMainWindow(oDlg, values);
}

}  // namespace orbdesk
