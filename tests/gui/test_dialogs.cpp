// Dialogs: the hook answers in place of a dialog; the real dialogs are driven as a user would,
// from a timer that finds the active modal widget and types and clicks.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "gui/gui.h"

using namespace rt::gui;

namespace {

// Waits (from a timer, inside the dialog's own event loop) for a visible modal widget that `wanted`
// accepts, then runs `act` on it once.
class ModalDriver {
public:
    ModalDriver(std::function<bool(QWidget*)> wanted, std::function<void(QWidget*)> act)
        : wanted_(std::move(wanted)), act_(std::move(act)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible() || !wanted_(modal)) return;
            timer_.stop();
            ran_ = true;
            act_(modal);
        });
        timer_.start(5);
    }
    bool ran() const { return ran_; }

private:
    QTimer timer_;
    std::function<bool(QWidget*)> wanted_;
    std::function<void(QWidget*)> act_;
    bool ran_ = false;
};

bool named(QWidget* w, const char* name) { return w->objectName() == QLatin1String(name); }

// Types into the file name box of a file dialog as a user would and closes the completion list.
void typeFileName(QFileDialog* dialog, const QString& text) {
    auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(edit, nullptr);
    edit->selectAll();
    QTest::keyClicks(edit, text);
    if (edit->completer() && edit->completer()->popup()) edit->completer()->popup()->hide();
}

void pressReturn(QFileDialog* dialog) {
    QTest::keyClick(dialog->findChild<QLineEdit*>("fileNameEdit"), Qt::Key_Return);
}

const std::vector<FileFilter> kIniFilters = {{"ini files", "*.ini"}, {"All Files", "*.*"}};

class DialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedDir_ = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(work_.path()));
        appWindow()->show();
    }
    void TearDown() override {
        setDialogHook({});
        QDir::setCurrent(savedDir_);
        discardEvents();
    }
    QString workPath(const QString& name) const { return QDir(work_.path()).filePath(name); }

    QTemporaryDir work_;

private:
    QString savedDir_;
};

// ---- the hook ----------------------------------------------------------------------------------

TEST_F(DialogsTest, HookAnswersInsteadOfTheDialog) {
    std::vector<DialogRequest> asked;
    std::optional<rt::Value> answer;
    setDialogHook([&](const DialogRequest& r) {
        asked.push_back(r);
        return answer;
    });
    // Should a dialog appear after all, close it so that the test ends, and say so.
    ModalDriver escape([](QWidget*) { return true; },
                       [](QWidget* w) {
                           ADD_FAILURE() << "a dialog was shown: " << w->objectName().toStdString();
                           if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
                       });
    auto window = appWindow();
    FileDialogOptions open{"Import", "ini", kIniFilters, "", true, nullptr};
    FileDialogOptions save{"Export", "ini", kIniFilters, "SysCFG.ini", false, window};
    auto fileResult = [](const std::optional<std::string>& f) { return f ? rt::Value(*f) : rt::Value(); };

    struct Case {
        const char* what;
        rt::Value answer;
        std::function<rt::Value()> ask;
        rt::Value expected;
        DialogKind kind;
    };
    const std::vector<Case> cases = {
        {"Yes", true, [&] { return rt::Value(confirmYesNo(nullptr, "Quit?", "Confirm")); }, true, DialogKind::Confirm},
        {"No", false, [&] { return rt::Value(confirmYesNo(nullptr, "Quit?", "Confirm")); }, false, DialogKind::Confirm},
        {"only a logical true is Yes", "Y", [&] { return rt::Value(confirmYesNo(window, "Quit?", "Confirm")); }, false,
         DialogKind::Confirm},
        {"open chosen", "/data/a.ini", [&] { return fileResult(openFileDialog(open)); }, "/data/a.ini",
         DialogKind::OpenFile},
        {"open cancelled", rt::Value(), [&] { return fileResult(openFileDialog(open)); }, rt::Value(),
         DialogKind::OpenFile},
        {"open empty is cancelled", "", [&] { return fileResult(openFileDialog(open)); }, rt::Value(),
         DialogKind::OpenFile},
        {"save chosen", "/data/b.ini", [&] { return fileResult(saveFileDialog(save)); }, "/data/b.ini",
         DialogKind::SaveFile},
        {"message", true,
         [&] {
             messageBox(nullptr, "Saved", "Info");
             return rt::Value();
         },
         rt::Value(), DialogKind::Message},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        asked.clear();
        answer = c.answer;
        rt::Value result = c.ask();
        EXPECT_TRUE(result.same(c.expected)) << result.toText();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].kind, c.kind);
    }
    EXPECT_FALSE(escape.ran());

    // The request tells what would have been shown.
    answer = rt::Value();
    saveFileDialog(save);
    const DialogRequest& r = asked.back();
    EXPECT_EQ(r.title, "Export");
    EXPECT_EQ(r.file.fileName, "SysCFG.ini");
    EXPECT_EQ(r.file.defaultExtension, "ini");
    ASSERT_EQ(r.file.filters.size(), 2u);
    EXPECT_EQ(r.file.filters[1].pattern, "*.*");
    EXPECT_EQ(r.owner, window);
    answer = true;
    confirmYesNo(nullptr, "Delete the shortcut?", "Confirm");
    EXPECT_EQ(asked.back().text, "Delete the shortcut?");
    EXPECT_EQ(asked.back().owner, nullptr);
}

