// Round trips to the server: what the launcher's steps cost in statements it waits for, on menus
// of two sizes. A branch office sits 20-100 ms away from the server, so each round trip is felt;
// the counts must stay within their bounds and must not grow with the menu.
#include "orbdesk_fixture.h"
#include "rules/recent_store.h"

namespace orbtest {
namespace {

using rt::gui::ListBox;
using rt::gui::TreeView;

// The round trips of each step, as counted by the server engine.
struct Trips {
    uint64_t startToWindow = 0;  // configuration read and connect, table set, log-on, window build
    uint64_t windowBuild = 0;    // a window build alone (as after a log-off and a new log-on)
    uint64_t addShortcut = 0;
    uint64_t removeShortcut = 0;
    uint64_t recentRead = 0;    // the user's recent starts, read at the event loop's first idle pass
    uint64_t startEntry = 0;    // its module there: the program runs
    uint64_t startMissing = 0;  // its module missing: "ModuleNotFd"
};

std::ostream& operator<<(std::ostream& o, const Trips& t) {
    return o << "start to window " << t.startToWindow << ", window build " << t.windowBuild << ", add shortcut "
             << t.addShortcut << ", remove shortcut " << t.removeShortcut << ", recent starts read " << t.recentRead
             << ", start entry " << t.startEntry << ", start of a missing module " << t.startMissing;
}

class RoundTripTest : public OrbdeskTest {
protected:
    std::string engineName() const override { return rt::table::pgsql::kEngineName; }

    void TearDown() override {
        rt::table::pgsql::setReadAheadAge(50);
        OrbdeskTest::TearDown();
    }

    static std::string padded(const std::string& s, int width) {
        return "'" + s + std::string(static_cast<size_t>(std::max(0, width - static_cast<int>(s.size()))), ' ') + "'";
    }

    // A menu of about n entries as sites have them: top-level folders, each with 10 sub-folders
    // of 9 programs, a right of the user for each top-level folder and a program control table.
    // Written by plain SQL: the menu is data an administrator loaded, and thousands of appends
    // through the engine would only slow the test.
    void fillMenu(int n, const std::string& user) {
        std::string menu, rights, levels;
        int made = 0, key = 1;
        auto add = [&](const std::string& parent, int k, bool node, const std::string& code) {
            menu += std::string(menu.empty() ? "" : ",") + "(" + padded(parent, 12) + "," +
                    padded(std::to_string(k), 12) + "," + (node ? "1" : "0") + ",0," + padded(code, 8) + "," +
                    padded(node ? "" : "MISSING.EXE", 80) + "," +
                    padded(node ? "" : "P" + std::to_string(k % 1000), 8) + "," +
                    padded((node ? "Folder " : "Program ") + std::to_string(k), 60) + "," + padded("", 60) + "," +
                    padded("", 60) + ")";
            ++made;
        };
        // add() counts the records it makes; folders follow one another until there are n.
        int top = 0;
        while (made < n) {
            const std::string code = "F" + std::to_string(top);
            const int topKey = key++;
            add("0_", topKey, true, code);
            rights += std::string(rights.empty() ? "" : ",") + "(" + padded(user, 8) + "," + padded(code, 8) + ",5)";
            for (int sub = 0; sub < 10 && made < n; ++sub) {
                const int subKey = key++;
                add(std::to_string(topKey), subKey, true, "");
                for (int p = 0; p < 9 && made < n; ++p) add(std::to_string(subKey), key++, false, code);
            }
            ++top;
        }
        for (int i = 0; i < 1000; i += 7)
            levels += std::string(levels.empty() ? "" : ",") + "(" + padded("P" + std::to_string(i), 8) + "," +
                      std::to_string(i % 10) + ")";
        testutil::PgClient sql(db_);
        sql.exec(
            "INSERT INTO \"SYSMENU\" (\"PARENT\", \"KEY\", \"ISNODE\", \"ISSTOP\", \"MAIN_CODE\", \"CMDSTR\", "
            "\"PARASTR\", \"LANG0\", \"LANG1\", \"LANG2\") VALUES " +
            menu);
        sql.exec("INSERT INTO \"SECUREM\" (\"USERID\", \"PROGRAM\", \"ACCESS\") VALUES " + rights);
        sql.exec("INSERT INTO \"PRGCTLM\" (\"PROGRAM\", \"ACCESS\") VALUES " + levels);
        sql.exec("ANALYZE");
    }

    static std::shared_ptr<ListBox> list() { return rt::gui::findPartAs<ListBox>(window(), orbdesk::kShortcutList); }
    static std::shared_ptr<TreeView> tree() { return rt::gui::findPartAs<TreeView>(window(), orbdesk::kTree); }

