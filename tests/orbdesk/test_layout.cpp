// Every text of the launcher fits, in each language: the log-on dialog, the main window with all
// buttons and after an automatic log-on, and the messages it shows. The check walks every widget
// of every window (layout_check.h). The test command runs these cases on a 1280x800 screen at
// scale 1 and at scale 1.5 (tests/CMakeLists.txt).
#include <QAbstractButton>
#include <QComboBox>
#include <QMessageBox>

#include "contracts/credentials.h"
#include "layout_check.h"
#include "os/os.h"
#include "run_program.h"
#include "orbdesk_fixture.h"

namespace orbtest {
namespace {

using rt::gui::findPart;

class EveryTextFits : public OrbdeskTest {
protected:
    void SetUp() override {
        OrbdeskTest::SetUp();
        addStandardMenu();
        addUser("ADMIN", "Admin#2026!");
        addRight("ADMIN", "UPGMENU", 5);
        addLevel("FRM0240", 5);
        // The window as a user gets it: Main maximises it to the screen.
        window()->setMinimumSize({0, 0});
        window()->setMaximumSize({QWIDGETSIZE_MAX, QWIDGETSIZE_MAX});
        // Real message boxes and questions, so that their texts are measured too.
        rt::gui::setDialogHook({});
    }

    // Runs MAIN with the arguments; once the main window is up its windows are checked, its Info
    // box is opened and the program is quit through its quit button. Every dialog on the way is
    // checked and answered by `answer`. The faults found, each once.
    std::vector<std::string> walk(std::vector<Value> args, std::function<void(QWidget*)> answer) {
        // Each run starts as the program does: an empty window, no table open.
        window()->clear();
        rt::table::areas().closeAll();
        testutil::ModalDialogChecker dialogs(std::move(answer));
        std::vector<std::string> faults;
        int step = 0;
        QTimer driver;
        QObject::connect(&driver, &QTimer::timeout, [&] {
            if (QApplication::activeModalWidget()) return;  // the checker answers it
            auto quit = findPart(window(), orbdesk::kButtonQuit);
            if (!quit || !window()->widget()->isVisible()) return;
            auto* button = qobject_cast<QAbstractButton*>(quit->widget());
            if (step == 0) {
                faults = testutil::layoutFaultsOfAllWindows();
                qobject_cast<QAbstractButton*>(findPart(window(), orbdesk::kButtonKvex0011)->widget())->click();
            } else if (step == 1) {
                button->click();  // the quit question, answered Yes
            }
            ++step;
        });
        driver.start(20);
        QTimer giveUp;
        giveUp.setSingleShot(true);
        QObject::connect(&giveUp, &QTimer::timeout, [] {
            varnik::quitChannel()->setCargo("QUIT");
            rt::gui::postEvent(rt::gui::kUserEvent);
        });
        giveUp.start(30000);
        EXPECT_TRUE(runMain(std::move(args)));
        EXPECT_GE(step, 2) << "the main window did not come up";
        EXPECT_GE(dialogs.seen(), 2) << "the Info box and the quit question were not shown";
        faults.insert(faults.end(), dialogs.faults().begin(), dialogs.faults().end());
        std::sort(faults.begin(), faults.end());
        faults.erase(std::unique(faults.begin(), faults.end()), faults.end());
        return faults;
    }

    // Answers a message box or question with its accepting button (Yes, OK).
    static void accept(QWidget* w) {
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            for (QAbstractButton* b : box->buttons()) {
                const QMessageBox::ButtonRole role = box->buttonRole(b);
                if (role == QMessageBox::YesRole || role == QMessageBox::AcceptRole) {
                    b->click();
                    return;
                }
            }
        }
        if (auto* dialog = qobject_cast<QDialog*>(w)) dialog->reject();
    }

    // The running account's user AUTO, logged on automatically in the language given.
    void mappedUserSpeaks(int lang) {
        auto users = engine().open("USERFLM", false, 1);
        for (users->goTop(); !users->eof(); users->skip(1))
            if (rt::text::trim(users->get("USERID").text()) == "AUTO") {
                ASSERT_TRUE(users->lock(users->recno(), 1));
                users->put("LANGUAGE", Value(lang));
                users->commit();
                users->unlock();
                return;
            }
        addUser("AUTO", "Auto#2026!", true);
        // The automatic log-on rests on a credential the administrator issued for the account,
        // placed where the launcher looks.
        rt::table::areas().closeAll();
        const fs::path issued = dir_ / "auto.credential";
        const testutil::ProgramRun run =
            testutil::finishProgram(testutil::startProgram({ORBADM, "--db", db_, "user", "map", "AUTO",
                                                            rt::os::accountDomain() + "\\" + rt::os::accountName(),
                                                            "--issue", issued.string()},
                                                           dir_, {}),
                                    dir_);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        fs::create_directories(varnik::credentialFilePath().parent_path());
        fs::rename(issued, varnik::credentialFilePath());
        mappedUserSpeaks(lang);
    }

    static std::string join(const std::vector<std::string>& lines) {
        std::string all;
        for (const std::string& l : lines) all += "\n  " + l;
        return all;
    }
};

TEST_F(EveryTextFits, TheLauncherInEveryLanguage) {
    for (int lang = 0; lang <= 2; ++lang) {
        SCOPED_TRACE("language " + std::to_string(lang));
        // The log-on dialog (a user id alone on the command line), then the main window with
        // every button: ADMIN may upgrade and has logged on by hand.
        rt::vars().set("ZZLANG", Value(lang));
        int dialogsAnswered = 0;
        const std::vector<std::string> byHand = walk({Value("ADMIN")}, [&](QWidget* w) {
            if (w->objectName() != "LogOnDialog") return accept(w);
            ++dialogsAnswered;
            w->findChild<QLineEdit*>("user")->setText("ADMIN");
            w->findChild<QLineEdit*>("password")->setText("Admin#2026!");
            w->findChild<QComboBox*>("language")->setCurrentIndex(lang);
            qobject_cast<QDialog*>(w)->accept();
        });
        EXPECT_EQ(dialogsAnswered, 1);
        EXPECT_TRUE(byHand.empty()) << "after a log-on in the dialog:" << join(byHand);

        // The automatic log-on of the running account, in the language of its record: the
        // reduced button set.
        mappedUserSpeaks(lang);
        const std::vector<std::string> automatic = walk({}, accept);
        EXPECT_TRUE(automatic.empty()) << "after an automatic log-on:" << join(automatic);
    }
}

}  // namespace
}  // namespace orbtest
