// KVEX0011: a window with the facts of the session: user, log-in id, host, engine and language.
#include "contracts/plugin.h"
#include "contracts/varnik.h"
#include "gui/dialogs.h"
#include "gui/part.h"
#include "symbols/session_globals.h"
#include "symbols/symbols.h"

ORB_PLUGIN_FUNCTION(KVEX_MAIN) {
    const auto& v = rt::vars();
    auto line = [](const char* label, const std::string& value) { return varnik::SLL(label) + ": " + value; };
    const std::string facts = line("InfoUser", rt::text::trim(v.text(rt::session::kUser))) + "\n" +
                              line("InfoLogId", rt::text::trim(v.text(rt::session::kLogId))) + "\n" +
                              line("InfoHost", varnik::HOSTNAME()) + "\n" +
                              line("InfoEngine", rt::text::trim(v.text(rt::session::kEngineName))) + "\n" +
                              line("LanguageLabel", varnik::GETLANGNAME(v.get(rt::session::kLanguage)));
    rt::gui::messageBox(count > 0 ? rt::gui::partOf(args[0]) : nullptr, facts,
                        rt::text::trim(v.text(rt::session::kSystemTitle)));
    *result = rt::Value(true);
}
