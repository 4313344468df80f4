// The launcher's test fixture: a temporary client directory with the built plug-ins and message
// catalogue, a real database with the system tables and a small menu made in code, a dialog hook
// that records every dialog and answers Yes/No as the test says, and a clock the test sets.
// OrbdeskTest works on the embedded engine (a file in the client directory); OrbdeskEngineTest
// takes the engine as its parameter ("SQLITE" or "PGSQL", see ORB_ON_BOTH_ENGINES). On PGSQL the
// database is a fresh one of the cluster the environment names (the cases skip without one), and
// the client's SysCFG.Dat points at it as a client is pointed at a server (FS_HOST, FS_SOURCE,
// FS_UID, FS_PWD stored encrypted), so a start through MAIN opens it the real way.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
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

#include "../runtime/table_fixture.h"
#include "client.h"
#include "config.h"
#include "contracts/varnik.h"
#include "crypto.h"
#include "gui/gui.h"
#include "menu_data.h"
#include "orbdesk.h"
#include "os/os.h"
#include "schema.h"
#include "symbols/symbols.h"
#include "table/pgsql/pgsql_engine.h"
#include "table/sqlite/sqlite_engine.h"
#include "table/table.h"
#include "client_dir.h"

namespace orbtest {

// The cheapest hash libsodium makes: test users log on hundreds of times. The programs' own
// hashes always use varnik::kPasswordHashCost.
inline constexpr varnik::PasswordHashCost kTestHashCost{1, 8192};

// A password stored as the programs stored it for an automatic log-on before credentials: the
// hash followed by an encrypted copy under the site key (no program makes this form any more).
inline std::string oldWayCopy(const std::string& password) {
    return varnik::storeLogOnPassword(password, kTestHashCost) + "|" + varnik::ENCODE(password, 2);
}


namespace fs = std::filesystem;
using rt::Value;

class OrbdeskTest : public ::testing::Test {
protected:
    // The engine the test runs on; the parameterised tests name theirs.
    virtual std::string engineName() const { return rt::table::sqlite::kEngineName; }
    bool pg() const { return engineName() == rt::table::pgsql::kEngineName; }

