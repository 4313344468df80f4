// Odd menu data for the tree builder, on generated menu tables in a real database: cycles, a
// folder whose key is the top level's "0_", captions far longer than their field, bytes that are
// not UTF-8, ten thousand siblings, and tree items whose data is no record number. The build must
// end, show what the data allows and leave nothing broken.
#include <limits>

#include "orbdesk_fixture.h"
#include "schema.h"

namespace orbtest {
namespace {

using rt::gui::TreeItem;

int countItems(const std::shared_ptr<TreeItem>& item) {
    int n = 0;
    for (const auto& child : item->children()) n += 1 + countItems(child);
    return n;
}

class MenuDataTest : public OrbdeskTest {
protected:
    std::shared_ptr<rt::gui::TreeView> build() {
        rt::table::areas().closeAll();
        return buildTreeFor("TESTER");
    }
    void folder(const std::string& parent, const std::string& key, const std::string& caption) {
        addMenu({parent, key, true, false, "M1", "", "", caption, caption, caption});
    }
    void program(const std::string& parent, const std::string& key, const std::string& caption,
                 const std::string& command = "PROG.EXE") {
        addMenu({parent, key, false, false, "M1", command, "P" + key, caption, caption, caption});
    }
    void SetUp() override {
        OrbdeskTest::SetUp();
        addRight("TESTER", "M1", 9);
    }
};

TEST_F(MenuDataTest, CyclesAndTheTopLevelKeyEndAndShowEachFolderOncePerPath) {
    // A ring of 40 folders, a folder that is its own parent, and a folder whose key is "0_".
    folder("0_", "R0", "Ring");
    for (int i = 1; i < 40; ++i) folder("R" + std::to_string(i - 1), "R" + std::to_string(i), "R" + std::to_string(i));
    folder("R39", "R0", "Back to the start");
    folder("0_", "SELF", "Self");
    folder("SELF", "SELF", "Self again");
    folder("0_", "TOP", "Top");
    folder("TOP", "0_", "Zero");
    program("TOP", "T1", "Program");
    auto tree = build();
    const auto root = tree->rootItem();
    ASSERT_TRUE(findItem(root, "Ring") && findItem(root, "Back to the start") && findItem(root, "Self again"));
    EXPECT_TRUE(findItem(findItem(root, "Back to the start"), "R1") == nullptr)
        << "a folder on the path is not entered again";
    // Under "Zero" (key 0_) the top level shows again, each top folder not entered a second time
    // when it is on the path; the whole tree stays small.
    EXPECT_TRUE(findItem(root, "Zero") != nullptr);
    EXPECT_LT(countItems(root), 400);
}

TEST_F(MenuDataTest, LongAndBrokenCaptionsAreCutOrKeptWithoutHarm) {
    struct Case {
        std::string key, caption;
    };
    std::string longAscii(10000, 'A');
    std::string longCjk;
    for (int i = 0; i < 10000; ++i) longCjk += "\xE4\xB8\xAD";  // 10,000 characters of 3 bytes
    const std::vector<Case> cases = {
        {"L1", longAscii},
        {"L2", longCjk},
        {"L3", "\xFF\xFE bad \x80 bytes \xC3"},
        {"L4", std::string("nul\0inside", 10)},
        {"\xFF\xC3", "key not UTF-8"},
    };
    folder("0_", "F", "Folder");
    for (const Case& c : cases) program("F", c.key, c.caption);
    auto tree = build();
    auto f = findItem(tree->rootItem(), "Folder");
    ASSERT_TRUE(f);
    ASSERT_EQ(f->children().size(), cases.size());
    for (const auto& item : f->children()) {
        const std::string& caption = item->caption();
        EXPECT_LE(rt::text::length(caption), 10000u);
        // A cut never splits a character: what was valid UTF-8 stays valid.
        if (caption.rfind("A", 0) == 0 || caption.rfind("\xE4", 0) == 0) {
            EXPECT_TRUE(rt::text::validUtf8(caption)) << "cut inside a character";
            EXPECT_LT(caption.size(), 30000u) << "a caption is cut to its field";
        }
    }
}

TEST_F(MenuDataTest, TenThousandSiblingsAreAllShown) {
    folder("0_", "BIG", "Big");
    for (int i = 0; i < 10000; ++i) program("BIG", "K" + std::to_string(i), "Entry " + std::to_string(i));
    const auto started = std::chrono::steady_clock::now();
    auto tree = build();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    auto big = findItem(tree->rootItem(), "Big");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->children().size(), 10000u);
    std::cout << "[ menu     ] 10,000 siblings built in " << seconds << " s\n";
}

TEST_F(MenuDataTest, ItemDataThatIsNoRecordNumberLaunchesNothing) {
    folder("0_", "F", "Folder");
    program("F", "P1", "Program", "MISSING.EXE");
    auto tree = build();
    const std::vector<std::string> data = {
        "", "   ", "abc", "-3", "0", "1e400", "99999999999999999999", "9223372036854775808", "7x", "\xFF"};
    for (const std::string& d : data) {
        SCOPED_TRACE("data '" + d + "'");
        shown_.clear();
        auto item = tree->addItem(nullptr, "odd", {104, 104, 104}, Value(d));
        tree->setMarkedItem(item);
        orbdesk::TreeSelected(oDlg());
        orbdesk::SetPath(oDlg());
        // Nothing is started; at most the missing-module message for a number past the last record.
        for (const std::string& s : shown_) EXPECT_EQ(s, message("ModuleNotFd"));
    }
    // The record number read from item data: numbers no record number can be (too large, not
    // finite) name no record, so nothing converts them unchecked.
    struct Case {
        Value data;
        long long recno;
    };
    std::string manyNines(400, '9');
    const std::vector<Case> cases = {
        {Value("12"), 12},
        {Value("7x"), 7},
        {Value("abc"), 0},
        {Value("99999999999999999999"), 0},
        {Value("-99999999999999999999"), 0},
        {Value("9223372036854775808"), 0},
        {Value(manyNines), 0},
        {Value(1e300), 0},
        {Value(std::numeric_limits<double>::quiet_NaN()), 0},
    };
    for (const Case& c : cases) {
        auto item = tree->addItem(nullptr, "odd", {104, 104, 104}, c.data);
        EXPECT_EQ(orbdesk::ItemRecno(Value(std::static_pointer_cast<rt::Object>(item))), c.recno) << c.data.toText();
    }
}

}  // namespace
}  // namespace orbtest
