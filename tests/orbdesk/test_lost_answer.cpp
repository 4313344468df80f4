// Writes whose answer never came: the link to the server breaks after the change was sent and
// before the server's answer arrived, while the server made the change. A relay between the
// program and the server passes everything on until the client sends the write, then holds the
// server's answer back and cuts the link, as a broken network does. The user is told what the
// server holds (read again on a new connection), never that nothing was changed when it was.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "menumethod.h"
#include "orbdesk_fixture.h"

namespace orbtest {
namespace {

using Clock = std::chrono::steady_clock;

// A TCP relay on 127.0.0.1 to the server. Once armed with a text, the first link whose client
// sends it has its server's bytes held back from then on (the answer is lost), and half a second
// later both its ends are closed. Other links, and links made afterwards, pass everything.
class AnswerLosingRelay {
public:
    AnswerLosingRelay(const std::string& host, const std::string& port) {
        upstream_.sin_family = AF_INET;
        upstream_.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
        inet_pton(AF_INET, host.c_str(), &upstream_.sin_addr);
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in here{};
        here.sin_family = AF_INET;
        here.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof here;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&here), size) != 0 || ::listen(listener_, 16) != 0) return;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&here), &size);
        port_ = ntohs(here.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~AnswerLosingRelay() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (const Link& l : links_) {
            ::close(l.client);
            ::close(l.server);
        }
        if (listener_ >= 0) ::close(listener_);
    }

    int port() const { return port_; }
    void armFor(const std::string& text) {
        std::lock_guard lock(mutex_);
        armed_ = text;
    }
    bool cut() const { return cut_; }
    // From the cut on, links are refused: the server stays out of reach.
    void refuseAfterCut() { refuseAfterCut_ = true; }

private:
    struct Link {
        int client, server;
        std::string seen;  // the client's last bytes, for a text split between two reads
        bool holding = false;
        Clock::time_point since;
    };

    void run() {
        while (!stop_) {
            std::vector<pollfd> fds{{listener_, POLLIN, 0}};
            for (const Link& l : links_) {
                fds.push_back({l.client, POLLIN, 0});
                fds.push_back({l.server, POLLIN, 0});
            }
            ::poll(fds.data(), fds.size(), 20);
            // Only the links polled have their events in fds: a link accepted now waits for the
            // next round.
            for (size_t i = 0; i < links_.size(); ++i) {
                Link& l = links_[i];
                const bool fromClient = fds[1 + 2 * i].revents != 0, fromServer = fds[2 + 2 * i].revents != 0;
                bool open = true;
                if (fromClient) open = pass(l, l.client, l.server, true);
                if (open && fromServer) open = pass(l, l.server, l.client, false);
                if (open && l.holding && Clock::now() - l.since > std::chrono::milliseconds(500)) {
                    open = false;
                    cut_ = true;
                }
                if (!open) {
                    ::close(l.client);
                    ::close(l.server);
                    l.client = l.server = -1;
                }
            }
            std::erase_if(links_, [](const Link& l) { return l.client < 0; });
            if (fds[0].revents & POLLIN) accept();
        }
    }

    void accept() {
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0) return;
        if (cut_ && refuseAfterCut_) {
            ::close(client);
            return;
        }
        const int server = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(server, reinterpret_cast<const sockaddr*>(&upstream_), sizeof upstream_) != 0) {
            ::close(client);
            ::close(server);
            return;
        }
        links_.push_back({client, server, {}, false, {}});
    }

    // Moves what `from` has to `to`; false when the link ended.
    bool pass(Link& l, int from, int to, bool fromClient) {
        char buffer[65536];
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n <= 0) return false;
        if (fromClient) {
            l.seen.append(buffer, static_cast<size_t>(n));
            std::lock_guard lock(mutex_);
            if (!armed_.empty() && l.seen.find(armed_) != std::string::npos) {
                armed_.clear();
                l.holding = true;
                l.since = Clock::now();
            }
            if (l.seen.size() > 4096) l.seen.erase(0, l.seen.size() - 4096);
        } else if (l.holding) {
            return true;  // the answer is lost
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, buffer + done, static_cast<size_t>(n - done));
            if (w <= 0) return false;
            done += w;
        }
        return true;
    }

    sockaddr_in upstream_{};
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> cut_{false};
    std::atomic<bool> refuseAfterCut_{false};
    std::mutex mutex_;
    std::string armed_;
    std::vector<Link> links_;  // the relay's thread only
};

