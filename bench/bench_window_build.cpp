// The launcher's window build (from a successful log-on until tree and list are filled) on
// generated menus, against a floor measured in the same run: one ordered read of all menu rows
// plus creating the same number of tree items. Prints the times, the ratios and the peak memory.
//   bench_window_build [sizes...]        (default 1000 10000 50000) on the embedded engine
//   bench_window_build --pg [--secured] [--rtt MS]... [sizes...]
//                                        (default 10000) on the server engine, with the cluster
//                                        of the environment (scripts/pgcluster.sh), through a
//                                        relay of its own on loopback that delays each direction
//                                        by half the round trip time MS (default: 0, 10, 30 and
//                                        100 ms, each in turn); the floor is one ordered SELECT of
//                                        all menu rows through libpq, through the same relay, plus
//                                        the tree items. Prints the round trips of the build.
//                                        With --secured, each size is measured a second time on
//                                        a database moved by orbadm secure (its secureSite), the
//                                        build logged on as the user's own role through the gate.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_menu.h"
#include "client.h"
#include "client_dir.h"
#include "expr/expr.h"
#include "contracts/varnik.h"
#include "gui/gui.h"
#include "orbdesk.h"
#include "pg_cluster.h"
#include "run_program.h"
#include "schema.h"
#include "symbols/session_globals.h"
#include "symbols/symbols.h"
#include "table/connect.h"
#include "table/pgsql/pgsql_engine.h"  // the server engine's round trips
#include "table/table.h"

namespace fs = std::filesystem;
using rt::Value;
using Clock = std::chrono::steady_clock;

namespace {

// A relay on loopback between the engine and the server that holds everything it passes on for
// half the round trip time in each direction, as a wide-area link between a branch office and
// the server would. One thread serves every connection through it.
class DelayRelay {
public:
    // Relays to the server at host and port (a socket folder, or a TCP host).
    DelayRelay(std::string host, std::string port) : host_(std::move(host)), port_(std::move(port)) {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        socklen_t len = sizeof a;
        if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listen_, 16) != 0 || ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("the relay cannot listen on loopback");
        port0_ = ntohs(a.sin_port);
        if (::pipe(wake_) != 0) throw std::runtime_error("the relay cannot make its pipe");
        thread_ = std::thread([this] { serve(); });
    }
    ~DelayRelay() {
        stop_ = true;
        const char c = 0;
        (void)::write(wake_[1], &c, 1);
        thread_.join();
        for (auto& l : links_) {
            ::close(l->a);
            ::close(l->b);
        }
        ::close(listen_);
        ::close(wake_[0]);
        ::close(wake_[1]);
    }
    DelayRelay(const DelayRelay&) = delete;
    DelayRelay& operator=(const DelayRelay&) = delete;

    std::string port() const { return std::to_string(port0_); }
    // The round trip time from now on (each direction holds half of it).
    void setRtt(int ms) { halfUs_ = ms * 500; }

private:
    struct Chunk {
        Clock::time_point due;
        std::string bytes;
    };
    // A client's connection (a) and the relay's own to the server (b), and what each direction
    // holds.
    struct Link {
        int a = -1, b = -1;
        std::deque<Chunk> toB, toA;
        bool closed = false;
    };

