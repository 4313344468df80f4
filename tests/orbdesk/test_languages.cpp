// Every language complete, messages a user can act on, and a log-on that never leaves silently.
// The launcher runs through MAIN with its real dialogs (no dialog hook): a recorder reads every
// window and message box it shows - title, labels, buttons - and answers it as a user would. The
// same walk in German and Chinese is held against the English one.
#include <QAbstractButton>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QStandardPaths>
#include <ctime>
#include <set>

#include "contracts/logon_lockout.h"
#include "orbdesk_fixture.h"

namespace orbtest {
namespace {

// One text the program showed: where it stood (the dialog's number and the widget's path) and
// what it said.
struct Seen {
    std::string where;
    std::string text;
};

// The path of a widget below the top-level one: class, object name and place among its siblings
// of the same class, so that the same widget has the same path in every language.
std::string widgetPath(QWidget* w, QWidget* top) {
    std::string path;
    for (QWidget* p = w; p && p != top; p = p->parentWidget()) {
        int index = 0;
        if (QWidget* parent = p->parentWidget())
            for (QObject* sibling : parent->children()) {
                if (sibling == p) break;
                if (sibling->metaObject() == p->metaObject()) ++index;
            }
        path = "/" + std::string(p->metaObject()->className()) +
               (p->objectName().isEmpty() ? "" : ":" + p->objectName().toStdString()) + "#" + std::to_string(index) +
               path;
    }
    return path;
}

// The texts a top-level widget shows: its title, and the labels, buttons and group box titles
// visible in it. A message box's detail (another program's or library's own words) is left out;
// the contents of text boxes, lists and trees are the user's data.
void collectTexts(QWidget* top, const std::string& prefix, std::vector<Seen>& out) {
    auto add = [&](QWidget* w, const QString& text) {
        if (!text.trimmed().isEmpty()) out.push_back({prefix + widgetPath(w, top), text.toStdString()});
    };
    add(top, top->windowTitle());
    for (QWidget* w : top->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(top) || w->objectName() == "qt_msgbox_informativelabel") continue;
        if (auto* label = qobject_cast<QLabel*>(w))
            add(w, label->text());
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            add(w, button->text());
        else if (auto* group = qobject_cast<QGroupBox*>(w))
            add(w, group->title());
    }
}

// Records every modal dialog the program shows, in order, and answers it: a message box with No
// or OK, anything else as `answer` says (it returns false to leave the dialog to the default:
// rejected).
class ModalRecorder {
public:
    explicit ModalRecorder(std::vector<Seen>& out) : out_(out) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start(5);
    }
    int count() const { return count_; }
    std::function<bool(QDialog*, int)> answer;  // the dialog and its number (1-based)
    std::vector<QMessageBox::Icon> icons;       // of each message box, in order

private:
    void poll() {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        ++count_;
        collectTexts(dialog, "dialog " + std::to_string(count_), out_);
        if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
            icons.push_back(box->icon());
            QAbstractButton* button = box->button(QMessageBox::No);
            if (!button) button = box->button(QMessageBox::Ok);
            if (button)
                button->click();
            else
                box->reject();
            return;
        }
        if (!answer || !answer(dialog, count_)) dialog->reject();
    }

    std::vector<Seen>& out_;
    QTimer timer_;
    int count_ = 0;
};

// What the catalogue gives the same in English and in a language on purpose ("OK", "Info").
std::set<std::string> sameOnPurpose(const fs::path& catalogue, int language) {
    std::set<std::string> same;
    std::istringstream in(testutil::readFile(catalogue));
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string f; std::getline(parts, f, '\t');) fields.push_back(f);
        if (fields.size() > static_cast<size_t>(language) + 1 && fields[1] == fields[static_cast<size_t>(language) + 1])
            same.insert(fields[1]);
    }
    return same;
}

// A line with the names and codes of the session taken out and every digit made 0.
std::string neutral(std::string line, const std::vector<std::string>& names) {
    for (const std::string& name : names)
        for (size_t at; !name.empty() && (at = line.find(name)) != std::string::npos;) line.erase(at, name.size());
    for (char& c : line)
        if (c >= '0' && c <= '9') c = '0';
    return line;
}

bool hasLetter(const std::string& s) {
    for (const QChar c : QString::fromStdString(s))
        if (c.isLetter()) return true;
    return false;
}

