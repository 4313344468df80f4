// Every text of Keystead fits, in each language: its window and the message its save shows. The
// check walks every widget of every window (layout_check.h). The test command runs these cases on
// a 1280x800 screen at scale 1 and at scale 1.5 (tests/CMakeLists.txt).
#include <QDialog>

#include "keystead_fixture.h"
#include "layout_check.h"

namespace keystead_test {
namespace {

TEST_F(KeysteadTest, EveryTextFitsInEveryLanguage) {
    writeTypicalClientCfg();
    // Real message boxes, so that their texts are measured too.
    rt::gui::setDialogHook({});
    for (int lang = 0; lang <= 2; ++lang) {
        SCOPED_TRACE("language " + std::to_string(lang));
        rt::gui::appWindow()->clear();
        rt::vars().set("ZZLANG", Value(lang));
        build();
        std::vector<std::string> faults = testutil::layoutFaultsOfAllWindows();
        testutil::ModalDialogChecker dialogs([](QWidget* w) {
            if (auto* d = qobject_cast<QDialog*>(w)) d->accept();
        });
        click(keystead::kButtonSave);  // "Done."
        EXPECT_EQ(dialogs.seen(), 1);
        faults.insert(faults.end(), dialogs.faults().begin(), dialogs.faults().end());
        std::string all;
        for (const std::string& f : faults) all += "\n  " + f;
        EXPECT_TRUE(faults.empty()) << all;
    }
}

}  // namespace
}  // namespace keystead_test
