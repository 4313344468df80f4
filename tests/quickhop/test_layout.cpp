// Every text of the runner's forms fits, in each language: the change-password form, the upgrade
// form and the messages they show. The check walks every widget of every window
// (layout_check.h). The test command runs these cases on a 1280x800 screen at scale 1 and at
// scale 1.5 (tests/CMakeLists.txt).
#include <QDialog>

#include "layout_check.h"
#include "runner_fixture.h"

namespace quickhop_test {
namespace {

using namespace rt::gui;

TEST_F(QuickhopTest, EveryTextFitsInEveryLanguage) {
    // The upgrade form needs the right, an upgrade folder and something in it to copy.
    auto rights = engine().open("SECUREM", false, 1);
    ASSERT_TRUE(rights->append());
    rights->put("USERID", Value(kUser));
    rights->put("PROGRAM", Value("UPGMENU"));
    rights->put("ACCESS", Value(1));
    rights->commit();
    rights->unlock();
    const fs::path upgrade = testutil::makeTempDir("upgrade");
    ASSERT_TRUE(varnik::saveCfg({{varnik::kUpgradeDirKey, upgrade.string()}}));
    std::ofstream(upgrade / "NEW.DAT") << "new";

    // Real message boxes, so that their texts are measured too.
    setDialogHook({});
    for (int lang = 0; lang <= 2; ++lang) {
        SCOPED_TRACE("language " + std::to_string(lang));
        std::vector<Value> values = runnerValues("FRM0238");
        values[3] = Value(std::to_string(lang));
        testutil::ModalDialogChecker dialogs([](QWidget* w) {
            if (auto* d = qobject_cast<QDialog*>(w)) d->accept();
        });

        // The change-password form, then its refusal of a short password.
        ASSERT_TRUE(varnik::CALLMENUMETHOD(values));
        std::vector<std::string> faults = testutil::layoutFaultsOfAllWindows();
        auto form = findPart(area(), varnik::kPwdFormId);
        ASSERT_TRUE(form);
        postEvent(kActivate, {}, {}, findPart(area(), varnik::kPwdOkId));
        pump();
        EXPECT_EQ(dialogs.seen(), 1);
        form->destroy();

        // The upgrade form, as it shows before it copies, and with its report (part of the form).
        values[4] = Value("FRM0240");
        ASSERT_TRUE(varnik::CALLMENUMETHOD(values));
        std::vector<std::string> more = testutil::layoutFaultsOfAllWindows();
        faults.insert(faults.end(), more.begin(), more.end());
        pump();
        more = testutil::layoutFaultsOfAllWindows();
        faults.insert(faults.end(), more.begin(), more.end());
        EXPECT_EQ(dialogs.seen(), 1);
        if (auto upgradeForm = findPart(area(), varnik::kUpgFormId)) upgradeForm->destroy();
        fs::remove(dir_ / "NEW.DAT");

        faults.insert(faults.end(), dialogs.faults().begin(), dialogs.faults().end());
        std::string all;
        for (const std::string& f : faults) all += "\n  " + f;
        EXPECT_TRUE(faults.empty()) << all;
    }
    fs::remove_all(upgrade);
}

}  // namespace
}  // namespace quickhop_test
