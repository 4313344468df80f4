// The dispatcher of the runner's menu methods: the registry of methods by program code (the
// built-in "FRM0238" and "FRM0240" among them) and CALLMENUMETHOD, which logs the user on and
// starts the method or else the extension module of that code.
#include "menumethod.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "contracts/exmodule.h"
#include "contracts/varnik.h"
#include "gui/gui.h"
#include "method_internal.h"
#include "symbols/session_globals.h"
#include "symbols/symbols.h"
#include "valuetext.h"

namespace varnik {
namespace {

using rt::Value;
using namespace rt::gui;

bool resultTrue(const Value& callResult) {
    if (!callResult.isArray() || callResult.items().size() < 2) return false;
    const Value& r = callResult.items()[1];
    return r.isLogical() && r.logical();
}

std::string canonicalCode(std::string_view code) { return rt::text::upper(rt::text::trim(code)); }

struct Registry {
    std::mutex mutex;
    std::map<std::string, MenuMethod> methods{
        {kChangePasswordMethod, ChangePassword},
        {kSystemUpgradeMethod, SystemUpgrade},
    };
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

}  // namespace

rt::table::Engine* sessionEngine() {
    rt::table::Engine* engine = rt::table::findEngine(rt::vars().text(rt::session::kEngineName));
    return engine && engine->connected() ? engine : nullptr;
}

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

    std::string password = argumentText(values[2]);
    if (password.empty()) password = inheritedPassword();
    const std::string langText = rt::text::trim(argumentText(values[3]));
    const int language = langText.empty() ? static_cast<int>(vars.number(rt::session::kLanguage))
                                          : static_cast<int>(rt::text::leadingNumber(langText));
    // false: the runner asks no one; refused values end its start (its starter logged the user on).
    // Made in place: a list of temporaries would leave copies of the password behind on the stack.
    std::vector<Value> credentials;
    credentials.reserve(4);
    credentials.emplace_back(argumentText(values[1]));
    credentials.emplace_back(password);
    credentials.emplace_back(language);
    credentials.emplace_back(false);
    const bool loggedOn = resultTrue(CALLDLLFUNC("KVEX0010", "CheckSystemUserPwd", credentials));
    credentials[1].wipe();
    if (!loggedOn) {
        rt::wipe(password);
        // The session plug-in may have said why already (a locked user id).
        if (!rt::isTrue(vars.get(rt::session::kLogOnTold))) SHOWMESS("LogOnFailed", MessageKind::Error);
        return false;
    }
    const std::string logId = rt::text::trim(argumentText(values[0]));
    if (!logId.empty()) vars.set(rt::session::kLogId, Value(logId));
    vars.set(rt::session::kMenu, Value(kRunnerProgram));
    vars.set(rt::session::kMenuMode, Value(kMenuModeForms));

    // The method sees the password the user logged on with.
    // Copied, not moved: a moved-from short text keeps its characters where it stood.
    Value methodPassword(password);
    values[2] = methodPassword;
    methodPassword.wipe();
    rt::wipe(password);
    const std::string code = rt::text::trim(argumentText(values[4]));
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

}  // namespace varnik