TEST_F(DialogsTest, HookWithoutAnAnswerLeavesTheRealDialog) {
    int asked = 0;
    setDialogHook([&](const DialogRequest&) -> std::optional<rt::Value> {
        ++asked;
        return std::nullopt;
    });
    ModalDriver user([](QWidget* w) { return named(w, kConfirmBoxName); },
                     [](QWidget* w) {
                         QTest::mouseClick(static_cast<QMessageBox*>(w)->button(QMessageBox::Yes), Qt::LeftButton);
                     });
    EXPECT_TRUE(confirmYesNo(nullptr, "Quit?", "Confirm"));
    EXPECT_TRUE(user.ran());
    EXPECT_EQ(asked, 1);
}

// ---- the real Yes/No and message boxes ---------------------------------------------------------

TEST_F(DialogsTest, ConfirmBoxAnswersYesOnlyForYes) {
    struct Case {
        const char* what;
        std::function<void(QMessageBox*)> user;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"click Yes", [](QMessageBox* b) { QTest::mouseClick(b->button(QMessageBox::Yes), Qt::LeftButton); }, true},
        {"click No", [](QMessageBox* b) { QTest::mouseClick(b->button(QMessageBox::No), Qt::LeftButton); }, false},
        {"Escape", [](QMessageBox* b) { QTest::keyClick(b, Qt::Key_Escape); }, false},
        {"Enter takes the default, No", [](QMessageBox* b) { QTest::keyClick(b, Qt::Key_Return); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QString title, text;
        QWidget* owner = reinterpret_cast<QWidget*>(1);
        ModalDriver user([](QWidget* w) { return named(w, kConfirmBoxName); },
                         [&](QWidget* w) {
                             auto* box = static_cast<QMessageBox*>(w);
                             title = box->windowTitle();
                             text = box->text();
                             owner = box->parentWidget();
                             c.user(box);
                         });
        bool yes = confirmYesNo(nullptr, "Do you want to quit?", "Quit");
        ASSERT_TRUE(user.ran());
        EXPECT_EQ(yes, c.expected);
        EXPECT_EQ(title, "Quit");
        EXPECT_EQ(text, "Do you want to quit?");
        EXPECT_EQ(owner, nullptr);
    }
}

TEST_F(DialogsTest, MessageBoxShowsTheTextOverItsOwner) {
    auto label = Label::create(appWindow(), 0, {0, 0, 10, 10});
    QString text;
    QWidget* owner = nullptr;
    ModalDriver user([](QWidget* w) { return named(w, kMessageBoxName); },
                     [&](QWidget* w) {
                         auto* box = static_cast<QMessageBox*>(w);
                         text = box->text();
                         owner = box->parentWidget();
                         QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
                     });
    messageBox(label, "Configuration saved", "Keystead");
    ASSERT_TRUE(user.ran());
    EXPECT_EQ(text, "Configuration saved");
    EXPECT_EQ(owner, appWindow()->widget());  // the owner's window
    label->destroy();
}

// Texts from outside (an administrator's broadcast or log-off message, a server's or a library's
// error words) show as they are in every box: markup stays literal text, as QLabel decides it.
TEST_F(DialogsTest, BoxesShowMarkupAsPlainText) {
    const QString image = workPath("big.png");
    const std::string markup =
        "<img src=\"" + image.toStdString() + "\"><b><font size=7>Pay here</font></b> <a href=\"file:///etc\">link</a>";
    struct Case {
        const char* what;
        const char* boxName;
        std::function<void()> show;  // shows the box; returns once it is closed (or, non-modal, open)
        std::string text, detail;
    };
    const std::vector<Case> cases = {
        {"an error with a library's words as its detail", kMessageBoxName,
         [&] { messageBox(nullptr, "The table could not be written.", "Orbdesk", MessageIcon::Error, markup); },
         "The table could not be written.", markup},
        {"a server's words as the message", kMessageBoxName,
         [&] { messageBox(nullptr, markup, "Orbdesk", MessageIcon::Warning); }, markup, ""},
        {"a question holding data", kConfirmBoxName, [&] { confirmYesNo(nullptr, markup, "Orbdesk"); }, markup, ""},
        {"a broadcast or log-off message", kNoticeBoxName, [&] { noticeBox(markup, "Message"); }, markup, ""},
    };
    // True when QLabel renders the label's text as markup.
    auto rendersMarkup = [](const QLabel* l) {
        return l->textFormat() == Qt::RichText || (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(l->text()));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> shown;  // the texts of the box's labels
        std::vector<std::string> asMarkup;
        auto look = [&](QWidget* box) {
            for (const QLabel* l : box->findChildren<QLabel*>()) {
                if (l->text().isEmpty()) continue;
                shown.push_back(l->text().toStdString());
                if (rendersMarkup(l)) asMarkup.push_back(l->text().toStdString());
            }
        };
        ModalDriver user([&](QWidget* w) { return named(w, c.boxName); },
                         [&](QWidget* w) {
                             look(w);
                             w->close();
                         });
        c.show();
        if (std::string(c.boxName) == kNoticeBoxName) {
            QWidget* notice = nullptr;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible() && named(w, kNoticeBoxName)) notice = w;
            ASSERT_NE(notice, nullptr);
            look(notice);
            notice->close();
        } else {
            ASSERT_TRUE(user.ran());
        }
        EXPECT_NE(std::find(shown.begin(), shown.end(), c.text), shown.end()) << ::testing::PrintToString(shown);
        if (!c.detail.empty()) {
            EXPECT_NE(std::find(shown.begin(), shown.end(), c.detail), shown.end()) << ::testing::PrintToString(shown);
        }
        EXPECT_EQ(asMarkup, std::vector<std::string>{});
    }
}