    // The launcher's steps on the database of the moment (db_, filled with a menu of n entries),
    // counted.
    Trips measure(int n) {
        Trips t;
        fs::remove(dir_ / "MISSING.EXE");  // from the size before
        addUser("TRIPS", "Trips#2026!");
        fillMenu(n, "TRIPS");
        pointClientAtServer(db_);
        // The indexes are built by the first start on a database, once: they are there when a
        // launcher starts.
        rt::vars().set("ZZUSER", Value("TRIPS"));
        EXPECT_TRUE(orbdesk::OpenTableSet());
        orbdesk::OpenPrgCtl();
        orbdesk::ClosePrgCtl();
        EXPECT_TRUE(orbdesk::recentEntries("TRIPS").empty());
        disconnectDb();
        window()->clear();
        rt::vars().set("ZDM_ACC", Value(false));
        rt::vars().set("IsLogOn", Value(true));
        auto count = [](auto&& step) {
            const uint64_t before = rt::table::pgsql::roundTrips();
            step();
            return rt::table::pgsql::roundTrips() - before;
        };
        orbdesk::LogOnValues values{"TRIPS", "Trips#2026!", "0"};
        t.startToWindow = count([&] {
            EXPECT_TRUE(varnik::CALLDLLFUNC("KVEX0010", "InitAppSetting", {Value(true)}).items()[1].truth());
            EXPECT_TRUE(orbdesk::OpenTableSet());
            orbdesk::LogOnStep(oDlg(), values);
        });
        EXPECT_NE(tree(), nullptr);
        if (!tree()) return t;
        EXPECT_EQ(tree()->rootItem()->children().size(), static_cast<size_t>((n + 100) / 101)) << n;

        window()->clear();
        orbdesk::LogOnValues again{"TRIPS", "", "0"};
        t.windowBuild = count([&] { orbdesk::BuildMainWindow(oDlg(), again); });
        pump();
        t.recentRead = count([] { orbdesk::ReadRecentStarts(); });

        auto item = findItem(tree()->rootItem(), "Program 5");
        EXPECT_NE(item, nullptr);
        if (!item) return t;
        tree()->setMarkedItem(item);
        pump();
        const int lines = list()->count();
        t.addShortcut = count([&] { orbdesk::ZA_BTN_ADD(oDlg()); });
        EXPECT_EQ(list()->count(), lines + 1);
        list()->select(lines + 1);
        pump();
        t.removeShortcut = count([&] { orbdesk::ZA_BTN_DEL(oDlg()); });
        EXPECT_EQ(list()->count(), lines);

        shown_.clear();
        t.startMissing = count([&] { orbdesk::TreeSelected(oDlg()); });
        EXPECT_TRUE(wasShown(message("ModuleNotFd")));

        // The entry's module in place: the start runs it and the entry joins the user's recent
        // starts. Twice: the first writes a new record, the second the same one again.
        fs::create_symlink(ORBDESK_helper_module, dir_ / "MISSING.EXE");
        for (int i = 0; i < 2; ++i) {
            const fs::path out = dir_ / ("started" + std::to_string(i) + ".txt");
            setenv("ORB_TEST_OUT", out.c_str(), 1);
            shown_.clear();
            t.startEntry = std::max(t.startEntry, count([&] { orbdesk::TreeSelected(oDlg()); }));
            EXPECT_TRUE(shown_.empty()) << shown_.front();
            for (int wait = 0; wait < 500 && !fs::exists(out); ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_TRUE(fs::exists(out)) << "the module did not run";
        }
        EXPECT_EQ(orbdesk::recentEntries("TRIPS").size(), 1u);
        // The window's search goes, and the table of recent starts it holds with it, while this
        // database is there.
        orbdesk::IndexMenuTree({});
        return t;
    }
};

// The counts at 1,000 and at 10,000 menu entries: each within its bound and the same at both
// sizes. Blocks read ahead serve the walks here without regard to the time they take (a loaded
// test machine must not add re-reads to a count), as they do within the read-ahead age.
TEST_F(RoundTripTest, TheLaunchersStepsCostFewRoundTripsWhateverTheMenusSize) {
    rt::table::pgsql::setReadAheadAge(60000);
    const Trips small = measure(1000);
    freshDatabase("large");
    for (const auto& t : orb::schema::systemTables("SYS")) engine().create(t.name, t.fields);
    const Trips large = measure(10000);
    SCOPED_TRACE(::testing::Message() << "1,000 entries: " << small << "; 10,000 entries: " << large);
    struct Bound {
        const char* step;
        uint64_t Trips::*count;
        uint64_t most;
    };
    for (const Bound& b :
         {Bound{"start to window", &Trips::startToWindow, 25}, Bound{"window build", &Trips::windowBuild, 10},
          Bound{"add shortcut", &Trips::addShortcut, 3}, Bound{"remove shortcut", &Trips::removeShortcut, 3},
          Bound{"recent starts read", &Trips::recentRead, 3}, Bound{"start entry", &Trips::startEntry, 2},
          Bound{"start of a missing module", &Trips::startMissing, 2}}) {
        EXPECT_LE(small.*b.count, b.most) << b.step;
        EXPECT_EQ(large.*b.count, small.*b.count) << b.step;
    }
}

}  // namespace
}  // namespace orbtest