constexpr const char* kUser = "TESTER";
constexpr const char* kPassword = "Tester#2026!";
constexpr const char* kCode = "LOSTANS1";  // the menu entry's program code, sent only when a shortcut is stored

class LostAnswerTest : public OrbdeskEngineTest {
protected:
    void SetUp() override {
        OrbdeskEngineTest::SetUp();
        if (IsSkipped()) return;
        const auto tcp = testutil::pgCluster(true);
        if (!tcp || tcp->host != "127.0.0.1") GTEST_SKIP() << "the cluster offers no loopback TCP";
        addUser(kUser, kPassword);
        addRight(kUser, "M1", 2);
        addMenu({"0_", "100", true, false, "M1", "", "", "Folder 1", "Ordner 1", "文件夹1"});
        addMenu({"100", "10", false, false, "M1", "HELPER.EXE", kCode, "Helper", "Helfer", "帮手"});
        relay_.emplace(tcp->host, tcp->port);
        connectThroughRelay();
    }

    // The program's connection goes through the relay.
    void connectThroughRelay() {
        ASSERT_GT(relay_->port(), 0);
        disconnectDb();
        auto where = *testutil::pgCluster(true);
        where.database = db_;
        where.port = std::to_string(relay_->port());
        std::string error;
        ASSERT_TRUE(rt::table::pgsql::connect(where, false, &error)) << error;
        rt::table::pgsql::registerEngine();
    }

    // The launcher's window built for the user, the program entry marked in the tree.
    void logOn() {
        openSession(kUser);
        rt::vars().set("ZDM_ACC", Value(false));
        orbdesk::LogOnValues values{kUser, kPassword, "0"};
        orbdesk::BuildMainWindow(oDlg(), values);
        pump();
        auto tree = rt::gui::findPartAs<rt::gui::TreeView>(window(), orbdesk::kTree);
        ASSERT_TRUE(tree && list());
        auto item = findItem(tree->rootItem(), "Helper");
        ASSERT_NE(item, nullptr);
        tree->setMarkedItem(item);
        pump();
    }
    static std::shared_ptr<rt::gui::ListBox> list() {
        return rt::gui::findPartAs<rt::gui::ListBox>(window(), orbdesk::kShortcutList);
    }
    static constexpr const char* kStored =
        "SELECT count(*) FROM \"USERMENU\" WHERE trim(\"USERID\") = 'TESTER' AND \"_DELETED\" = 0";
    void TearDown() override {
        OrbdeskEngineTest::TearDown();
        relay_.reset();
    }

    // The first value of a statement on the test's database, through a connection of its own.
    std::string sql(const std::string& statement) { return testutil::PgClient(db_).exec(statement); }

    std::optional<AnswerLosingRelay> relay_;
};

INSTANTIATE_TEST_SUITE_P(Server, LostAnswerTest, ::testing::Values(std::string("PGSQL")));

// Add: the server stored the shortcut, its answer was lost. The launcher reads the list again on
// a new connection and shows the shortcut, says nothing was changed nowhere, and goes on: the
// next Add is stored as well, and the launcher does not end.
TEST_P(LostAnswerTest, AShortcutStoredWithoutAnAnswerIsListedAndTheLauncherGoesOn) {
    logOn();
    shown_.clear();
    relay_->armFor(kCode);
    orbdesk::ZA_BTN_ADD(oDlg());
    pump();
    ASSERT_TRUE(relay_->cut()) << "the link was not cut at the write";
    EXPECT_EQ(sql(kStored), "1") << "the server did not make the change";
    EXPECT_FALSE(wasShown(message("WriteErr"))) << ::testing::PrintToString(shown_);
    EXPECT_EQ(list()->lines(), std::vector<std::string>{"  01 - Helper (LOSTANS1)"});
    EXPECT_EQ(rt::vars().get("aUserMenu").items().size(), 1u);

    // The launcher goes on, on a new connection: the next Add is stored.
    EXPECT_TRUE(engine().connected());
    orbdesk::ZA_BTN_ADD(oDlg());
    pump();
    EXPECT_EQ(sql(kStored), "2");
    EXPECT_EQ(list()->count(), 2);
    EXPECT_EQ(shown_, std::vector<std::string>{});
}

