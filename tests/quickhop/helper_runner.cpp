// The menu runner as a started program for the tests, with a window on what happens inside: it
// records the values that reach CALLMENUMETHOD, its result and the messages shown, then lets the
// real CALLMENUMETHOD run. Once a method is running it hides the start window, which ends the
// runner. The record goes to the file ORB_TEST_OUT names, written when the program ends.
// With ORB_TEST_NEW_PASSWORD set, a change-password form is filled in as a user would (the old
// password as ORB_TEST_OLD_PASSWORD gives it, else the one the runner was started with) and
// confirmed before the runner ends.
#include <QTimer>
#include <cstdio>
#include <fstream>

#include "contracts/varnik.h"
#include "gui/app.h"
#include "gui/gui.h"
#include "menumethod.h"
#include "quickhop.h"
#include "symbols/symbols.h"

namespace {
std::string gRecord;

std::string describe(const rt::Value& v) {
    return v.isNil() ? std::string("NIL") : std::string(1, v.typeLetter()) + ":" + v.toText();
}

void changePassword(const std::string& newPassword) {
    auto form = rt::gui::findPart(rt::gui::appWindow()->drawingArea(), varnik::kPwdFormId);
    if (!form) return;
    const rt::Value formValue = rt::gui::toValue(form);
    const char* old = std::getenv("ORB_TEST_OLD_PASSWORD");
    varnik::SETDATAXBP(formValue, rt::Value(varnik::kPwdOldId),
                       rt::Value(old ? std::string(old) : varnik::GETPASSWORD()));
    varnik::SETDATAXBP(formValue, rt::Value(varnik::kPwdNewId), rt::Value(newPassword));
    varnik::SETDATAXBP(formValue, rt::Value(varnik::kPwdAgainId), rt::Value(newPassword));
    rt::gui::postEvent(rt::gui::kActivate, {}, {}, rt::gui::findPart(form, varnik::kPwdOkId));
    for (rt::gui::Event e = rt::gui::nextEvent(0); e; e = rt::gui::nextEvent(0))
        varnik::CALLDLLFUNC("KVEX0008", "RunHandleEvent",
                            {rt::Value(e.code), e.mp1, e.mp2, rt::gui::toValue(e.source)});
    gRecord += std::string("changed=") + (varnik::GETPASSWORD() == newPassword ? "T" : "F") + "\n";
}
}  // namespace

int main(int argc, char** argv) {
    const char* out = std::getenv("ORB_TEST_OUT");
    if (!out) return 2;
    varnik::init();
    quickhop::registerRoutines();
    rt::routines().add("CALLMENUMETHOD", [](rt::Args a) {
        gRecord += "count=" + std::to_string(a.size()) + "\n";
        for (size_t i = 0; i < a.size(); ++i) gRecord += "value" + std::to_string(i + 1) + "=" + describe(a[i]) + "\n";
        const bool started = varnik::CALLMENUMETHOD(std::vector<rt::Value>(a.begin(), a.end()));
        gRecord += std::string("result=") + (started ? "T" : "F") + "\n";
        if (started)
            QTimer::singleShot(0, [] {
                if (const char* newPassword = std::getenv("ORB_TEST_NEW_PASSWORD")) changePassword(newPassword);
                rt::gui::appWindow()->hide();
                rt::gui::postEvent(rt::gui::kUserEvent);
            });
        return rt::Value(started);
    });
    rt::gui::setDialogHook([](const rt::gui::DialogRequest& r) -> std::optional<rt::Value> {
        gRecord += "message=" + r.text + "\n";
        return rt::Value(false);
    });
    const int code = rt::gui::runApplication(argc, argv, "Quickhop");
    gRecord += "exit=" + std::to_string(code) + "\n";
    const std::string tmp = std::string(out) + ".tmp";
    std::ofstream(tmp, std::ios::binary) << gRecord;
    std::rename(tmp.c_str(), out);
    return code;
}