// When a dialog closes, the keyboard goes back to the window that had it: a box owned by the
// window and one owned by no window, answered from the keyboard, each leave the application window
// active again with its control focused, so the next key reaches that control.
TEST_F(DialogsTest, TheWindowBelowAClosedDialogHasTheKeyboardAgain) {
    auto box = TextBox::create(appWindow(), 0, {10, 10, 100, 20});
    ASSERT_TRUE(QTest::qWaitForWindowActive(appWindow()->widget()));
    for (const std::shared_ptr<Part>& owner : std::vector<std::shared_ptr<Part>>{nullptr, box}) {
        SCOPED_TRACE(owner ? "owned by the window" : "owned by no window");
        box->setText("");
        box->setFocus();
        ModalDriver user([](QWidget* w) { return named(w, kConfirmBoxName); },
                         [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
        EXPECT_FALSE(confirmYesNo(owner, "Go on?", "Question"));
        ASSERT_TRUE(user.ran());
        EXPECT_TRUE(QTest::qWaitForWindowActive(appWindow()->widget(), 2000));
        ASSERT_EQ(QApplication::focusWidget(), box->widget());
        QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_X);
        EXPECT_EQ(box->text(), "x");
    }
    box->destroy();
}

// ---- the real file dialogs ---------------------------------------------------------------------

TEST_F(DialogsTest, OpenDialogReturnsTheTypedFileAndKeepsTheCurrentDirectory) {
    QTemporaryDir other;
    QString chosen = workPath("import.ini");
    QFile file(chosen);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    QString title;
    QStringList filters;
    ModalDriver user([](QWidget* w) { return named(w, kOpenDialogName); },
                     [&](QWidget* w) {
                         auto* dialog = static_cast<QFileDialog*>(w);
                         title = dialog->windowTitle();
                         filters = dialog->nameFilters();
                         // Something behind the dialog moves the process elsewhere meanwhile.
                         QDir::setCurrent(other.path());
                         // The dialog opens in the current directory: the name alone will do.
                         typeFileName(dialog, "import.ini");
                         pressReturn(dialog);
                     });
    std::optional<std::string> result = openFileDialog({"Import", "ini", kIniFilters, "", true, nullptr});
    ASSERT_TRUE(user.ran());
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, chosen.toStdString());
    EXPECT_EQ(title, "Import");
    EXPECT_EQ(filters, (QStringList{"ini files (*.ini)", "All Files (*)"}));
    EXPECT_EQ(QDir::currentPath(), work_.path());
}

TEST_F(DialogsTest, OpenDialogForExistingFilesRefusesAMissingOne) {
    bool stillOpen = false;
    ModalDriver user([](QWidget* w) { return named(w, kOpenDialogName); },
                     [&](QWidget* w) {
                         auto* dialog = static_cast<QFileDialog*>(w);
                         // The dialog warns in a box of its own; the user acknowledges it.
                         ModalDriver warning([](QWidget* m) { return qobject_cast<QMessageBox*>(m) != nullptr; },
                                             [](QWidget* m) { QTest::keyClick(m, Qt::Key_Return); });
                         typeFileName(dialog, "missing.ini");
                         pressReturn(dialog);
                         stillOpen = dialog->isVisible();
                         dialog->reject();
                     });
    std::optional<std::string> result = openFileDialog({"Import", "ini", kIniFilters, "", true, nullptr});
    ASSERT_TRUE(user.ran());
    EXPECT_TRUE(stillOpen);
    EXPECT_FALSE(result.has_value());
}

TEST_F(DialogsTest, SaveDialogOffersTheNameAndAddsTheDefaultExtension) {
    QString offered;
    ModalDriver user([](QWidget* w) { return named(w, kSaveDialogName); },
                     [&](QWidget* w) {
                         auto* dialog = static_cast<QFileDialog*>(w);
                         offered = dialog->findChild<QLineEdit*>("fileNameEdit")->text();
                         typeFileName(dialog, "export");
                         pressReturn(dialog);
                     });
    std::optional<std::string> result = saveFileDialog({"Export", "ini", kIniFilters, "SysCFG.ini", false, nullptr});
    ASSERT_TRUE(user.ran());
    EXPECT_EQ(offered, "SysCFG.ini");
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, workPath("export.ini").toStdString());
}

}  // namespace
