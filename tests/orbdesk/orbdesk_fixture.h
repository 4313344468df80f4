// The launcher's test fixture: a temporary client directory with the built plug-ins and message
// catalogue, a real embedded database with the system tables and a small menu made in code, a
// dialog hook that records every dialog and answers Yes/No as the test says, and a clock the test
// sets.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <map>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client.h"
#include "contracts/varnik.h"
#include "gui/gui.h"
#include "orbdesk.h"
#include "os/os.h"
#include "schema.h"
#include "symbols/symbols.h"
#include "table/sqlite/sqlite_engine.h"
#include "table/table.h"

namespace orbtest {

namespace fs = std::filesystem;
using rt::Value;

struct MenuEntry {
    std::string parent, key;
    bool node = false, stop = false;
    std::string mainCode, command, code, en, de, zh;
};

class OrbdeskTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/orb-orbdesk-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        setenv(varnik::kClientDirVariable, dir_.c_str(), 1);
        for (const char* f : {"KVEX0008.so", "KVEX0010.so", "KVEX0011.so", "KVEX0017.so", "Messages.Dat"})
            fs::create_symlink(fs::path(ORB_BUILD_CLIENT_DIR) / f, dir_ / f);
        varnik::init();
        orbdesk::registerRoutines();
        rt::vars().clear();
        rt::vars().set("ZZLANG", Value(0));
        varnik::quitChannel()->setCargo("");
        orbdesk::setClock({});
        db_ = (dir_ / "orbdesk.db").string();
        ASSERT_TRUE(rt::table::sqlite::connect(db_, true));
        rt::table::Engine& engine = rt::table::sqlite::registerEngine();
        for (const auto& t : orb::schema::systemTables("SYS")) engine.create(t.name, t.fields);
        rt::vars().set("ZZDBE_NAME", Value("SQLITE"));
        rt::vars().set("ZZAPP_MODE", Value("SYS"));
        rt::vars().set("ZZSYSTITLE", Value("Orbdesk Test"));
        rt::vars().set("ZZMENU", Value("ORBDESK"));
        rt::gui::setDialogHook([this](const rt::gui::DialogRequest& r) -> std::optional<Value> {
            shown_.push_back(r.text);
            if (r.kind == rt::gui::DialogKind::Confirm) {
                ++questions_;
                return Value(answerYes_);
            }
            return Value(true);
        });
        window()->clear();
        window()->setMaximized(false);  // Main maximises it
        window()->setFixedSize({1000, 700});
        rt::gui::discardEvents();
    }

    void TearDown() override {
        rt::gui::setDialogHook({});
        orbdesk::setClock({});
        varnik::quitChannel()->setCargo("");
        rt::gui::discardEvents();
        window()->clear();
        rt::table::areas().closeAll();
        rt::table::sqlite::disconnect();
        unsetenv(varnik::kClientDirVariable);
        unsetenv("ORB_TEST_OUT");
        fs::remove_all(dir_);
    }

    static std::shared_ptr<rt::gui::AppWindow> window() { return rt::gui::appWindow(); }
    static Value oDlg() { return rt::gui::toValue(window()); }

    rt::table::Engine& engine() { return *rt::table::findEngine("SQLITE"); }

    void append(const std::string& table, const std::vector<std::pair<std::string, Value>>& values) {
        auto t = engine().open(table, false, 1);
        ASSERT_TRUE(t->append());
        for (const auto& [f, v] : values) t->put(f, v);
        t->unlock();
    }
    void addMenu(const MenuEntry& e) {
        append("SYSMENU", {{"PARENT", Value(e.parent)},
                           {"KEY", Value(e.key)},
                           {"ISNODE", Value(e.node)},
                           {"ISSTOP", Value(e.stop)},
                           {"MAIN_CODE", Value(e.mainCode)},
                           {"CMDSTR", Value(e.command)},
                           {"PARASTR", Value(e.code)},
                           {"LANG0", Value(e.en)},
                           {"LANG1", Value(e.de)},
                           {"LANG2", Value(e.zh)}});
    }
    void addRight(const std::string& user, const std::string& program, int access) {
        append("SECUREM", {{"USERID", Value(user)}, {"PROGRAM", Value(program)}, {"ACCESS", Value(access)}});
    }
    void addLevel(const std::string& program, int access) {
        append("PRGCTLM", {{"PROGRAM", Value(program)}, {"ACCESS", Value(access)}});
    }
    void addUser(const std::string& id, const std::string& password, bool mapped = false, bool dmAcc = false) {
        append("USERFLM", {{"USERID", Value(id)},
                           {"PASSWORD", Value(password.empty() ? std::string() : varnik::ENCODE(password, 2))},
                           {"LANGUAGE", Value(0)},
                           {"DM_NAME", Value(mapped ? " " + rt::text::lower(rt::os::accountDomain()) + " " : "")},
                           {"DM_USER", Value(mapped ? rt::text::lower(rt::os::accountName()) : "")},
                           {"DM_ACC", Value(dmAcc)}});
    }

    // The menu the tree and launch tests share.
    void addStandardMenu() {
        const std::vector<MenuEntry> menu = {
            {"0_", "100", true, false, "M1", "", "", "Folder 1", "Ordner 1", "文件夹1"},
            {"100", "10", false, false, "M1", "PROG.EXE", "P10", "Ten", "Zehn", "十"},
            {"100", "9", false, false, "M1", "PROG.EXE", "P9", "Nine", "Neun", "九"},
            {"100", "2", false, false, "M1", "PROG.EXE", "P2", "  Two  ", "Zwei", "二"},
            {"100", "110", true, false, "", "", "", "Nested", "Verschachtelt", "嵌套"},
            {"110", "111", false, false, "M1", "PROG.EXE", "PHIGH", "High", "Hoch", "高"},
            {"100", "120", false, false, "M1", "PROG.EXE", "PEXT", "Ext", "Erw", "扩展"},
            {"100", "130", false, true, "M1", "PROG.EXE", "P2", "Withdrawn", "Gesperrt", "停用"},
            {"100", "140", false, false, "M1", "", "PEMPTY", "Empty", "Leer", "空"},
            {"0_", "200", true, true, "M1", "", "", "Gone", "Weg", "去"},
            {"200", "201", false, false, "M1", "PROG.EXE", "P2", "Under gone", "Darunter", "下"},
            {"0_", "300", true, false, "M3", "", "", "No rights", "Keine Rechte", "无权"},
            {"300", "301", false, false, "M3", "PROG.EXE", "P2", "Hidden", "Versteckt", "隐"},
            {"0_", "400", true, false, "low", "", "", "Lower", "Klein", "小"},
            {"0_", "500", false, false, "", "PROG.EXE", "P0", "Top program", "Oberstes Programm", "顶层"},
            {"0_", "510", false, false, "", "PROG.EXE", "PLVL", "Top restricted", "Oben gesperrt", "限"},
            {"0_", "600", true, false, "M6", "", "", "Cycle", "Kreis", "环"},
            {"600", "600", true, false, "", "", "", "Loop", "Schleife", "循环"},
            {"600", "610", true, false, "", "", "", "A", "A", "甲"},
            {"610", "600", true, false, "", "", "", "B", "B", "乙"},
        };
        for (const MenuEntry& e : menu) addMenu(e);
        addRight("TESTER", "M1", 2);
        addRight("TESTER", "M6", 2);
        addRight("TESTER", "low", 9);
        addLevel("PHIGH", 5);
        addLevel("PLVL", 1);
        addLevel("P2", 2);
        std::ofstream(dir_ / "PEXT.dll") << "x";
    }

    // The tree as text: captions, children in brackets.
    static std::string dump(const std::shared_ptr<rt::gui::TreeItem>& item) {
        std::string s;
        for (const auto& child : item->children()) {
            if (!s.empty()) s += ", ";
            s += child->caption();
            if (child->icons().plain == 103) s += "[" + dump(child) + "]";
        }
        return s;
    }

    static std::shared_ptr<rt::gui::TreeItem> findItem(const std::shared_ptr<rt::gui::TreeItem>& under,
                                                       const std::string& caption) {
        for (const auto& child : under->children()) {
            if (child->caption() == caption) return child;
            if (auto found = findItem(child, caption)) return found;
        }
        return nullptr;
    }

    // The session of a logged-on user, as KVEX0010 leaves it, with the table set open.
    void openSession(const std::string& user) {
        rt::vars().set("ZZUSER", Value(user));
        rt::vars().set("ZZLOGID", Value("LOG-1"));
        ASSERT_TRUE(orbdesk::OpenTableSet());
    }

    // The message-key text as the catalogue shows it.
    static std::string message(const char* key) { return varnik::SLL(key); }

    bool wasShown(const std::string& text) const {
        return std::find(shown_.begin(), shown_.end(), text) != shown_.end();
    }

    // Calls MAIN with the arguments; true when it ended through rt::QuitApp.
    bool runMain(std::vector<Value> args) {
        try {
            rt::routines().call("MAIN", rt::Args(args.data(), args.size()));
        } catch (const rt::QuitApp&) {
            return true;
        }
        return false;
    }

    // Waits for a file a started program writes; "" when it does not come.
    static std::string waitForFile(const fs::path& p) {
        for (int i = 0; i < 500 && !fs::exists(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream f(p);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    fs::path dir_;
    std::string db_;
    std::vector<std::string> shown_;
    bool answerYes_ = true;
    int questions_ = 0;
};

// Answers the interactive log-on dialog of KVEX0010 as a user would, whenever it appears.
class LogOnDriver {
public:
    LogOnDriver(std::string user, std::string password, bool accept = true)
        : user_(std::move(user)), password_(std::move(password)), accept_(accept) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start(5);
    }
    int seen() const { return seen_; }
    // Runs after the dialog was answered (for example to ask the loop to end).
    std::function<void()> after;

private:
    void poll();

    QTimer timer_;
    std::string user_, password_;
    bool accept_;
    int seen_ = 0;
};

inline void LogOnDriver::poll() {
    QWidget* w = QApplication::activeModalWidget();
    auto* dialog = qobject_cast<QDialog*>(w);
    if (!dialog || w->objectName() != "LogOnDialog") return;
    ++seen_;
    if (accept_) {
        w->findChild<QLineEdit*>("user")->setText(QString::fromStdString(user_));
        w->findChild<QLineEdit*>("password")->setText(QString::fromStdString(password_));
        dialog->accept();
    } else {
        dialog->reject();
    }
    if (after) after();
}

}  // namespace orbtest