    int connectUpstream() const {
        if (!host_.empty() && host_[0] == '/') {
            sockaddr_un u{};
            u.sun_family = AF_UNIX;
            std::snprintf(u.sun_path, sizeof u.sun_path, "%s/.s.PGSQL.%s", host_.c_str(), port_.c_str());
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&u), sizeof u) == 0) return fd;
            if (fd >= 0) ::close(fd);
            return -1;
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(std::atoi(port_.c_str())));
        if (::inet_pton(AF_INET, host_ == "localhost" ? "127.0.0.1" : host_.c_str(), &a.sin_addr) != 1) return -1;
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return fd;
        }
        if (fd >= 0) ::close(fd);
        return -1;
    }

    static void sendAll(int fd, const std::string& bytes) {
        for (size_t off = 0; off < bytes.size();) {
            const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            off += static_cast<size_t>(n);
        }
    }

    void serve() {
        std::vector<pollfd> fds;
        while (!stop_) {
            fds.clear();
            fds.push_back({listen_, POLLIN, 0});
            fds.push_back({wake_[0], POLLIN, 0});
            Clock::time_point next = Clock::now() + std::chrono::seconds(1);
            for (auto& l : links_) {
                fds.push_back({l->a, POLLIN, 0});
                fds.push_back({l->b, POLLIN, 0});
                if (!l->toB.empty()) next = std::min(next, l->toB.front().due);
                if (!l->toA.empty()) next = std::min(next, l->toA.front().due);
            }
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
            ::poll(fds.data(), fds.size(), static_cast<int>(std::max<int64_t>(0, wait)));
            if (fds[0].revents & POLLIN) {
                const int a = ::accept(listen_, nullptr, nullptr);
                if (a >= 0) {
                    const int one = 1;
                    ::setsockopt(a, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    const int b = connectUpstream();
                    if (b < 0) {
                        ::close(a);
                    } else {
                        auto l = std::make_unique<Link>();
                        l->a = a;
                        l->b = b;
                        links_.push_back(std::move(l));
                    }
                }
            }
            const auto due = Clock::now() + std::chrono::microseconds(halfUs_.load());
            char buf[65536];
            // The links polled are the first ones (one may have been accepted since).
            for (size_t i = 0, f = 2; i < links_.size() && f + 1 < fds.size(); ++i, f += 2) {
                Link& l = *links_[i];
                for (int side = 0; side < 2; ++side) {
                    if (!(fds[f + side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                    const ssize_t n = ::recv(side == 0 ? l.a : l.b, buf, sizeof buf, 0);
                    if (n <= 0) {
                        l.closed = true;
                        continue;
                    }
                    (side == 0 ? l.toB : l.toA).push_back({due, std::string(buf, static_cast<size_t>(n))});
                }
            }
            const auto now = Clock::now();
            for (auto& l : links_) {
                while (!l->toB.empty() && l->toB.front().due <= now) {
                    sendAll(l->b, l->toB.front().bytes);
                    l->toB.pop_front();
                }
                while (!l->toA.empty() && l->toA.front().due <= now) {
                    sendAll(l->a, l->toA.front().bytes);
                    l->toA.pop_front();
                }
            }
            for (auto it = links_.begin(); it != links_.end();) {
                if ((*it)->closed && (*it)->toA.empty() && (*it)->toB.empty()) {
                    ::close((*it)->a);
                    ::close((*it)->b);
                    it = links_.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }

    std::string host_, port_;
    int listen_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port0_ = 0;
    std::atomic<int> halfUs_{0};
    std::atomic<bool> stop_{false};
    std::vector<std::unique_ptr<Link>> links_;
    std::thread thread_;
};

constexpr const char* kAdminRole = "orbbench_admin";
constexpr const char* kAdminPassword = "Bench#Admin2026";
constexpr const char* kGatePassword = "Bench#Gate2026";
constexpr const char* kUserPassword = "Bench#User2026";

// The database given to a site administrator's role (made when missing: CREATEROLE, no
// superuser), whom `server` names from now on.
bool makeSiteAdministrator(const testutil::PgTempDatabase& db, rt::table::ServerConnection& server) {
    try {
        testutil::PgClient su(db.connection(true));
        su.exec(std::string("DO $$BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = '") + kAdminRole +
                "') THEN CREATE ROLE " + kAdminRole + " LOGIN CREATEROLE PASSWORD '" + kAdminPassword +
                "'; END IF; END$$");
        su.exec("ALTER DATABASE " + db.name() + " OWNER TO " + kAdminRole);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return false;
    }
    server.user = kAdminRole;
    server.password = kAdminPassword;
    return true;
}

// The site moved by orbadm secure and secure --superuser, with the user BENCH and a password
// for its role (orbadm user passwd).
bool secureSite(rt::table::Engine& engine, const rt::table::ServerConnection& server, const fs::path& dir) {
    try {
        auto users = engine.open("USERFLM", false, 1);
        users->addRecord({{"USERID", Value("BENCH")}, {"LANGUAGE", Value(0)}});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return false;
    }
    rt::table::areas().closeAll();
    const auto cluster = testutil::pgCluster(true);
    struct Step {
        std::vector<std::string> args;
        std::string input;
        bool superuser;
    };
    for (const Step& step :
         {Step{{"secure", "--password-stdin"}, std::string(kGatePassword) + "\n", false},
          Step{{"secure", "--superuser"}, {}, true},
          Step{{"user", "passwd", "BENCH", "--password-stdin"}, std::string(kUserPassword) + "\n", false}}) {
        std::vector<std::string> argv = {ORB_ORBADM,      "--pg-host", server.host,
                                         "--pg-port",     server.port, "--pg-db",
                                         server.database, "--pg-user", step.superuser ? cluster->user : server.user};
        argv.insert(argv.end(), step.args.begin(), step.args.end());
        testutil::ProgramIo io;
        io.input = step.input;
        io.env.emplace_back("PGPASSWORD", step.superuser ? cluster->password : server.password);
        const testutil::ProgramRun r = testutil::runProgram(argv, dir, io);
        if (r.status != 0) {
            std::fprintf(stderr, "orbadm %s failed: %s%s\n", step.args[0].c_str(), r.out.c_str(), r.err.c_str());
            return false;
        }
    }
    return true;
}

double ms(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }

// The generated menu with plain captions, and a program control table of levels for some of
// the programs' parameters.
int fillMenu(rt::table::Engine& engine, int n) {
    const int made = bench::fillMenu(engine, n, [](testutil::MenuRecord& record, const bench::MenuPlace& e) {
        if (!e.node) record.code = "P" + std::to_string(e.key % 1000);
        record.en = (e.node ? "Folder " : "Program ") + std::to_string(e.key);
    });
    auto levels = engine.open("PRGCTLM", false, 1);
    for (int i = 0; i < 1000; i += 7) {
        levels->append();
        levels->put("PROGRAM", Value("P" + std::to_string(i)));
        levels->put("ACCESS", Value(i % 10));
        levels->unlock();
    }
    return made;
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    std::vector<int> sizes, rtts;
    bool onServer = false, secured = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--pg")
            onServer = true;
        else if (std::string(argv[i]) == "--secured")
            secured = true;
        else if (std::string(argv[i]) == "--rtt" && i + 1 < argc)
            rtts.push_back(std::atoi(argv[++i]));
        else
            sizes.push_back(std::atoi(argv[i]));
    }
    if (onServer && !testutil::pgCluster(true)) {
        std::fprintf(stderr, "no PostgreSQL cluster in the environment; run: bash scripts/pgcluster.sh run %s --pg\n",
                     argv[0]);
        return 2;
    }
    if (sizes.empty()) sizes = onServer ? std::vector<int>{10000} : std::vector<int>{1000, 10000, 50000};
    if (rtts.empty()) rtts = onServer ? std::vector<int>{0, 10, 30, 100} : std::vector<int>{0};
    const char* engineName = onServer ? rt::table::kPgsqlEngineName : rt::table::kSqliteEngineName;

    const fs::path dir = testutil::makeClientDir("bench-build", {"Messages.Dat"});
    if (dir.empty()) return 1;
    varnik::init();
    orbdesk::registerRoutines();
    auto window = rt::gui::appWindow();
    window->setFixedSize({1280, 800});
    const Value oDlg = rt::gui::toValue(window);
    std::optional<DelayRelay> relay;
    if (onServer) {
        const auto cluster = testutil::pgCluster(true);
        relay.emplace(cluster->host, cluster->port);
    }

    if (onServer)
        std::printf(
            "engine %s, through a relay on loopback delaying each direction by half the round trip\n%8s %8s "
            "%12s %12s %8s %12s %s\n",
            engineName, "entries", "rtt ms", "build ms", "floor ms", "ratio", "round trips",
            secured ? "  session" : "");
    else
        std::printf("engine %s\n%8s %12s %12s %8s\n", engineName, "entries", "build ms", "floor ms", "ratio");
    std::vector<double> builds;
    std::vector<std::pair<int, bool>> runs;  // the size, and whether on a secured site
    for (int n : sizes) {
        runs.emplace_back(n, false);
        if (secured) runs.emplace_back(n, true);
    }
    for (const auto& [n, moved] : runs) {
        std::optional<testutil::PgTempDatabase> scratch;
        rt::table::EngineSpec spec;
        spec.engine = engineName;
        if (onServer) {
            scratch.emplace("orbbench");
            spec.server = scratch->connection(true);
            // A secured site's tables belong to its administrator's role, which is no superuser.
            if (moved && !makeSiteAdministrator(*scratch, spec.server)) return 1;
        } else {
            spec.file = (dir / ("menu" + std::to_string(n) + ".db")).string();
        }
        std::string error;
        rt::table::Engine* connected = rt::table::connectEngine(spec, true, &error);
        if (!connected) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        // The menu is filled over the direct connection; the builds go through the relay.
        for (const auto& t : orb::schema::systemTables("SYS")) connected->create(t.name, t.fields);
        const int made = fillMenu(*connected, n);
        if (onServer) {
            // The fill wrote each field apart (dead row versions) and left no statistics: measure
            // the steady state a server reaches through autovacuum, not the first minute.
            testutil::PgClient(scratch->connection(true)).exec("VACUUM ANALYZE");
        }
        if (moved && !secureSite(*connected, spec.server, dir)) return 1;
        for (int rtt : rtts) {
            std::optional<testutil::PgClient> plain;
            std::string floorSelect;
            if (onServer) {
                rt::table::disconnectEngine(engineName);
                relay->setRtt(rtt);
                spec.server.host = "127.0.0.1";
                spec.server.port = relay->port();
                rt::table::EngineSpec desk = spec;
                if (moved) {
                    desk.server.user = "orbgate";
                    desk.server.password = kGatePassword;
                }
                if (!rt::table::connectEngine(desk, false, &error)) {
                    std::fprintf(stderr, "%s\n", error.c_str());
                    return 1;
                }
                plain.emplace(spec.server);
            }
            auto& v = rt::vars();
            v.set(rt::session::kEngineName, Value(engineName));
            v.set(rt::session::kAppMode, Value("SYS"));
            v.set(rt::session::kUser, Value("BENCH"));
            v.set(rt::session::kLanguage, Value(0));
            v.set(rt::session::kSystemTitle, Value("Bench"));
            if (!orbdesk::OpenTableSet()) return 1;
            if (moved) {
                // The log-on as the user's own role; the gate's connection goes.
                rt::table::Engine::LogOn who{"BENCH", kUserPassword, "bench", "bench"};
                const auto r = rt::table::findEngine(engineName)->logOn(who);
                if (r.outcome != rt::table::Engine::LogOnResult::Outcome::Accepted) {
                    std::fprintf(stderr, "the log-on as BENCH failed: %s\n", r.error.c_str());
                    return 1;
                }
            }

            if (onServer) {
                // The floor's SELECT orders by the key of the menu's index, as the launcher built it.
                rt::table::areas().select("APPMENU");
                rt::table::Table& menu = rt::table::areas().table();
                PGresult* k =
                    plain->query("SELECT \"KEYEXPR\" FROM \"_INDEXES\" WHERE \"TNAME\"='SYSMENU' AND \"NAME\"='" +
                                 menu.orderName() + "'");
                std::vector<rt::expr::FieldInfo> fields;
                for (const auto& f : menu.structure())
                    fields.push_back({f.name, static_cast<char>(f.type), f.width, f.decimals});
                const std::string keySql = rt::expr::translateKey(rt::expr::Expression::parse(PQgetvalue(k, 0, 0)),
                                                                  rt::expr::Dialect::PostgreSQL, fields)
                                               .sql;
                PQclear(k);
                floorSelect = "SELECT * FROM \"SYSMENU\" WHERE \"_DELETED\"=0 ORDER BY " + keySql + ", \"_RECNO\"";
            }

            double build = 1e300, floor = 1e300;
            uint64_t trips = 0;
            for (int r = 0; r < 3; ++r) {
                window->clear();
                v.set("ZDM_ACC", Value(false));
                orbdesk::LogOnValues values{"bench", "x", "0"};
                const uint64_t trips0 = rt::table::pgsql::roundTrips();
                const auto t0 = Clock::now();
                orbdesk::BuildMainWindow(oDlg, values);
                build = std::min(build, ms(t0));
                trips = rt::table::pgsql::roundTrips() - trips0;

                window->clear();
                const auto t1 = Clock::now();
                auto tree = rt::gui::TreeView::create(window, 201, {15, 15, 600, 700});
                if (onServer) {
                    PGresult* rows = plain->query(floorSelect);
                    const int lang0 = PQfnumber(rows, "\"LANG0\""), recno = PQfnumber(rows, "\"_RECNO\"");
                    for (int i = 0; i < PQntuples(rows); ++i)
                        tree->addItem(nullptr, rt::text::trim(PQgetvalue(rows, i, lang0)), {104, 104, 104},
                                      Value(Value(std::atof(PQgetvalue(rows, i, recno))).toText()));
                    PQclear(rows);
                } else {
                    rt::table::areas().select("APPMENU");
                    rt::table::Table& menu = rt::table::areas().table();
                    for (menu.goTop(); !menu.eof(); menu.skip(1))
                        tree->addItem(nullptr, rt::text::trim(menu.get("LANG0").text()), {104, 104, 104},
                                      Value(Value(static_cast<double>(menu.recno())).toText()));
                }
                floor = std::min(floor, ms(t1));
            }
            if (rtt == rtts.front() && !moved) builds.push_back(build);
            if (onServer)
                std::printf("%8d %8d %12.1f %12.1f %8.2f %12llu %s\n", made, rtt, build, floor, build / floor,
                            static_cast<unsigned long long>(trips),
                            !secured ? ""
                            : moved  ? "  the user's role"
                                     : "  the clients' role");
            else
                std::printf("%8d %12.1f %12.1f %8.2f\n", made, build, floor, build / floor);
            std::fflush(stdout);
            window->clear();
            rt::table::areas().closeAll();
        }
        if (onServer) rt::table::disconnectEngine(engineName);
    }
    if (builds.size() >= 2) std::printf("last / previous size: %.2f\n", builds.back() / builds[builds.size() - 2]);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory (ru_maxrss): %.1f MB\n", usage.ru_maxrss / 1024.0);
    rt::table::disconnectEngine(rt::table::kSqliteEngineName);
    fs::remove_all(dir);
    return 0;
}