// The lines shown in `other` that read as they read in English: same place, same line, letters in
// it, not a name, and not a text the catalogue keeps the same on purpose.
std::vector<std::string> englishLeftOver(const std::vector<Seen>& english, const std::vector<Seen>& other,
                                         const std::set<std::string>& same, const std::vector<std::string>& names) {
    std::map<std::string, std::string> byPlace;
    for (const Seen& s : english) byPlace[s.where] = s.text;
    std::vector<std::string> found;
    for (const Seen& s : other) {
        auto it = byPlace.find(s.where);
        if (it == byPlace.end()) continue;
        std::istringstream a(it->second), b(s.text);
        for (std::string la, lb; std::getline(a, la) && std::getline(b, lb);) {
            const std::string n = neutral(lb, names);
            if (n == neutral(la, names) && hasLetter(n) && !same.count(lb) && !same.count(rt::text::trim(lb)))
                found.push_back(s.where + ": \"" + lb + "\"");
        }
    }
    return found;
}

class LanguageTest : public OrbdeskTest {
protected:
    void SetUp() override {
        OrbdeskTest::SetUp();
        addStandardMenu();
        addUser("TESTER", "Tester#2026!");
        rt::gui::setDialogHook({});  // the real dialogs, read and answered by a ModalRecorder
    }

    // Calls MAIN; the exit status it ended with through rt::QuitApp, -1 when it returned. Each
    // run starts with the user id's failed log-ons cleared, as the administrator's unlock does:
    // the runs here try wrong passwords many times over, in every language, and the lock-out
    // (tests/hardening/test_lockout.cpp) would lock the user id in the middle of them.
    int runMainStatus(std::vector<Value> args) {
        varnik::clearLogOnFailures(engine(), "TESTER", std::time(nullptr));
        try {
            rt::routines().call("MAIN", rt::Args(args.data(), args.size()));
        } catch (const rt::QuitApp& quit) {
            return quit.exitCode();
        }
        return -1;
    }

    // Ends the running MAIN at its next pass.
    static void endMain() {
        varnik::quitChannel()->setCargo("QUIT");
        rt::gui::postEvent(rt::gui::kUserEvent);
    }

