// FRM9001, the demo extension module: a form that shows the values the runner was started with
// (the password only as a mask) and a Close button.
#include "contracts/exmodule.h"
#include "contracts/varnik.h"
#include "gui/gui.h"

namespace {

using rt::Value;

constexpr int kFormId = 9001;
constexpr int kFirstValueId = 9011;  // the values' labels: 9011 (log-in id) ... 9019 (PP3)
constexpr int kCloseId = 9020;


std::string shown(const Value& v) {
    if (v.isNil()) return "(absent)";
    if (v.isNumber()) return rt::text::trim(v.toText());
    return v.toText();
}

}  // namespace

ORB_EXMODULE_FUNCTION {
    static const char* const kNames[] = {"Log-in id", "User", "Password", "Language", "Method",
                                         "Main code", "PP1",  "PP2",      "PP3"};
    const Value form = varnik::openMethodForm(kFormId, "FRM9001", 460, 350);
    varnik::NEWXBPBEGIN(form);
    for (std::size_t i = 0; i < contracts::kExModuleValues; ++i) {
        const Value v = i < count ? args[i] : Value();
        std::string text = shown(v);
        if (i == 2 && v.isText()) text = v.text().empty() ? "" : "********";  // never shown in the clear
        const double y = 280 - 27.0 * static_cast<double>(i);
        varnik::NEWLABEL(Value(), rt::pairOf(15, y), rt::pairOf(120, 22), Value(kNames[i]));
        varnik::NEWLABEL(Value(kFirstValueId + static_cast<int>(i)), rt::pairOf(140, y), rt::pairOf(290, 22),
                         Value(text));
    }
    varnik::NEWBUTTON(Value(kCloseId), rt::pairOf(330, 10), rt::pairOf(100, 28), Value("Close"),
                      rt::makeClosure([form](rt::Args) {
                          if (auto part = rt::gui::partOf(form)) part->destroy();
                          return Value();
                      }));
    varnik::NEWXBPEND();
    *result = Value(true);
}