    void SetUp() override {
        if (pg() && !testutil::pgCluster()) GTEST_SKIP() << testutil::kNoCluster;
        dir_ = testutil::makeClientDir("orbdesk");
        ASSERT_FALSE(dir_.empty());
        // What the launcher remembers for the user (the last log-on) goes to the test's own folder.
        if (const char* home = getenv("XDG_CONFIG_HOME")) savedConfigHome_ = home;
        setenv("XDG_CONFIG_HOME", configHome().c_str(), 1);
        varnik::init();
        orbdesk::registerRoutines();
        rt::vars().clear();
        rt::vars().set("ZZLANG", Value(0));
        varnik::quitChannel()->setCargo("");
        orbdesk::setClock({});
        if (pg()) {
            pgDb_.emplace();
            db_ = pgDb_->name();
            pointClientAtServer(pgDb_->name());
        } else {
            db_ = (dir_ / "orbdesk.db").string();
        }
        ASSERT_TRUE(connectDb(true));
        for (const auto& t : orb::schema::systemTables("SYS")) engine().create(t.name, t.fields);
        rt::vars().set("ZZDBE_NAME", Value(engineName()));
        rt::vars().set("ZZAPP_MODE", Value("SYS"));
        rt::vars().set("ZZSYSTITLE", Value("Orbdesk Test"));
        rt::vars().set("ZZMENU", Value("ORBDESK"));
        rt::gui::setDialogHook([this](const rt::gui::DialogRequest& r) -> std::optional<Value> {
            // A message's detail is recorded on a line below its text.
            shown_.push_back(r.detail.empty() ? r.text : r.text + "\n" + r.detail);
            requests_.push_back(r);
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
        if (dir_.empty()) return;  // skipped before anything was made
        rt::gui::setDialogHook({});
        orbdesk::setClock({});
        varnik::quitChannel()->setCargo("");
        rt::gui::discardEvents();
        window()->clear();
        // The window's search goes, and the table of recent starts it keeps open with it, while
        // the database is there: nothing of this test's connection lingers into the next.
        orbdesk::IndexMenuTree({});
        rt::table::areas().closeAll();
        rt::table::sqlite::disconnect();
        rt::table::pgsql::disconnect();
        pgDb_.reset();
        extraPgDbs_.clear();
        unsetenv(varnik::kClientDirVariable);
        unsetenv("ORB_TEST_OUT");
        setenv("XDG_CONFIG_HOME", savedConfigHome_.c_str(), 1);
        fs::remove_all(dir_);
    }

    // The user's settings folder of the test ($XDG_CONFIG_HOME).
    fs::path configHome() const { return dir_ / "config"; }

    // Connects this process to the test's database (db_: the file, or the database of the cluster).
    bool connectDb(bool create, std::string* error = nullptr) {
        if (pg()) {
            auto where = testutil::pgCluster(true);
            where->database = db_;
            if (!rt::table::pgsql::connect(*where, create, error)) return false;
            rt::table::pgsql::registerEngine();
            return true;
        }
        if (!rt::table::sqlite::connect(db_, create, error)) return false;
        rt::table::sqlite::registerEngine();
        return true;
    }
    void disconnectDb() {
        rt::table::areas().closeAll();
        if (pg())
            rt::table::pgsql::disconnect();
        else
            rt::table::sqlite::disconnect();
    }
    // Switches to another, fresh database (a file in the client directory, or a new database of
    // the cluster) with a table catalogue and no table; the next connection is to it.
    void freshDatabase(const std::string& tag) {
        disconnectDb();
        if (pg()) {
            db_ = extraPgDbs_.emplace_back(std::make_unique<testutil::PgTempDatabase>())->name();
        } else {
            db_ = (dir_ / (tag + ".db")).string();
        }
        ASSERT_TRUE(connectDb(true));
    }
    // Takes the test's database away: the file removed, or the database dropped.
    void dropDatabase() {
        disconnectDb();
        if (pg())
            testutil::PgClient(testutil::pgCluster()->database).exec("DROP DATABASE " + db_ + " WITH (FORCE)");
        else
            fs::remove(db_);
    }
    // Makes the test's database again, with a catalogue and no table.
    void emptyDatabase() {
        dropDatabase();
        if (pg()) testutil::PgClient(testutil::pgCluster()->database).exec("CREATE DATABASE " + db_);
        ASSERT_TRUE(connectDb(true));
        disconnectDb();
    }
    bool databaseExists() {
        if (!pg()) return fs::exists(db_);
        return testutil::PgClient(testutil::pgCluster()->database)
                   .exec("SELECT count(*) FROM pg_database WHERE datname = '" + db_ + "'") == "1";
    }
    // How another launcher process is told where the database is: the file, or "pg:" and the
    // database of the cluster (the connection itself comes from the environment, the password too).
    std::string dbTarget() const { return pg() ? "pg:" + db_ : db_; }

    // The client's configuration as Keystead leaves it for a server: loopback TCP, the cluster's
    // user and its password stored encrypted under the client's site key.
    void pointClientAtServer(const std::string& database) {
        const auto c = testutil::pgCluster(true);
        ASSERT_TRUE(varnik::saveCfg({{"FS_HOST", varnik::ENCODE(c->host + ":" + c->port, varnik::kEncodePlain)},
                                     {"FS_SOURCE", varnik::ENCODE(database, varnik::kEncodePlain)},
                                     {"FS_UID", varnik::ENCODE(c->user, varnik::kEncodePlain)},
                                     {"FS_PWD", varnik::ENCODE(c->password, varnik::kEncodePassword)},
                                     {"DEFA_FSUSER_YN", "0"}}));
    }

    static std::shared_ptr<rt::gui::AppWindow> window() { return rt::gui::appWindow(); }
    static Value oDlg() { return rt::gui::toValue(window()); }

    // Delivers the queued events the way the launcher's loop does.
    static void pump() {
        for (rt::gui::Event e = rt::gui::nextEvent(0); e; e = rt::gui::nextEvent(0)) {
            int code = e.code;
            Value mp1 = e.mp1, mp2 = e.mp2, source = rt::gui::toValue(e.source);
            orbdesk::FrmShutCut(oDlg(), code, mp1, mp2, source);
            varnik::CALLDLLFUNC("KVEX0008", "RunHandleEvent", {Value(code), mp1, mp2, source});
        }
    }

    rt::table::Engine& engine() { return *rt::table::findEngine(engineName()); }

    void append(const std::string& table, const std::vector<std::pair<std::string, Value>>& values) {
        appendRecord(engine(), table, values);
    }
    void addMenu(const MenuEntry& e) { addMenuRecord(engine(), e); }
    void addRight(const std::string& user, const std::string& program, int access) {
        addRightRecord(engine(), user, program, access);
    }
    void addLevel(const std::string& program, int access) { addLevelRecord(engine(), program, access); }
    // The password is stored as the programs store it (a hash), at the tests' cheap hash cost;
    // with dmAcc as an automatic log-on was set up before credentials (the hash and an encrypted
    // copy); oldForm stores the older encrypted form alone.
    void addUser(const std::string& id, const std::string& password, bool mapped = false, bool dmAcc = false,
                 bool oldForm = false) {
        const std::string stored = password.empty() ? std::string()
                                   : oldForm        ? varnik::ENCODE(password, 2)
                                   : dmAcc          ? oldWayCopy(password)
                                                    : varnik::storeLogOnPassword(password, kTestHashCost);
        append("USERFLM", {{"USERID", Value(id)},
                           {"PASSWORD", Value(stored)},
                           {"LANGUAGE", Value(0)},
                           {"DM_NAME", Value(mapped ? " " + rt::text::lower(rt::os::accountDomain()) + " " : "")},
                           {"DM_USER", Value(mapped ? rt::text::lower(rt::os::accountName()) : "")},
                           {"DM_ACC", Value(dmAcc)}});
    }

    // The menu the tree and launch tests share (menu_data.h).
    void addStandardMenu() { addStandardMenuData(engine(), dir_); }

    // The tree as text: captions, children in brackets.
    static std::string dump(const std::shared_ptr<rt::gui::TreeItem>& item) {
        std::string s;
        for (const auto& child : item->children()) {
            if (!s.empty()) s += ", ";
            s += child->caption();
            if (child->icons().plain == orbdesk::kIconFolder) s += "[" + dump(child) + "]";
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

    // On a cleared window: the tree, the add button and the path bar as the
    // window build places them, and the tree built for `user` in the session language.
    std::shared_ptr<rt::gui::TreeView> buildTreeFor(const std::string& user) {
        window()->clear();
        openSession(user);
        auto tree = rt::gui::TreeView::create(window(), orbdesk::kTree, {15, 15, 400, 600});
        rt::gui::PushButton::create(window(), orbdesk::kButtonAdd, {450, 300, 60, 22}, "Add");
        rt::gui::TextBox::create(window(), orbdesk::kPathBar, {90, 660, 300, 20}, 200);
        orbdesk::OpenPrgCtl();
        orbdesk::BuildTreeRoot(rt::gui::toValue(tree));
        orbdesk::ClosePrgCtl();
        return tree;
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
        return testutil::readFile(p);
    }

    fs::path dir_;
    std::string savedConfigHome_;
    std::string db_;  // the database file, or the name of the database on the cluster
    std::optional<testutil::PgTempDatabase> pgDb_;
    std::vector<std::unique_ptr<testutil::PgTempDatabase>> extraPgDbs_;
    std::vector<std::string> shown_;
    std::vector<rt::gui::DialogRequest> requests_;  // every dialog asked for, as the hook saw it
    bool answerYes_ = true;
    int questions_ = 0;
};

// The launcher's behaviour on the engine of the parameter: instantiate with ORB_ON_BOTH_ENGINES.
// A derived SetUp goes on only when !IsSkipped() (no cluster for the PGSQL cases).
class OrbdeskEngineTest : public OrbdeskTest, public ::testing::WithParamInterface<std::string> {
protected:
    std::string engineName() const override { return GetParam(); }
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
    // The dialog's failure line each time it was seen.
    const std::vector<std::string>& failures() const { return failures_; }
    // Runs after the dialog was answered (for example to ask the loop to end).
    std::function<void()> after;

private:
    void poll();

    QTimer timer_;
    std::string user_, password_;
    bool accept_;
    int seen_ = 0;
    std::vector<std::string> failures_;
};

inline void LogOnDriver::poll() {
    QWidget* w = QApplication::activeModalWidget();
    auto* dialog = qobject_cast<QDialog*>(w);
    if (!dialog || w->objectName() != "LogOnDialog") return;
    ++seen_;
    if (auto* failed = w->findChild<QLabel*>("failed")) failures_.push_back(failed->text().toStdString());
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
