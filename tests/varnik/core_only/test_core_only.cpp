// Varnik's core library on its own, as a program without windows (orbadm) links it: no Qt
// Widgets, no QApplication. Messages reach the presenter that is installed (none by default: they
// go to standard error and a question is answered No); the constant-time compare.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "contracts/varnik.h"
#include "crypto.h"
#include "messages.h"
#include "client_dir.h"

namespace {

struct Shown {
    std::string text;
    std::string title;
    varnik::MessageKind kind = varnik::MessageKind::Information;
    std::string detail;
};
std::vector<Shown> gShown;
bool gAnswer = false;

void recordMessage(const varnik::Message& m) { gShown.push_back({m.text, m.title, m.kind, m.detail}); }
bool recordQuestion(const std::string& text, const std::string& title) {
    gShown.push_back({text, title, varnik::MessageKind::Information, {}});
    return gAnswer;
}

class CoreOnly : public ::testing::Test {
protected:
    void SetUp() override {
        // Messages.Dat is there, so titles and keys are looked up in the catalogue.
        dir_ = testutil::makeClientDir("varnik-core", {"Messages.Dat"});
        ASSERT_FALSE(dir_.empty());
        gShown.clear();
    }
    void TearDown() override {
        varnik::setMessagePresenter({});
        std::filesystem::remove_all(dir_);
    }
    std::filesystem::path dir_;
};

TEST_F(CoreOnly, WithoutAPresenterMessagesGoToStandardErrorAndQuestionsAreAnsweredNo) {
    testing::internal::CaptureStderr();
    varnik::SHOWMESS("*UD*the disk is full");
    varnik::SHOWMESS("ModuleNotFd");
    varnik::SHOWWRITEERR("disk full");
    const bool yes = varnik::SHOWMESSYN("*UD*go on?");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(yes);
    EXPECT_NE(err.find(varnik::SLL("MsgTitle") + ": the disk is full\n"), std::string::npos) << err;
    EXPECT_NE(err.find(varnik::SLL("MsgTitle") + ": " + varnik::SLL("WriteErr") + "\ndisk full\n"), std::string::npos)
        << err;
    EXPECT_NE(err.find(varnik::SLL("MsgTitle") + ": " + varnik::SLL("ModuleNotFd") + "\n"), std::string::npos) << err;
    EXPECT_NE(varnik::SLL("ModuleNotFd"), "ModuleNotFd");  // the catalogue was read
}

TEST_F(CoreOnly, MessagesAndQuestionsReachTheInstalledPresenter) {
    varnik::setMessagePresenter({recordMessage, recordQuestion});
    varnik::SHOWMESS("*UD*exactly this");
    varnik::SHOWMESS("ModuleNotFd");
    varnik::SHOWWRITEERR("disk full");
    varnik::SHOWMESS("FileErr", varnik::MessageKind::Warning, "SYSMENU");
    gAnswer = true;
    EXPECT_TRUE(varnik::SHOWMESSYN("*UD*sure?"));
    gAnswer = false;
    EXPECT_FALSE(varnik::SHOWMESSYN("*UD*really?"));
    const std::string title = varnik::SLL("MsgTitle"), question = varnik::SLL("QuestionTitle");
    ASSERT_EQ(gShown.size(), 6u);
    EXPECT_EQ(gShown[0].text, "exactly this");
    EXPECT_EQ(gShown[0].title, title);
    EXPECT_EQ(gShown[0].kind, varnik::MessageKind::Information);
    EXPECT_EQ(gShown[1].text, varnik::SLL("ModuleNotFd"));
    // The engine's reason is a detail of its own, the message an error.
    EXPECT_EQ(gShown[2].text, varnik::SLL("WriteErr"));
    EXPECT_EQ(gShown[2].detail, "disk full");
    EXPECT_EQ(gShown[2].kind, varnik::MessageKind::Error);
    EXPECT_EQ(gShown[3].text, varnik::SLL("FileErr"));
    EXPECT_EQ(gShown[3].kind, varnik::MessageKind::Warning);
    EXPECT_EQ(gShown[3].detail, "SYSMENU");
    EXPECT_EQ(gShown[4].text, "sure?");
    EXPECT_EQ(gShown[4].title, question);
    EXPECT_EQ(gShown[5].text, "really?");

    // An empty presenter puts the defaults back.
    varnik::setMessagePresenter({});
    testing::internal::CaptureStderr();
    varnik::SHOWMESS("*UD*after");
    EXPECT_NE(testing::internal::GetCapturedStderr().find(title + ": after"), std::string::npos);
    EXPECT_EQ(gShown.size(), 6u);
}

TEST(SameSecret, ComparesWholeTexts) {
    const struct {
        std::string a, b;
        bool same;
    } cases[] = {
        {"Admin#2026", "Admin#2026", true},
        {"", "", true},
        {"Admin#2026", "Admin#2027", false},
        {"Admin#2026", "Admin#202", false},
        {"Admin#2026", "admin#2026", false},
        {"", "x", false},
        {std::string("a\0b", 3), std::string("a\0c", 3), false},
        {std::string("a\0b", 3), "a", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(varnik::sameSecret(c.a, c.b), c.same) << "\"" << c.a << "\" vs \"" << c.b << "\"";
        EXPECT_EQ(varnik::sameSecret(c.b, c.a), c.same) << "\"" << c.b << "\" vs \"" << c.a << "\"";
    }
}

}  // namespace