// Add, and the server stays out of reach after the lost answer: the user is told that whether the
// shortcut was stored is unknown and what to check, never that nothing was changed; the launcher
// ends as for a database lost.
TEST_P(LostAnswerTest, AShortcutWhoseOutcomeCannotBeCheckedIsSaidToBeUnknown) {
    logOn();
    shown_.clear();
    relay_->armFor(kCode);
    relay_->refuseAfterCut();
    bool ended = false;
    try {
        orbdesk::ZA_BTN_ADD(oDlg());
    } catch (const rt::QuitApp&) {
        ended = true;
    }
    ASSERT_TRUE(relay_->cut()) << "the link was not cut at the write";
    EXPECT_TRUE(ended);
    EXPECT_EQ(shown_, (std::vector<std::string>{message("ShortcutUnknown"), message("DbLost")}));
}

// Change password, the server's answer lost after it stored the new password. While the server
// can be reached again, the form reads the record again and says the password was changed; the
// session goes on with the new one. While it cannot, the user is told that whether it changed is
// unknown and to log on with the new password, then the old one; never that nothing changed.
TEST_P(LostAnswerTest, APasswordChangeWithoutAnAnswerIsCheckedOrSaidToBeUnknown) {
    struct Case {
        const char* what;
        bool reachable;
        const char* said;
        const char* sessionPassword;
    };
    const std::vector<Case> cases = {
        {"the server can be reached again", true, "PwdChanged", "Changed#2027!"},
        {"the server stays out of reach", false, "PwdUnknown", kPassword},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.reachable) relay_->refuseAfterCut();
        ASSERT_TRUE(varnik::CALLMENUMETHOD({Value("LOG-1"), Value(kUser), Value(kPassword), Value("0"),
                                            Value(varnik::kChangePasswordMethod), Value("USRMENU"), Value(), Value(),
                                            Value()}));
        auto area = rt::gui::appWindow()->drawingArea();
        const Value form = rt::gui::toValue(rt::gui::findPart(area, varnik::kPwdFormId));
        ASSERT_FALSE(form.isNil());
        shown_.clear();
        varnik::SETDATAXBP(form, Value(varnik::kPwdOldId), Value(kPassword));
        varnik::SETDATAXBP(form, Value(varnik::kPwdNewId), Value("Changed#2027!"));
        varnik::SETDATAXBP(form, Value(varnik::kPwdAgainId), Value("Changed#2027!"));
        // Only the new password's hash carries this text from the client to the server.
        relay_->armFor("$argon2id$");
        rt::gui::postEvent(rt::gui::kActivate, {}, {}, rt::gui::findPart(area, varnik::kPwdOkId));
        pump();
        ASSERT_TRUE(relay_->cut()) << "the link was not cut at the write";
        EXPECT_EQ(shown_, std::vector<std::string>{message(c.said)});
        EXPECT_EQ(varnik::GETPASSWORD(), c.sessionPassword);
        EXPECT_EQ(rt::gui::findPart(area, varnik::kPwdFormId), nullptr);

        // The server holds the new password either way.
        const std::string stored = rt::text::trim(
            sql("SELECT \"PASSWORD\" FROM \"USERFLM\" WHERE trim(\"USERID\") = '" + std::string(kUser) + "'"));
        EXPECT_EQ(varnik::checkLogOnPassword(stored, "Changed#2027!").outcome, varnik::PasswordCheck::Right);
        if (!c.reachable) break;
        // The next case starts from the old password on a link of its own.
        rt::table::areas().closeAll();
        sql("UPDATE \"USERFLM\" SET \"PASSWORD\" = '" + varnik::storeLogOnPassword(kPassword, kTestHashCost) + "'");
        relay_.emplace(testutil::pgCluster(true)->host, testutil::pgCluster(true)->port);
        connectThroughRelay();
    }
}

}  // namespace
}  // namespace orbtest