    // The session's names and codes: they read the same in every language.
    std::vector<std::string> names() const {
        std::vector<std::string> n = {dir_.string(),      rt::vars().text("ZZSYSTITLE"), "TESTER", "tester",
                                      varnik::HOSTNAME(), rt::vars().text("ZZLOGID"),    "SQLITE"};
        for (const QString& language : QString::fromStdString(varnik::GETLANGLIST()).split(',', Qt::SkipEmptyParts))
            n.push_back(language.toStdString());
        std::sort(n.begin(), n.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
        return n;
    }

    // The texts of one scenario in a language.
    using Scenario = std::function<void(int language, std::vector<Seen>& seen)>;
    std::map<int, std::vector<Seen>> walk(const Scenario& scenario) {
        std::map<int, std::vector<Seen>> byLanguage;
        for (int language : {0, 1, 2}) {
            window()->clear();
            varnik::quitChannel()->setCargo("");
            rt::gui::discardEvents();
            rt::vars().set("ZZLANG", Value(language));
            rt::vars().set("ZZLANGCP", Value(varnik::languageCodePage(language)));
            scenario(language, byLanguage[language]);
        }
        return byLanguage;
    }

    void expectNoEnglishLeft(const std::map<int, std::vector<Seen>>& texts) {
        ASSERT_FALSE(texts.at(0).empty());
        for (int language : {1, 2}) {
            SCOPED_TRACE("language " + std::to_string(language));
            EXPECT_EQ(texts.at(language).size(), texts.at(0).size());
            const auto left = englishLeftOver(texts.at(0), texts.at(language),
                                              sameOnPurpose(dir_ / "Messages.Dat", language), names());
            std::string list;
            for (const std::string& l : left) list += "\n  " + l;
            EXPECT_TRUE(left.empty()) << "shown in English:" << list;
        }
    }
};

// A failure before the log-on: the database file the configuration names is not there.
TEST_F(LanguageTest, EveryTextShownIsInTheSessionLanguage) {
    ASSERT_TRUE(varnik::saveCfg({{"FS_SOURCE", varnik::ENCODE((dir_ / "gone.db").string(), varnik::kEncodePlain)}}));
    const auto noDatabase = walk([&](int, std::vector<Seen>& seen) {
        ModalRecorder recorder(seen);
        EXPECT_NE(runMainStatus({Value("tester"), Value("Tester#2026!"), Value("0")}), -1);
        EXPECT_EQ(recorder.count(), 1);
        EXPECT_EQ(recorder.icons, std::vector<QMessageBox::Icon>{QMessageBox::Critical});
    });
    fs::remove(dir_ / "SysCFG.Dat");
    {
        SCOPED_TRACE("no database");
        expectNoEnglishLeft(noDatabase);
    }

    // A wrong password on the command line, then twice in the dialog: the dialogs and the last word.
    const auto refused = walk([&](int language, std::vector<Seen>& seen) {
        ModalRecorder recorder(seen);
        recorder.answer = [](QDialog* dialog, int) {
            dialog->findChild<QLineEdit*>("password")->setText("not-it");
            dialog->accept();
            return true;
        };
        EXPECT_EQ(runMainStatus({Value("tester"), Value("wrong"), Value(std::to_string(language))}),
                  orbdesk::kNoLogOnStatus);
        EXPECT_EQ(recorder.count(), 3);
    });
    {
        SCOPED_TRACE("refused");
        expectNoEnglishLeft(refused);
    }

    // The session: the main window, then the Info box, the quit and log-off questions (answered
    // No) and a program whose module is missing.
    const auto session = walk([&](int language, std::vector<Seen>& seen) {
        ModalRecorder recorder(seen);
        const std::vector<std::function<void()>> steps = {
            [&] { collectTexts(window()->widget()->window(), "main window", seen); },
            [] {
                rt::gui::postEvent(rt::gui::kActivate, {}, {}, rt::gui::findPart(window(), orbdesk::kButtonKvex0011));
            },
            [] { rt::gui::postEvent(rt::gui::kActivate, {}, {}, rt::gui::findPart(window(), orbdesk::kButtonQuit)); },
            [] { rt::gui::postEvent(rt::gui::kActivate, {}, {}, rt::gui::findPart(window(), orbdesk::kButtonLogOff)); },
            [&] {
                auto tree = rt::gui::findPartAs<rt::gui::TreeView>(window(), orbdesk::kTree);
                const char* caption[] = {"Top program", "Oberstes Programm", "顶层"};
                auto item = findItem(tree->rootItem(), caption[language]);
                ASSERT_NE(item, nullptr);
                tree->setMarkedItem(item);
                rt::gui::postEvent(rt::gui::kItemSelected, Value(std::static_pointer_cast<rt::Object>(item)), {}, tree);
            },
        };
        size_t next = 0;
        QTimer script;
        QObject::connect(&script, &QTimer::timeout, [&] {
            if (QApplication::activeModalWidget() || rt::gui::pendingEvents() > 0) return;
            if (!rt::gui::findPart(window(), orbdesk::kTree)) return;
            // Each step after the first shows one dialog: the next waits for it to be answered.
            if (next > 0 && recorder.count() < static_cast<int>(next) - 1) return;
            if (next < steps.size())
                steps[next++]();
            else if (recorder.count() == static_cast<int>(steps.size()) - 1)
                endMain();
        });
        script.start(20);
        QTimer::singleShot(30000, [] { endMain(); });
        EXPECT_EQ(runMainStatus({Value("tester"), Value("Tester#2026!"), Value(std::to_string(language))}), 0);
        EXPECT_EQ(recorder.count(), 4);
        EXPECT_EQ(recorder.icons, (std::vector<QMessageBox::Icon>{QMessageBox::Information, QMessageBox::Question,
                                                                  QMessageBox::Question, QMessageBox::Warning}));
    });
    {
        SCOPED_TRACE("session");
        expectNoEnglishLeft(session);
    }
}

// The log-on dialog relabels itself the moment the language box changes.
TEST_F(LanguageTest, TheLogOnDialogFollowsItsLanguageBoxAtOnce) {
    std::vector<Seen> seen;
    ModalRecorder recorder(seen);
    std::vector<std::string> failures;
    recorder.answer = [&](QDialog* dialog, int) {
        auto* box = dialog->findChild<QComboBox*>("language");
        for (int language : {1, 2, 0, 2}) {
            box->setCurrentIndex(language);
            std::vector<Seen> now;
            collectTexts(dialog, "", now);
            std::multiset<std::string> texts, expected;
            for (const Seen& s : now)
                if (s.text != dialog->windowTitle().toStdString()) texts.insert(s.text);
            for (const char* id : {"L005246A", "L005247A", "LanguageLabel", "BtnOk", "Cancel"})
                expected.insert(varnik::SLL(id, language));
            if (texts != expected) failures.push_back("language " + std::to_string(language));
        }
        return false;  // cancelled
    };
    EXPECT_EQ(runMainStatus({}), orbdesk::kNoLogOnStatus);
    EXPECT_EQ(recorder.count(), 1);
    EXPECT_TRUE(failures.empty()) << failures.front();
}

// A wrong password on the command line opens the dialog with the user id filled in and the
// failure shown; after the last failed attempt a message says so and the launcher ends with a
// status that is not 0. Cancelling ends it too, without a message; a right password goes on.
TEST_F(LanguageTest, AWrongPasswordLeadsToTheDialogAndNeverEndsSilently) {
    struct Case {
        std::string name;
        std::vector<std::string> typed;  // the password typed in each dialog; "" cancels
        int expectStatus;
        std::vector<QMessageBox::Icon> expectMessages;
    };
    const std::vector<Case> cases = {
        {"wrong twice more", {"no", "nope"}, orbdesk::kNoLogOnStatus, {QMessageBox::Critical}},
        {"cancelled", {""}, orbdesk::kNoLogOnStatus, {}},
        {"right in the dialog", {"Tester#2026!"}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window()->clear();
        std::vector<Seen> seen;
        ModalRecorder recorder(seen);
        std::vector<std::string> users, failures;
        std::vector<int> languages;
        size_t dialogs = 0;
        recorder.answer = [&](QDialog* dialog, int) {
            users.push_back(dialog->findChild<QLineEdit*>("user")->text().toStdString());
            failures.push_back(dialog->findChild<QLabel*>("failed")->text().toStdString());
            languages.push_back(dialog->findChild<QComboBox*>("language")->currentIndex());
            if (dialogs >= c.typed.size() || c.typed[dialogs].empty()) return false;
            dialog->findChild<QLineEdit*>("password")->setText(QString::fromStdString(c.typed[dialogs++]));
            dialog->accept();
            if (c.expectStatus == 0) QTimer::singleShot(200, [] { endMain(); });
            return true;
        };
        EXPECT_EQ(runMainStatus({Value("tester"), Value("wrong"), Value("1")}), c.expectStatus);
        ASSERT_EQ(users.size(), c.typed.size());
        for (size_t i = 0; i < users.size(); ++i) {
            EXPECT_EQ(users[i], "tester");
            EXPECT_EQ(failures[i], varnik::SLL("LogOnFailed", 1));
            EXPECT_EQ(languages[i], 1);
        }
        EXPECT_EQ(recorder.icons, c.expectMessages);
        if (!c.expectMessages.empty()) {
            EXPECT_EQ(seen.back().text.find(varnik::SLL("LogOnGiveUp", 1)) != std::string::npos ||
                          std::any_of(seen.begin(), seen.end(),
                                      [](const Seen& s) { return s.text == varnik::SLL("LogOnGiveUp", 1); }),
                      true);
        }
        EXPECT_EQ(rt::vars().text("ZZUSER"), c.expectStatus == 0 ? "TESTER" : "");
        rt::vars().set("ZZUSER", Value(""));
    }
}

// The last user id and language are remembered in the account's own settings folder (never the
// password) and filled in the next time.
TEST_F(LanguageTest, TheLastUserIdAndLanguageAreFilledInNextTime) {
    QTimer::singleShot(300, [] { endMain(); });
    ASSERT_EQ(runMainStatus({Value("tester"), Value("Tester#2026!"), Value("2")}), 0);
    const fs::path settings =
        fs::path(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation).toStdString()) / "logon.ini";
    ASSERT_EQ(settings.parent_path().parent_path(), configHome());
    const std::string stored = testutil::readFile(settings);
    EXPECT_NE(stored.find("TESTER"), std::string::npos) << stored;
    EXPECT_EQ(stored.find("Tester#2026!"), std::string::npos) << stored;

    window()->clear();
    rt::vars().set("ZZLANG", Value(0));
    std::vector<Seen> seen;
    ModalRecorder recorder(seen);
    std::string user, userLabel;
    int language = -1;
    bool passwordFocused = false;
    recorder.answer = [&](QDialog* dialog, int) {
        user = dialog->findChild<QLineEdit*>("user")->text().toStdString();
        language = dialog->findChild<QComboBox*>("language")->currentIndex();
        passwordFocused = dialog->focusWidget() == dialog->findChild<QLineEdit*>("password");
        for (const Seen& s : seen)
            if (s.text == varnik::SLL("L005246A", 2)) userLabel = s.text;
        return false;
    };
    EXPECT_EQ(runMainStatus({}), orbdesk::kNoLogOnStatus);
    EXPECT_EQ(user, "TESTER");
    EXPECT_EQ(language, 2);
    EXPECT_EQ(userLabel, varnik::SLL("L005246A", 2));
    EXPECT_TRUE(passwordFocused);
}

}  // namespace
}  // namespace orbtest
