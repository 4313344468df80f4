// The server engine's dialect on PostgreSQL, through libpq: the connection and its bounded waits,
// statements, advisory record locks. The table core (table/sql_core.h) does the rest.
//
// Storage: each table is an SQL table with "_RECNO" (an identity column: record numbers in order
// of appending, never reused), "_DELETED" (the delete mark, 0 or 1) and one column per field:
// character and memo as text (character padded to its width), numeric as double precision,
// logical as smallint 0/1, date as text "YYYYMMDD" (eight blanks when empty). The catalogue tables
// "_TABLES", "_FIELDS" and "_INDEXES" hold the structures, the key expressions and the definition
// of each SQL index as the server reported it when it was built. An index is an expression index
// over the translated key (text keys under COLLATE "C", so keys order by bytes) and the record
// number, so that reading on from a row is one index range.
//
// Every statement that carries a value binds it as a parameter; statements are prepared once per
// connection and text. Table, field and index names are checked before they are put into SQL, and
// key expressions reach SQL only through the key translator.
//
// Locks: a record lock is a session advisory lock on (table number << 40) + record number; an
// open holds the lock on (table number << 40) shared, or exclusively for an exclusive open. The
// server drops them when the client's connection ends, also when the client dies. Work areas of
// one process share the connection, so the engine keeps its own book of which work area holds
// what, and two work areas exclude each other as two clients do.
#include "table/pgsql/pgsql_engine.h"
#include "table/pgsql/scram.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "table/sql_core.h"
#include "value/quit.h"

namespace rt::table::pgsql {
namespace {

std::atomic<int> gReadAheadMs{50};
std::atomic<uint64_t> gRoundTrips{0};

constexpr size_t kMaxIdentifier = 63;  // PostgreSQL's identifier length in bytes

// TCP keep-alives of an idle connection: a host that is gone is noticed after about a minute.
constexpr int kKeepAliveIdleSeconds = 30;
constexpr int kKeepAliveIntervalSeconds = 10;
constexpr int kKeepAliveCount = 3;
// How long a wait on the server goes on once SIGTERM or SIGINT has come.
constexpr int kQuitGraceMs = 1000;

std::string quoteIdent(const std::string& checkedName) { return sql::Session::quote(checkedName); }

// One line of a (possibly multi-line) libpq message, with a password never in it.
std::string cleanMessage(std::string m, const std::string& password) {
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
    for (size_t p; (p = m.find("\n")) != std::string::npos;) m.replace(p, 1, "; ");
    for (size_t p; (p = m.find('\t')) != std::string::npos;) m.erase(p, 1);
    if (!password.empty())
        for (size_t p; (p = m.find(password)) != std::string::npos;) m.replace(p, password.size(), "***");
    return m;
}

// A connection that failed while its encrypted link was being set up (table/connect.h,
// ConnectFailure::SecureLink).
class SecureLinkError : public Error {
public:
    using Error::Error;
};

// A connection the server refused in its authentication step after it had asked for the
// password: a wrong password (or a role that may not log on now), told from a server that cannot
// be reached by libpq's state, whatever language the server's message is in.
class PasswordRefused : public Error {
public:
    using Error::Error;
};

// What a connection runs first, in the one round trip it makes after connecting.
enum class Opening {
    Gate,  // the statement setting, and whether the database keeps a login role per user
    User   // the statement setting, and the end of the log-on (orb_logon_done) with the user id
};

// A log-on's values kept for a connection made again; wiped when they go.
struct Credentials {
    std::string login, password, account, host;
    Credentials() = default;
    Credentials(const Credentials&) = default;
    Credentials& operator=(const Credentials& o) {
        if (this != &o) {
            rt::wipe(password);
            login = o.login;
            password = o.password;
            account = o.account;
            host = o.host;
        }
        return *this;
    }
    ~Credentials() { rt::wipe(password); }
    bool empty() const { return login.empty(); }
};

class Result {
public:
    explicit Result(PGresult* r = nullptr) : r_(r) {}
    ~Result() { PQclear(r_); }
    Result(Result&& o) noexcept : r_(o.r_) { o.r_ = nullptr; }
    Result& operator=(Result&& o) noexcept {
        std::swap(r_, o.r_);
        return *this;
    }
    int rows() const { return PQntuples(r_); }
    bool null(int row, int col) const { return PQgetisnull(r_, row, col) != 0; }
    std::string text(int row, int col) const {
        return std::string(PQgetvalue(r_, row, col), static_cast<size_t>(PQgetlength(r_, row, col)));
    }
    int64_t integer(int row, int col) const { return std::strtoll(PQgetvalue(r_, row, col), nullptr, 10); }
    double real(int row, int col) const { return std::strtod(PQgetvalue(r_, row, col), nullptr); }
    bool truth(int row, int col) const { return PQgetvalue(r_, row, col)[0] == 't'; }
    PGresult* get() const { return r_; }

private:
    PGresult* r_;
};

using Params = std::vector<std::string>;

// A value as a bound parameter in its stored form.
std::string paramOf(const Value& v) {
    switch (v.type()) {
        case Value::Type::Text: return v.text();
        case Value::Type::Number: {
            const double d = v.number();
            char buf[64];
            if (d == std::trunc(d) && std::fabs(d) < 9e15)
                std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(d));
            else
                std::snprintf(buf, sizeof buf, "%.17g", d);
            return buf;
        }
        case Value::Type::Logical: return v.logical() ? "1" : "0";
        case Value::Type::Date: return v.date().dtos();
        default: throw Error("a value of type " + std::string(1, v.typeLetter()) + " cannot be stored");
    }
}

// The connection of this process to the database, shared by every table it opens, and the book
// of the locks its work areas hold.
//
// No wait on the server is without a bound: the connection is made and every statement is sent
// and answered without blocking, with poll() on the socket and a deadline (connect: the
// connection's connectTimeoutSeconds, each statement: resultTimeoutSeconds). A server that does
// not answer in time (stopped, or its host gone) costs the connection: it is dropped, the
// statement fails and the engine is no longer connected. The same poll() watches the quit
// signal's pipe: SIGTERM or SIGINT lets a wait go on for at most kQuitGraceMs more and then
// abandons it through rt::QuitApp. TCP keep-alives and a user time-out let the kernel notice a
// vanished host while the client is idle.
class Db final : public sql::Session {
public:
    explicit Db(const Connection& where) : resultTimeoutMs_(1000 * std::max(1, where.resultTimeoutSeconds)) {
        std::string host = where.host, port = where.port;
        // "host:port" (a socket folder too; an IPv6 address has more than one colon).
        if (const size_t colon = host.find(':');
            port.empty() && colon != std::string::npos && std::count(host.begin(), host.end(), ':') == 1 &&
            colon + 1 < host.size() && host.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
            port = host.substr(colon + 1);
            host.resize(colon);
        }
        where_ = "database " + (where.database.empty() ? std::string("(default)") : where.database) + " on " +
                 (host.empty() ? std::string("the local server") : host) + (port.empty() ? "" : ":" + port);
        connectSeconds_ = std::max(1, where.connectTimeoutSeconds);
        const int connectSeconds = connectSeconds_;
        std::vector<const char*> keys, values;
        std::deque<std::string> texts;  // the values' storage: libpq reads them after add() returned
        auto add = [&](const char* k, std::string v) {
            if (v.empty()) return;
            keys.push_back(k);
            values.push_back(texts.emplace_back(std::move(v)).c_str());
        };
        const std::string timeout = std::to_string(connectSeconds);
        const std::string userTimeout = std::to_string(resultTimeoutMs_);
        add("host", host);
        add("port", port);
        add("dbname", where.database);
        add("user", where.user);
        add("password", where.password);
        add("sslmode", where.tlsMode);
        add("sslrootcert", where.tlsRootCert);
        add("channel_binding", where.channelBinding);
        add("connect_timeout", timeout);
        add("keepalives", "1");
        add("keepalives_idle", std::to_string(kKeepAliveIdleSeconds));
        add("keepalives_interval", std::to_string(kKeepAliveIntervalSeconds));
        add("keepalives_count", std::to_string(kKeepAliveCount));
        add("tcp_user_timeout", userTimeout);
        add("application_name", std::string("orbdesk"));
        add("client_encoding", std::string("UTF8"));
        keys.push_back(nullptr);
        values.push_back(nullptr);
        open(keys, values, texts, where.password);
    }

    // Another connection with the options of a connection made before (secondOptions), for
    // another thread.
    Db(const std::vector<std::pair<std::string, std::string>>& options, std::string where, int connectSeconds,
       int resultTimeoutMs)
        : resultTimeoutMs_(resultTimeoutMs), connectSeconds_(connectSeconds), where_(std::move(where)) {
        openWith(options);
    }
    ~Db() override {
        PQfinish(conn_);
        for (auto& [k, v] : options_) rt::wipe(v);
    }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    // The options this connection was made with (the password among them), for another
    // connection like it.
    std::vector<std::pair<std::string, std::string>> secondOptions() const {
        std::vector<std::pair<std::string, std::string>> options;
        if (!conn_) return options;
        PQconninfoOption* info = PQconninfo(conn_);
        for (PQconninfoOption* o = info; o && o->keyword; ++o)
            if (o->val && *o->val) options.emplace_back(o->keyword, o->val);
        if (info) {
            for (PQconninfoOption* o = info; o->keyword; ++o)
                if (o->val) std::memset(o->val, 0, std::strlen(o->val));
            PQconninfoFree(info);
        }
        return options;
    }
    int connectSeconds() const { return connectSeconds_; }
    int resultTimeoutMs() const { return resultTimeoutMs_; }

private:
    // Connects with the options of a connection made before (secondOptions).
    void openWith(const std::vector<std::pair<std::string, std::string>>& options, Opening how = Opening::Gate) {
        std::vector<const char*> keys, values;
        std::deque<std::string> texts;
        std::string password;
        for (const auto& [k, v] : options) {
            keys.push_back(k.c_str());
            values.push_back(texts.emplace_back(v).c_str());
            if (k == "password") password = v;
        }
        keys.push_back(nullptr);
        values.push_back(nullptr);
        try {
            open(keys, values, texts, password, how);
        } catch (...) {
            rt::wipe(password);
            throw;
        }
        rt::wipe(password);
    }

    // Connects with the options (keys and values end with nullptr) under the connect time-out;
    // the option texts are wiped once libpq has copied them.
    // Over the complexity bound: left for the split of the server engine by concern (connection, dialect, lock book).
    // NOLINTNEXTLINE(readability-function-cognitive-complexity)
    void open(const std::vector<const char*>& keys, const std::vector<const char*>& values,
              std::deque<std::string>& texts, const std::string& password, Opening how = Opening::Gate) {
        const int connectSeconds = connectSeconds_;
        // expand_dbname 0: a database name is a name, never a connection string.
        conn_ = PQconnectStartParams(keys.data(), values.data(), 0);
        // libpq has copied the values: the copy of the password here is not needed any more.
        for (std::string& t : texts) rt::wipe(t);
        ++gRoundTrips;
        // The state the connection was in when it failed: a failure while the link's TLS was set
        // up (the server's certificate refused, or no TLS offered) is told apart by it, whatever
        // language the client library's message is in.
        ConnStatusType before = CONNECTION_STARTED;
        auto fail = [&](const std::string& msg) {
            // The password was asked for and the connection failed while the server was still
            // answering the log-on (the authentication step): the server refused it.
            const bool refused =
                conn_ && PQconnectionUsedPassword(conn_) == 1 && before == CONNECTION_AWAITING_RESPONSE;
            PQfinish(conn_);
            conn_ = nullptr;
            if (before == CONNECTION_SSL_STARTUP) throw SecureLinkError("cannot connect to the " + where_ + ": " + msg);
            if (refused) throw PasswordRefused("cannot connect to the " + where_ + ": " + msg);
            throw Error("cannot connect to the " + where_ + ": " + msg);
        };
        if (!conn_) fail("out of memory");
        Deadline deadline(connectSeconds * 1000);
        for (PostgresPollingStatusType st = PGRES_POLLING_WRITING; st != PGRES_POLLING_OK;) {
            if (st == PGRES_POLLING_FAILED || PQstatus(conn_) == CONNECTION_BAD)
                fail(cleanMessage(PQerrorMessage(conn_), password));
            const Wait w = waitSocket(st == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline);
            if (w == Wait::Quit) {
                PQfinish(conn_);
                conn_ = nullptr;
                throw QuitApp(0);
            }
            if (w == Wait::TimedOut) {
                before = CONNECTION_STARTED;  // no answer: not a refusal
                fail("no answer within " + std::to_string(connectSeconds) + " s");
            }
            before = PQstatus(conn_);
            st = PQconnectPoll(conn_);
        }
        backend_ = PQbackendPID(conn_);
        // Sending never blocks either: what the socket does not take now is flushed under the
        // statement's deadline.
        PQsetnonblocking(conn_, 1);
        // Notices (IF NOT EXISTS and the like) are not for the user's terminal.
        PQsetNoticeProcessor(
            conn_, [](void*, const char*) {}, nullptr);
        // The engine's statements are prepared once and run many times with values that do not
        // change their best plan (an index range with a fixed row limit): planning them afresh
        // for every run cost more than running them. In the same round trip: on the gate's
        // connection, whether the database keeps a login role per user (orbadm secure made its
        // log-on function) and this connection is a desk's (its role is not, and is no member
        // of, the function's owner, the administrator's role; a superuser is a member of every
        // role); on the user's, the end of the log-on, which gives the user id.
        try {
            if (how == Opening::Gate) {
                Result r =
                    run("SELECT set_config('plan_cache_mode', 'force_generic_plan', false), "
                        "coalesce((SELECT NOT pg_has_role(p.proowner, 'MEMBER') FROM pg_proc p WHERE p.oid = "
                        "to_regprocedure('orb_logon_begin(text,text,text)')), false)");
                perUserRoles_ = r.rows() == 1 && r.truth(0, 1);
            } else {
                Result r = run("SELECT set_config('plan_cache_mode', 'force_generic_plan', false), orb_logon_done()");
                loggedOnAs_ = r.rows() == 1 && !r.null(0, 1) ? r.text(0, 1) : std::string();
                if (loggedOnAs_.empty()) throw Error("the server gave no user for the log-on");
            }
        } catch (...) {
            PQfinish(conn_);
            conn_ = nullptr;
            prepared_.clear();
            throw;
        }
        // The options again, for a connection made anew after this one is lost (reconnect).
        if (options_.empty()) options_ = secondOptions();
    }

public:
    const std::string& where() const { return where_; }

    // Whether the server still holds the connection. Reads what the server sent meanwhile
    // without waiting, so a connection the server ended (shut down, or the session terminated)
    // is seen as gone before the next statement fails on it.
    bool alive() const {
        if (conn_ && PQstatus(conn_) == CONNECTION_OK && PQconsumeInput(conn_) == 1 && PQstatus(conn_) == CONNECTION_OK)
            return true;
        noteLost();
        return false;
    }

    // Connects again after the connection was lost, with the options it was made with, and takes
    // again the open locks of every open table and the record locks in the book, so that the
    // tables go on as they were (Engine::reconnect says when it is refused).
    Engine::Reconnect reconnect(const Engine::KeptLock& kept, std::string* error) {
        using R = Engine::Reconnect;
        auto fail = [&](R r, const std::string& why) {
            if (error) *error = "the connection to the " + where_ + " " + why;
            return r;
        };
        if (alive()) return fail(R::Never, "is not lost");
        if (loss_.writeUnanswered)
            return fail(R::Never, "was lost while a change was under way: whether it was made is unknown");
        for (const int64_t key : loss_.locks) {
            const auto holder = lockTables.find(key);
            if (!kept || holder == lockTables.end() || !kept(*holder->second, key & kRecnoMask))
                return fail(R::Never, "was lost while record " + std::to_string(key & kRecnoMask) + " of " +
                                          tableName(key >> 40) + " was locked");
        }
        if (options_.empty()) return fail(R::Never, "cannot be made again");
        PQfinish(conn_);
        conn_ = nullptr;
        prepared_.clear();
        writing_ = false;
        try {
            openWith(options_);
            // After a log-on the connection goes on as the user: the gate's connection again, the
            // log-on with the values kept (a try like any other), the user's connection.
            if (!credentials_.empty()) {
                const Engine::LogOnResult again = logOnSteps(credentials_);
                if (again.outcome != Engine::LogOnResult::Outcome::Accepted) {
                    dropLink();
                    lost_ = again.outcome == Engine::LogOnResult::Outcome::Locked
                                ? "the user is locked out for " + std::to_string(again.lockedSeconds) + " s"
                                : "the server refused the user's log-on";
                    return fail(again.outcome == Engine::LogOnResult::Outcome::Refused ? R::Never : R::NotNow,
                                "was made again, but " + lost_);
                }
            }
            if (loss_.unknownTaken) endOldBackend(loss_.backend);
            // Every lock this process held went with the old connection.
            const std::string taken = takeLocksAgain();
            if (!taken.empty()) {
                dropLink();
                lost_ = taken;
                return fail(R::NotNow, "was made again, but " + taken);
            }
        } catch (const Error& e) {
            // A connection made but not taken up as before (the log-on or a lock failed on the
            // way) is not the session's: the next call starts afresh.
            if (conn_) {
                dropLink();
                lost_ = e.what();
            }
            if (error) *error = e.what();
            return R::NotNow;
        }
        loss_ = Loss();
        return R::Done;
    }

    // ---- a database with a login role per user ----

    // Whether the database keeps a login role per user (learned when the connection was made).
    bool perUserRoles() const { return perUserRoles_; }

    // The table cursors on this connection, read again when the connection changes its role.
    std::set<BlockCursor*> cursors;

    // Engine::logOn on this connection: the present one is the gate's (or, after a log-on, a
    // user's: a gate's connection is made first). Accepted: the connection is the user's, the
    // one before closed, the open locks and record locks of the book taken on the new one, and
    // every table reads afresh (what it holds was read with the rights of the one before).
    Engine::LogOnResult logOn(const Engine::LogOn& who) {
        using O = Engine::LogOnResult::Outcome;
        Engine::LogOnResult result;
        if (!perUserRoles_) {
            result.error = "the " + where_ + " keeps no login role per user";
            return result;
        }
        if (!alive()) {
            result.error = "the connection to the " + where_ + " was lost: " + lost_;
            return result;
        }
        // An open lock taken with a catalogue read for an open that went no further is the gate's.
        try {
            releaseEarlyOpen();
        } catch (const Error&) {
            // The gate's connection goes, and the lock with it.
        }
        Credentials values;
        values.login = who.login;
        values.password = who.password;
        values.account = who.account;
        values.host = who.host;
        // After a log-on the present connection is a user's, which may not start another: the
        // log-on runs on a gate's connection of its own, the present one kept until it succeeds.
        std::optional<Link> userBefore;
        try {
            if (!credentials_.empty()) {
                userBefore = takeLink();
                openWith(options_);
            }
            result = logOnSteps(values, /*releaseBefore=*/!userBefore);
        } catch (const Error& e) {
            result = Engine::LogOnResult();
            result.error = cleanMessage(e.what(), who.password);
        }
        if (userBefore) {
            if (result.outcome == O::Accepted) {
                releaseExclusiveLocks(*userBefore);
                PQfinish(userBefore->conn);
            } else {
                if (conn_) PQfinish(conn_);
                putLink(std::move(*userBefore));
            }
        }
        if (result.outcome != O::Accepted) return result;
        credentials_ = values;
        try {
            const std::string taken = takeLocksAgain();
            if (!taken.empty()) {
                dropLink();
                lost_ = taken;
                result = Engine::LogOnResult();
                result.error = "the log-on was made, but " + taken;
                return result;
            }
        } catch (const Error& e) {
            result = Engine::LogOnResult();
            result.error = e.what();
            return result;
        }
        wrote();
        for (BlockCursor* c : cursors) c->readAgain();
        return result;
    }

    // The log-on's values kept, and the gate's options (for another connection like this one).
    const Credentials& credentials() const { return credentials_; }
    const std::vector<std::pair<std::string, std::string>>& gateOptions() const { return options_; }

    // The log-on of a connection made like one that has logged on (the present connection is the
    // gate's); the values are kept for its reconnects.
    Engine::LogOnResult logOnAgain(const Credentials& values) {
        Engine::LogOnResult r = logOnSteps(values);
        if (r.outcome == Engine::LogOnResult::Outcome::Accepted) credentials_ = values;
        return r;
    }

    // Engine::keepPassword.
    void keepPassword(const std::string& password) {
        if (!credentials_.empty()) {
            rt::wipe(credentials_.password);
            credentials_.password = password;
        }
    }

    // Engine::changeOwnPassword: a log-on of its own with the old password on a connection of its
    // own (the server checks the password there, and counts the try), then the new password's
    // verifier, made here, set through orb_set_password. Neither password goes into a statement.
    Engine::LogOnResult changeOwnPassword(const std::string& oldPassword, const std::string& newPassword) {
        using O = Engine::LogOnResult::Outcome;
        Engine::LogOnResult result;
        if (!perUserRoles_ || credentials_.empty()) {
            result.error = "the session has not logged on as a user of the " + where_;
            return result;
        }
        try {
            Db check(options_, where_, connectSeconds_, resultTimeoutMs_);
            // The user's own role, also in a session an issued credential opened: the old password
            // is the user's, and so is the role whose password changes.
            Credentials values = credentials_;
            const bool credentialSession =
                !loggedOnAs_.empty() && rt::text::upper(rt::text::trim(values.login)) != rt::text::upper(loggedOnAs_);
            if (credentialSession) values.login = loggedOnAs_;
            values.password = oldPassword;
            std::string role;
            result = check.logOnSteps(values, false, &role);
            if (result.outcome != O::Accepted) return result;
            std::string text = scramVerifier(newPassword);
            if (text.empty()) {
                // A password outside ASCII: the client library prepares it as the server does.
                char* verifier = PQencryptPasswordConn(check.conn_, newPassword.c_str(), role.c_str(), "scram-sha-256");
                if (!verifier)
                    throw Error("no verifier could be made for the new password: " +
                                cleanMessage(PQerrorMessage(check.conn_), newPassword));
                text = verifier;
                std::memset(verifier, 0, text.size());
                PQfreemem(verifier);
            }
            try {
                check.run("SELECT orb_set_password($1)", {text});
            } catch (...) {
                rt::wipe(text);
                throw;
            }
            rt::wipe(text);
            if (!credentialSession) keepPassword(newPassword);
            return result;
        } catch (const Error& e) {
            result = Engine::LogOnResult();
            result.error = cleanMessage(cleanMessage(e.what(), oldPassword), newPassword);
            return result;
        }
    }

private:
    // What was going on when the connection was found lost (noteLost): whether a write had been
    // sent without its answer, and the keys of the record locks held.
    struct Loss {
        bool noted = false;
        bool writeUnanswered = false;
        bool unknownTaken = false;  // the caller took the unanswered write (takeUnknownWrite)
        int backend = 0;            // the server process of the connection lost
        std::vector<int64_t> locks;
    };

    // A connection with what belongs to it, set aside while another one is tried.
    struct Link {
        PGconn* conn = nullptr;
        std::map<std::string, std::string> prepared;
        int backend = 0;
        Loss loss;
    };
    Link takeLink() {
        Link l{conn_, std::move(prepared_), backend_, loss_};
        conn_ = nullptr;
        prepared_.clear();
        return l;
    }
    void putLink(Link l) {
        conn_ = l.conn;
        prepared_ = std::move(l.prepared);
        backend_ = l.backend;
        loss_ = l.loss;
    }
    void dropLink() {
        PQfinish(conn_);
        conn_ = nullptr;
        prepared_.clear();
    }

    // The server's answer to the start of a log-on (orb_logon_begin).
    struct Begun {
        std::string role;        // the role to connect as
        long lockedSeconds = 0;  // > 0: locked, no window opened
        double waitSeconds = 0;  // the slow-down when this try fails
        long lockIfFails = 0;    // the lock that begins when this try fails (0: none)
    };
    Begun beginLogOn(const Credentials& who) {
        Result r = run("SELECT role, locked_seconds, wait_seconds, lock_if_fails FROM orb_logon_begin($1, $2, $3)",
                       {who.login, who.account, who.host});
        if (r.rows() != 1 || r.null(0, 0)) throw Error("the server did not begin the log-on");
        Begun b;
        b.role = r.text(0, 0);
        b.lockedSeconds = r.null(0, 1) ? 0 : static_cast<long>(r.integer(0, 1));
        b.waitSeconds = r.null(0, 2) ? 0 : r.real(0, 2);
        b.lockIfFails = r.null(0, 3) ? 0 : static_cast<long>(r.integer(0, 3));
        return b;
    }

    // The log-on from the present connection, the gate's: begin there; unless locked, a
    // connection with the same options as the role begin names and the password, where the
    // log-on ends (orb_logon_done). Accepted: that connection is the present one, the gate's is
    // closed (with releaseBefore, its exclusive locks given back first, so that the new
    // connection can take them). Else the gate's stays. Throws rt::Error when the server cannot
    // be reached or does not answer as it should.
    Engine::LogOnResult logOnSteps(const Credentials& who, bool releaseBefore = false, std::string* role = nullptr) {
        using O = Engine::LogOnResult::Outcome;
        Engine::LogOnResult result;
        const Begun begun = beginLogOn(who);
        if (begun.lockedSeconds > 0) {
            result.outcome = O::Locked;
            result.lockedSeconds = begun.lockedSeconds;
            return result;
        }
        // No password is no password: the client library would look for one of the desk's own
        // (PGPASSWORD, ~/.pgpass) instead. The try counts as the failure it is.
        if (who.password.empty()) {
            result.outcome = begun.lockIfFails > 0 ? O::Locked : O::Refused;
            result.lockedSeconds = begun.lockIfFails;
            result.waitSeconds = begun.lockIfFails > 0 ? 0 : begun.waitSeconds;
            return result;
        }
        struct Options {
            std::vector<std::pair<std::string, std::string>> list;
            ~Options() {
                for (auto& [k, v] : list) rt::wipe(v);
            }
        } options;
        for (const auto& [k, v] : options_)
            if (k != "user" && k != "password") options.list.emplace_back(k, v);
        options.list.emplace_back("user", begun.role);
        options.list.emplace_back("password", who.password);
        Link gate = takeLink();
        try {
            openWith(options.list, Opening::User);
        } catch (const PasswordRefused&) {
            putLink(std::move(gate));
            // The failure that begins a lock is said as the lock.
            if (begun.lockIfFails > 0) {
                result.outcome = O::Locked;
                result.lockedSeconds = begun.lockIfFails;
            } else {
                result.outcome = O::Refused;
                result.waitSeconds = begun.waitSeconds;
            }
            return result;
        } catch (...) {
            putLink(std::move(gate));
            throw;
        }
        if (releaseBefore) releaseExclusiveLocks(gate);
        PQfinish(gate.conn);
        if (role) *role = begun.role;
        result.outcome = O::Accepted;
        result.userId = loggedOnAs_;
        return result;
    }

    // Gives back, on a connection set aside that is about to be closed, the locks of the book
    // that another connection could not take while it holds them: record locks and exclusive
    // opens (shared opens do not conflict). Nothing is sent when there are none.
    void releaseExclusiveLocks(Link& other) {
        std::vector<int64_t> keys;
        for (const auto& [key, owner] : recordLocks) keys.push_back(key);
        for (const auto& [tableId, o] : opens)
            if (o.exclusive) keys.push_back(tableId << 40);
        if (keys.empty()) return;
        Link present = takeLink();
        putLink(std::move(other));
        try {
            advisoryUnlock(keys, false);
        } catch (const Error&) {
            // The connection goes all the same, and its locks with it.
        }
        other = takeLink();
        putLink(std::move(present));
    }

    // Takes on the present connection every open lock and record lock of the book; what another
    // client holds meanwhile, said (empty when all were had).
    std::string takeLocksAgain() {
        std::string taken;
        for (const auto& [tableId, o] : opens)
            if ((o.exclusive || o.shared > 0) && !tryAdvisoryLock(tableId << 40, !o.exclusive))
                taken = tableName(tableId) + " is opened exclusively by another client";
        for (const auto& [key, owner] : recordLocks)
            if (!tryAdvisoryLock(key, false))
                taken = "record " + std::to_string(key & kRecnoMask) + " of " + tableName(key >> 40) +
                        " is locked by another client";
        return taken;
    }

public:
    // Engine::takeUnknownWrite for this connection.
    bool takeUnknownWrite() {
        if (conn_ && PQstatus(conn_) == CONNECTION_OK) return false;
        if (!loss_.noted || !loss_.writeUnanswered) return false;
        loss_.writeUnanswered = false;
        loss_.unknownTaken = true;
        std::erase_if(loss_.locks, [this](int64_t key) { return !recordLocks.count(key); });
        return true;
    }

    // After a loss with a write unanswered: the server process of the old connection may not have
    // noticed the loss yet (a broken link, an answer not come in time while the write waits on a
    // lock) and could still make the write after the caller has read again, and it still holds
    // the old connection's locks. It is ended, and waited for (up to 5 s), before the locks are
    // taken again, so that what the caller reads on the new connection is what stays. A process
    // already gone, or one of another role, is left alone.
    void endOldBackend(int pid) {
        if (pid <= 0) return;
        try {
            run("SELECT pg_terminate_backend(pid, 5000) FROM pg_stat_activity WHERE pid = $1::integer AND "
                "usename = current_user",
                {std::to_string(pid)});
        } catch (const Error&) {
            // Not allowed here: the caller reads what the server holds now all the same.
        }
    }

    // Runs a statement with bound parameters; prepared once per text on this connection. A text
    // new on the connection is prepared and run in the same round trip.
    Result run(const std::string& sql, const Params& params = {}) {
        auto it = prepared_.find(sql);
        if (it == prepared_.end()) {
            std::vector<Result> r = runBatch({Statement{sql, params}});
            check(r[0]);
            return std::move(r[0]);
        }
        std::vector<const char*> values;
        values.reserve(params.size());
        for (const std::string& p : params) {
            if (p.find('\0') != std::string::npos) throw Error("a text with a NUL character cannot be stored");
            values.push_back(p.c_str());
        }
        ++gRoundTrips;
        requireConnection();
        writing_ = changes(sql);
        Result r = answer(PQsendQueryPrepared(conn_, it->second.c_str(), static_cast<int>(values.size()), values.data(),
                                              nullptr, nullptr, 0));
        check(r);
        return r;
    }

    // One statement of a batch.
    struct Statement {
        std::string sql;
        Params params;
    };

    // Runs statements in one round trip (libpq's pipeline): in order, each in a transaction of
    // its own as when sent one by one, each prepared first when its text is new on the
    // connection. A failed statement does not keep the later ones from running; its result is
    // the failure (check() throws it), so the caller decides what a failure means.
    // Over the complexity bound: left for the split of the server engine by concern (connection, dialect, lock book).
    // NOLINTNEXTLINE(readability-function-cognitive-complexity)
    std::vector<Result> runBatch(const std::vector<Statement>& batch) {
        for (const Statement& s : batch)
            for (const std::string& p : s.params)
                if (p.find('\0') != std::string::npos) throw Error("a text with a NUL character cannot be stored");
        ++gRoundTrips;
        requireConnection();
        std::vector<Result> results(batch.size());
        if (batch.empty()) return results;
        if (!PQenterPipelineMode(conn_)) {
            for (Result& r : results) r = Result();
            return results;
        }
        writing_ = std::any_of(batch.begin(), batch.end(), [](const Statement& s) { return changes(s.sql); });
        // The names given in this batch: a text that comes twice is prepared once.
        std::map<std::string, std::string> newNames;
        std::vector<bool> prepares(batch.size(), false);
        bool sent = true;
        for (size_t i = 0; i < batch.size() && sent; ++i) {
            const Statement& s = batch[i];
            std::string name;
            if (auto known = prepared_.find(s.sql); known != prepared_.end()) {
                name = known->second;
            } else if (auto fresh = newNames.find(s.sql); fresh != newNames.end()) {
                name = fresh->second;
            } else {
                name = "orb" + std::to_string(prepared_.size() + newNames.size() + 1);
                newNames.emplace(s.sql, name);
                prepares[i] = true;
                sent = PQsendPrepare(conn_, name.c_str(), s.sql.c_str(), 0, nullptr) == 1;
            }
            std::vector<const char*> values;
            values.reserve(s.params.size());
            for (const std::string& p : s.params) values.push_back(p.c_str());
            sent = sent &&
                   PQsendQueryPrepared(conn_, name.c_str(), static_cast<int>(values.size()), values.data(), nullptr,
                                       nullptr, 0) == 1 &&
                   PQpipelineSync(conn_) == 1;
        }
        Deadline deadline(resultTimeoutMs_);
        if (!sent || !flushWithin(deadline)) {
            // libpq could not take or send the batch: the connection is broken.
            noteLost();
            prepared_.clear();
            throw Error("the connection to the " + where_ + " was lost");
        }
        // Each statement's part ends with its sync: the prepare's result (when one was sent),
        // the statement's own result, then PGRES_PIPELINE_SYNC. The first failure of a part is
        // its result.
        for (size_t i = 0; i < batch.size(); ++i) {
            bool failed = false, haveOwn = false;
            int expected = prepares[i] ? 2 : 1;
            for (;;) {
                PGresult* raw = nextResult(deadline);
                if (!raw) {
                    if (PQstatus(conn_) == CONNECTION_BAD) {
                        noteLost();
                        prepared_.clear();
                        throw Error("the connection to the " + where_ + " was lost");
                    }
                    continue;  // the end of one command's results
                }
                const ExecStatusType st = PQresultStatus(raw);
                if (st == PGRES_PIPELINE_SYNC) {
                    PQclear(raw);
                    break;
                }
                Result r(raw);
                const bool ok = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
                if (expected == 2) {  // the prepare's answer
                    if (!ok) {
                        failed = true;
                        results[i] = std::move(r);
                    }
                    --expected;
                    continue;
                }
                if (!failed && !haveOwn) {
                    results[i] = std::move(r);
                    haveOwn = true;
                }
            }
            if (prepares[i] && !failed) prepared_.emplace(batch[i].sql, newNames.at(batch[i].sql));
        }
        PQexitPipelineMode(conn_);
        writing_ = false;  // every statement answered
        return results;
    }

    // Whether a result of runBatch is a success.
    static bool succeeded(const Result& r) {
        const ExecStatusType st = r.get() ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
        return st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
    }
    // Throws the failure of a result of runBatch, as run() would.
    void require(const Result& r) { check(r); }

    // A statement without values: definitions and transaction control.
    void exec(const std::string& sql) override {
        ++gRoundTrips;
        requireConnection();
        writing_ = changes(sql);
        Result r = answer(PQsendQuery(conn_, sql.c_str()));
        check(r);
    }

    // The call that tries a session lock (shared or exclusive) or a transaction lock on the key
    // (an SQL expression of type bigint). On a database with a login role per user a session
    // may take only the locks the server's wrappers grant it (the open locks every client takes,
    // record locks of records its user may change), so the engine calls them, in the same
    // statements; locks are given back with the plain unlock calls.
    std::string sessionLock(const std::string& key, bool shared) const {
        if (perUserRoles_) return "orb_try_lock(" + key + (shared ? ", true)" : ", false)");
        return (shared ? "pg_try_advisory_lock_shared(" : "pg_try_advisory_lock(") + key + ")";
    }
    std::string transactionLock(const std::string& key) const {
        return (perUserRoles_ ? "orb_try_xact_lock(" : "pg_try_advisory_xact_lock(") + key + ")";
    }

    bool tryAdvisoryLock(int64_t key, bool shared) {
        Result r = run("SELECT " + sessionLock("$1::bigint", shared), {std::to_string(key)});
        return r.rows() == 1 && r.truth(0, 0);
    }
    void advisoryUnlock(const std::vector<int64_t>& keys, bool shared) {
        if (keys.empty()) return;
        std::string list = "{";
        for (size_t i = 0; i < keys.size(); ++i) list += (i ? "," : "") + std::to_string(keys[i]);
        list += "}";
        run(shared ? "SELECT pg_advisory_unlock_shared(k) FROM unnest($1::bigint[]) AS k"
                   : "SELECT pg_advisory_unlock(k) FROM unnest($1::bigint[]) AS k",
            {list});
    }

    // -- the dialect for the table core --

    sql::Rows query(const std::string& sql, const sql::Params& params) override {
        Params values;
        values.reserve(params.size());
        for (const Value& v : params) values.push_back(paramOf(v));
        return rowsOf(run(sql, values));
    }
    // The catalogue rows of the table, the definitions of the SQL indexes and, when no work area
    // of this process has the table open, its open lock: in one round trip.
    sql::TableInfo readTable(const std::string& table, bool exclusive) override {
        releaseEarlyOpen();
        bool early = true;
        if (auto id = tableIds_.find(table); id != tableIds_.end())
            if (auto o = opens.find(id->second); o != opens.end() && (o->second.shared > 0 || o->second.exclusive))
                early = false;
        std::vector<Statement> batch = {
            {"SELECT \"ID\" FROM \"_TABLES\" WHERE \"NAME\"=$1", {table}},
            {"SELECT \"NAME\", \"TYPE\", \"WIDTH\", \"DECIMALS\" FROM \"_FIELDS\" WHERE \"TNAME\"=$1 ORDER BY \"POS\"",
             {table}},
            {"SELECT to_regclass($1) IS NOT NULL", {quote(table)}},
            {"SELECT \"NAME\", \"KEYEXPR\", \"SQLDEF\" FROM \"_INDEXES\" WHERE \"TNAME\"=$1", {table}},
            // As indexDefinition() finds an index by its name: every visible index of the engine's
            // naming.
            {"SELECT c.relname, pg_get_indexdef(c.oid) FROM pg_class c WHERE c.relkind = 'i' AND "
             "c.relname LIKE '\\_IX\\_%' AND pg_table_is_visible(c.oid)",
             {}},
        };
        if (early)
            batch.push_back(
                {"SELECT \"ID\", " + sessionLock("(\"ID\" << 40)", !exclusive) + " FROM \"_TABLES\" WHERE \"NAME\"=$1",
                 {table}});
        std::vector<Result> r = runBatch(batch);
        if (early && succeeded(r[5]) && r[5].rows() == 1)
            earlyOpen_ = EarlyOpen{r[5].integer(0, 0) << 40, exclusive, r[5].truth(0, 1)};
        for (const Result& one : r) require(one);
        sql::TableInfo info;
        if (r[0].rows() == 0) return info;
        info.listed = true;
        info.tableId = r[0].integer(0, 0);
        tableIds_[table] = info.tableId;
        info.fields = rowsOf(r[1]);
        info.present = r[2].rows() == 1 && r[2].truth(0, 0);
        info.withIndexes = true;
        for (int i = 0; i < r[3].rows(); ++i) info.indexes[r[3].text(i, 0)] = {r[3].text(i, 1), r[3].text(i, 2)};
        for (int i = 0; i < r[4].rows(); ++i)
            if (!r[4].null(i, 1)) info.definitions[r[4].text(i, 0)] = r[4].text(i, 1);
        return info;
    }

    // Gives back an open lock readTable took for an open that went no further.
    void releaseEarlyOpen() override {
        if (!earlyOpen_) return;
        const EarlyOpen e = *earlyOpen_;
        earlyOpen_.reset();
        if (e.had) advisoryUnlock({e.key}, !e.exclusive);
    }

    // The open lock readTable took for the table of this key, when it took one for such an open:
    // whether it was had. Nothing when the lock is still to be tried.
    std::optional<bool> takeEarlyOpen(int64_t key, bool exclusive) {
        if (!earlyOpen_) return std::nullopt;
        if (earlyOpen_->key != key || earlyOpen_->exclusive != exclusive) {
            releaseEarlyOpen();
            return std::nullopt;
        }
        const bool had = earlyOpen_->had;
        earlyOpen_.reset();
        return had;
    }

    std::string param(int n) const override { return "$" + std::to_string(n); }
    bool usable() const override { return alive(); }
    void lockCatalogueTable(const std::string& table) override {
        exec("LOCK TABLE " + quote(table) + " IN SHARE ROW EXCLUSIVE MODE");
    }
    std::string typeName(sql::ColumnType t) const override {
        switch (t) {
            case sql::ColumnType::Int32: return "integer";
            case sql::ColumnType::Int64: return "bigint";
            case sql::ColumnType::Real: return "double precision";
            case sql::ColumnType::Small: return "smallint";
            default: return "text";
        }
    }
    std::string recnoColumn() const override { return "\"_RECNO\" bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY"; }
    // Names sort by bytes, as on the embedded engine, whatever the database's collation.
    std::string byteOrder() const override { return " COLLATE \"C\""; }
    std::string foreignObjectsQuery() const override {
        // The engine makes tables, their sequences and indexes in the connection's schema; what
        // else the schema holds runs with the records or stands for them.
        return "SELECT o FROM (SELECT 'trigger ' || t.tgname || ' on ' || c.relname FROM pg_trigger t JOIN pg_class c "
               "ON c.oid = t.tgrelid WHERE NOT t.tgisinternal AND c.relnamespace = current_schema()::regnamespace "
               "UNION ALL SELECT CASE c.relkind WHEN 'v' THEN 'view ' ELSE 'materialized view ' END || c.relname "
               "FROM pg_class c WHERE c.relkind IN ('v', 'm') AND c.relnamespace = current_schema()::regnamespace "
               "UNION ALL SELECT 'function ' || p.proname FROM pg_proc p WHERE p.pronamespace = "
               "current_schema()::regnamespace "
               "UNION ALL SELECT 'rule ' || r.rulename || ' on ' || r.tablename FROM pg_rules r WHERE r.schemaname = "
               "current_schema() "
               "UNION ALL SELECT 'policy ' || p.policyname || ' on ' || p.tablename FROM pg_policies p WHERE "
               "p.schemaname = current_schema()) AS foreign_objects(o) ORDER BY o COLLATE \"C\"";
    }
    bool tablePresent(const std::string& table) override {
        Result r = run("SELECT to_regclass($1) IS NOT NULL", {quote(table)});
        return r.rows() == 1 && r.truth(0, 0);
    }
    void padColumn(const std::string& table, const std::string& field, int width) override {
        const std::string column = quote(field);
        exec("UPDATE " + quote(table) + " SET " + column + "=rpad(" + column + ", " + std::to_string(width) + ")");
    }
    std::string insertOrReplace(const std::string& table, const std::vector<std::string>& columns,
                                const std::vector<std::string>& keyColumns) const override {
        std::string cols, values, keys, update;
        for (size_t i = 0; i < columns.size(); ++i) {
            cols += (i ? ", " : "") + quote(columns[i]);
            values += (i ? ", " : "") + param(static_cast<int>(i + 1));
            if (std::find(keyColumns.begin(), keyColumns.end(), columns[i]) == keyColumns.end())
                update += (update.empty() ? "" : ", ") + quote(columns[i]) + "=EXCLUDED." + quote(columns[i]);
        }
        for (size_t i = 0; i < keyColumns.size(); ++i) keys += (i ? ", " : "") + quote(keyColumns[i]);
        return "INSERT INTO " + quote(table) + " (" + cols + ") VALUES (" + values + ") ON CONFLICT (" + keys +
               ") DO UPDATE SET " + update;
    }
    expr::Dialect keyDialect() const override { return expr::Dialect::PostgreSQL; }
    // The name of a table and index, or where that is longer than an identifier may be, of the
    // table's number and the index.
    std::string sqlIndexName(const std::string& table, const std::string& index, int64_t tableId) const override {
        const std::string byName = "_IX_" + table + "_" + index;
        if (byName.size() <= kMaxIdentifier) return byName;
        return "_IX_" + std::to_string(tableId) + "_" + index;
    }
    // Over the key and the record number, so that reading on from a row is one index range.
    std::string createIndexSql(const std::string& table, const std::string& ixName,
                               const std::string& keySql) const override {
        return "CREATE INDEX " + quote(ixName) + " ON " + quote(table) + " ((" + keySql + "), \"_RECNO\")";
    }
    std::optional<std::string> indexDefinition(const std::string& ixName) override {
        Result r = run("SELECT pg_get_indexdef(to_regclass($1))", {quote(ixName)});
        if (r.rows() != 1 || r.null(0, 0)) return std::nullopt;
        return r.text(0, 0);
    }
    // The server's own text of the definition is kept in the catalogue when the index is built.
    bool keepsIndexDefinition() const override { return true; }

    // Which work area (table object) holds a record lock, and the opens of each table.
    struct Opens {
        int shared = 0;
        bool exclusive = false;
    };
    std::map<int64_t, const void*> recordLocks;
    std::map<int64_t, Opens> opens;
    // The table object that holds each record lock, and the name of each table number in the
    // book, for what a lost connection held.
    std::map<int64_t, const Table*> lockTables;
    std::map<int64_t, std::string> tableNames;
    static constexpr int64_t kRecnoMask = (int64_t(1) << 40) - 1;

private:
    // A statement's rows as the table core takes them.
    static sql::Rows rowsOf(const Result& r) {
        sql::Rows rows;
        const int columns = r.get() ? PQnfields(r.get()) : 0;
        for (int i = 0; i < r.rows(); ++i) {
            std::vector<sql::Rows::Cell>& row = rows.cells.emplace_back();
            for (int c = 0; c < columns; ++c) {
                if (r.null(i, c))
                    row.emplace_back();
                else
                    row.emplace_back(r.text(i, c));
            }
        }
        return rows;
    }

    // The open lock taken with the catalogue read of an open (readTable), until the open's
    // lock book takes it over.
    struct EarlyOpen {
        int64_t key;
        bool exclusive;
        bool had;
    };
    std::optional<EarlyOpen> earlyOpen_;
    std::map<std::string, int64_t> tableIds_;  // the numbers of the tables opened so far

public:
private:
    // What ended a wait on the socket.
    enum class Wait { Ready, TimedOut, Quit };

    class Deadline {
    public:
        explicit Deadline(int ms) : end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms)) {}
        int leftMs() const {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now());
            return static_cast<int>(std::max<int64_t>(0, left.count()));
        }
        // A quit signal leaves the wait kQuitGraceMs more at most: an answer already on its way
        // (the last writes of a program that ends) still arrives from a working server.
        void shortenForQuit() {
            const auto grace = std::chrono::steady_clock::now() + std::chrono::milliseconds(kQuitGraceMs);
            if (!quit_ && grace < end_) end_ = grace;
            quit_ = true;
        }
        bool quit() const { return quit_; }

    private:
        std::chrono::steady_clock::time_point end_;
        bool quit_ = false;
    };

    // Waits until the socket is ready for `events`, the deadline passes or a quit signal's grace
    // has run out.
    Wait waitSocket(short events, Deadline& deadline) const {
        for (;;) {
            if (rt::quitSignalled()) deadline.shortenForQuit();
            const int left = deadline.leftMs();
            if (left == 0) return deadline.quit() ? Wait::Quit : Wait::TimedOut;
            pollfd fds[2] = {{PQsocket(conn_), events, 0}, {rt::quitSignalFd(), POLLIN, 0}};
            const nfds_t count = fds[1].fd >= 0 && !deadline.quit() ? 2 : 1;
            const int n = ::poll(fds, count, left);
            if (n < 0 && errno != EINTR) return Wait::Ready;  // libpq reports the socket's failure
            if (n > 0 && fds[0].revents != 0) return Wait::Ready;
        }
    }

    void requireConnection() const {
        if (conn_) return;
        noteLost();
        throw Error("the connection to the " + where_ + " was lost: " + lost_);
    }

    // A statement that may change the database (anything but a read, the start or the end
    // without commit of a transaction, and a setting).
    static bool changes(const std::string& sql) {
        for (const char* harmless : {"SELECT ", "(SELECT ", "BEGIN", "ROLLBACK", "SET "})
            if (sql.rfind(harmless, 0) == 0) return false;
        return true;
    }

    std::string tableName(int64_t tableId) const {
        const auto it = tableNames.find(tableId);
        return it != tableNames.end() ? it->second : "table " + std::to_string(tableId);
    }

    // Notes, the first time the connection is found lost, what was going on then.
    void noteLost() const {
        if (loss_.noted) return;
        loss_.noted = true;
        loss_.writeUnanswered = writing_;
        loss_.backend = backend_;
        for (const auto& [key, owner] : recordLocks) loss_.locks.push_back(key);
    }

    // Drops the connection: the server did not answer in time, or the program is ending.
    [[noreturn]] void abandon(bool quit) {
        noteLost();
        PQfinish(conn_);  // non-blocking: the goodbye that does not fit into the socket is dropped
        conn_ = nullptr;
        prepared_.clear();
        lost_ = quit ? std::string("the program was asked to end")
                     : "no answer within " + std::to_string(resultTimeoutMs_ / 1000) + " s";
        if (quit) throw QuitApp(0);
        throw Error("the connection to the " + where_ + " was lost: " + lost_);
    }

    // The result of the statement just sent (the last one, for a text of several), waited for
    // under the statement's deadline.
    // Over the complexity bound: left for the split of the server engine by concern (connection, dialect, lock book).
    // NOLINTNEXTLINE(readability-function-cognitive-complexity)
    Result answer(int sent) {
        if (!sent) return Result();
        Deadline deadline(resultTimeoutMs_);
        for (;;) {
            const int flushed = PQflush(conn_);
            if (flushed < 0) return Result();
            if (flushed == 0) break;
            const Wait w = waitSocket(POLLOUT | POLLIN, deadline);
            if (w != Wait::Ready) abandon(w == Wait::Quit);
            if (!PQconsumeInput(conn_)) return Result();
        }
        Result last;
        for (;;) {
            while (PQisBusy(conn_)) {
                const Wait w = waitSocket(POLLIN, deadline);
                if (w != Wait::Ready) abandon(w == Wait::Quit);
                if (!PQconsumeInput(conn_)) {
                    // The connection broke: the results read so far end with the failure.
                    break;
                }
            }
            PGresult* r = PQgetResult(conn_);
            if (!r) return last;
            // The first failure is the one to report; what follows it is the end of the text.
            if (last.get() && PQresultStatus(last.get()) == PGRES_FATAL_ERROR) {
                PQclear(r);
                continue;
            }
            last = Result(r);
            if (PQstatus(conn_) == CONNECTION_BAD) return last;
        }
    }

    // Sends what libpq holds for the server, under the deadline; false when the socket failed.
    bool flushWithin(Deadline& deadline) {
        for (;;) {
            const int flushed = PQflush(conn_);
            if (flushed < 0) return false;
            if (flushed == 0) return true;
            const Wait w = waitSocket(POLLOUT | POLLIN, deadline);
            if (w != Wait::Ready) abandon(w == Wait::Quit);
            if (!PQconsumeInput(conn_)) return false;
        }
    }

    // The next result of a pipeline, waited for under the deadline; nullptr between the results
    // of two commands (or when the connection broke).
    PGresult* nextResult(Deadline& deadline) {
        while (PQisBusy(conn_)) {
            const Wait w = waitSocket(POLLIN, deadline);
            if (w != Wait::Ready) abandon(w == Wait::Quit);
            if (!PQconsumeInput(conn_)) break;
        }
        return PQgetResult(conn_);
    }

    void check(const Result& r) {
        const ExecStatusType st = r.get() ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
        if (conn_ && PQstatus(conn_) == CONNECTION_OK) writing_ = false;  // answered
        if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) return;
        if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
            noteLost();
            prepared_.clear();
            throw Error("the connection to the " + where_ + " was lost");
        }
        const std::string msg = r.get() ? PQresultErrorMessage(r.get()) : PQerrorMessage(conn_);
        throw Error("database error: " + cleanMessage(msg, std::string()));
    }

    PGconn* conn_ = nullptr;
    int resultTimeoutMs_;
    int connectSeconds_ = 1;
    std::vector<std::pair<std::string, std::string>> options_;  // as connected, for reconnect
    int backend_ = 0;                                           // the server process of the connection
    bool writing_ = false;  // a statement that may change the database was sent, its answer not in
    mutable Loss loss_;
    std::string lost_;
    std::string where_;
    std::map<std::string, std::string> prepared_;
    bool perUserRoles_ = false;  // the database keeps a login role per user (orb_logon_begin is there)
    std::string loggedOnAs_;     // the user id the last log-on on this connection gave
    Credentials credentials_;    // the log-on's values, for a connection made again
};

// The record locks of one table: session advisory locks on (table number << 40) + record number,
// and the open lock on (table number << 40). Work areas of one process share the connection, so
// the connection's book says which work area holds what, and two work areas exclude each other as
// two clients do.
class AdvisoryLocks final : public sql::LockBook {
public:
    AdvisoryLocks(std::shared_ptr<Db> db, int64_t tableId, const Table& table)
        : db_(std::move(db)), table_(table), tableId_(tableId), base_(tableId << 40) {
        db_->tableNames[tableId] = table.name();
    }

    int64_t base() const { return base_; }

    bool open(bool exclusive, int attempts) override {
        exclusive_ = exclusive;
        for (int i = 0; i < std::max(1, attempts); ++i) {
            if (i) std::this_thread::sleep_for(std::chrono::milliseconds(kLockPauseMs));
            if (tryOpen()) {
                opened_ = true;
                return true;
            }
        }
        return false;
    }

    void close() override {
        releaseLocks();
        if (opened_) releaseOpen();
    }

    bool lock(int64_t recno, int attempts) override {
        const int64_t key = base_ + recno;
        for (int i = 0; i < std::max(1, attempts); ++i) {
            if (i) std::this_thread::sleep_for(std::chrono::milliseconds(kLockPauseMs));
            auto it = db_->recordLocks.find(key);
            if (it != db_->recordLocks.end()) {
                if (it->second == this) return true;
                continue;  // another work area of this process holds it
            }
            if (db_->tryAdvisoryLock(key, false)) {
                adopt(recno);
                return true;
            }
        }
        return false;
    }

    void unlockAll() override { releaseLocks(); }
    bool holds(int64_t recno) const override { return held_.count(recno) != 0; }

    // Books a record lock taken on the server by another statement (the append's).
    void adopt(int64_t recno) {
        db_->recordLocks[base_ + recno] = this;
        db_->lockTables[base_ + recno] = &table_;
        held_.insert(recno);
    }

private:
    bool tryOpen() {
        Db::Opens& o = db_->opens[tableId_];
        // The first try may have been made with the open's catalogue read (Db::readTable), which
        // takes the lock only when no work area of this process has the table open.
        const std::optional<bool> early = db_->takeEarlyOpen(base_, exclusive_);
        if (early && *early && (o.shared > 0 || o.exclusive)) db_->advisoryUnlock({base_}, !exclusive_);
        const auto serverLock = [&] { return early ? *early : db_->tryAdvisoryLock(base_, !exclusive_); };
        if (exclusive_) {
            if (o.shared > 0 || o.exclusive || !serverLock()) return false;
            o.exclusive = true;
            return true;
        }
        if (o.exclusive) return false;
        if (o.shared == 0 && !serverLock()) return false;
        ++o.shared;
        return true;
    }

    void releaseOpen() {
        Db::Opens& o = db_->opens[tableId_];
        if (exclusive_) {
            o.exclusive = false;
            db_->advisoryUnlock({base_}, false);
        } else if (o.shared > 0 && --o.shared == 0) {
            db_->advisoryUnlock({base_}, true);
        }
    }

    void releaseLocks() {
        if (held_.empty()) return;
        std::vector<int64_t> keys;
        for (int64_t recno : held_) {
            keys.push_back(base_ + recno);
            db_->recordLocks.erase(base_ + recno);
            db_->lockTables.erase(base_ + recno);
        }
        held_.clear();
        db_->advisoryUnlock(keys, false);
    }

    std::shared_ptr<Db> db_;
    const Table& table_;
    int64_t tableId_;
    int64_t base_;
    bool exclusive_ = false;
    bool opened_ = false;
    std::set<int64_t> held_;
};

// ---- the table -------------------------------------------------------------------------------

class PgTable final : public sql::SqlTable {
public:
    PgTable(std::shared_ptr<Db> db, std::string name, bool exclusive)
        : SqlTable(db, std::move(name), kEngineName, exclusive), db_(std::move(db)) {
        db_->cursors.insert(this);
    }
    ~PgTable() override {
        db_->cursors.erase(this);
        closeTable();
    }

    int64_t lastRec() override {
        Result r = db_->run("SELECT coalesce(max(\"_RECNO\"), 0) FROM " + quoteIdent(name()));
        const int64_t last = r.rows() ? r.integer(0, 0) : 0;
        // A new record held here, not yet stored, has the highest number so far.
        return holdsNew() ? std::max(last, cur().recno) : last;
    }

protected:
    std::unique_ptr<sql::LockBook> makeLocks() override {
        auto book = std::make_unique<AdvisoryLocks>(db_, tableId(), *this);
        locks_ = book.get();
        return book;
    }

    void structureLoaded() override {
        const Structure& fs = fields();
        for (size_t i = 0; i < fs.size(); ++i) columns_ += (i ? ", " : "") + quoteIdent(fs[i].name);
    }

    void orderChanged() override {
        if (orderName().empty())
            keyCast_ = "bigint";
        else
            keyCast_ = keyType() == 'N' ? "double precision" : keyType() == 'L' ? "smallint" : "text";
        select_ = "SELECT \"_RECNO\", \"_DELETED\", " + keySql() + ", " + columns_ + " FROM " + quoteIdent(name());
    }

    std::optional<Value> writeField(int pos, const Value& fitted) override {
        const Field& f = fields()[pos];
        Result r = db_->run("UPDATE " + quoteIdent(name()) + " SET " + quoteIdent(f.name) +
                                "=$1 WHERE \"_RECNO\"=$2 RETURNING " + keySql(),
                            {paramOf(stored(f, fitted)), std::to_string(cur().recno)});
        db_->wrote();
        if (r.rows() != 1) return std::nullopt;
        return readKey(r, 0, 0);
    }

    std::optional<Value> writeDeleted(bool mark) override {
        Result r = db_->run("UPDATE " + quoteIdent(name()) +
                                " SET \"_DELETED\"=$1::smallint WHERE \"_RECNO\"=$2::bigint RETURNING " + keySql(),
                            {mark ? "1" : "0", std::to_string(cur().recno)});
        db_->wrote();
        if (r.rows() != 1) return std::nullopt;
        return readKey(r, 0, 0);
    }

    // A new record's number is taken, with its lock, by the statement that stores it.
    bool numbersOnStore() const override { return true; }

    std::optional<Value> insertRecord(Row& row) override {
        if (row.recno == 0) return insertNumbered(row);
        const Structure& fs = fields();
        Params params = {std::to_string(row.recno), row.deleted ? "1" : "0"};
        std::string values = "$1, $2";
        for (size_t i = 0; i < fs.size(); ++i) {
            params.push_back(paramOf(stored(fs[i], row.fields[i])));
            values += ", $" + std::to_string(i + 3);
        }
        Result r = db_->run("INSERT INTO " + quoteIdent(name()) + " (\"_RECNO\", \"_DELETED\"" +
                                (columns_.empty() ? "" : ", ") + columns_ + ") OVERRIDING SYSTEM VALUE VALUES (" +
                                values + ") RETURNING " + keySql(),
                            params);
        db_->wrote();
        if (r.rows() != 1) throw Error("table " + name() + ": the new record was not stored");
        return readKey(r, 0, 0);
    }

    // Stores a new record under the next number of the identity's sequence, locked in a shared
    // open, in one statement: nothing is stored when the lock cannot be had. Without `keepLock`
    // the lock lasts only for the statement's transaction (nobody knows the number before).
    std::optional<Value> insertNumbered(Row& row, bool keepLock = true) {
        const Structure& fs = fields();
        Params params = {quoteIdent(name()), std::to_string(locks_->base()), row.deleted ? "1" : "0"};
        std::string values = "r, $3::smallint";
        for (size_t i = 0; i < fs.size(); ++i) {
            params.push_back(paramOf(stored(fs[i], row.fields[i])));
            const char* type = fs[i].type == FieldType::Numeric   ? "double precision"
                               : fs[i].type == FieldType::Logical ? "smallint"
                                                                  : "text";
            values += ", $" + std::to_string(i + 4) + "::" + type;
        }
        const std::string lock = exclusive() ? std::string("true")
                                 : keepLock  ? db_->sessionLock("$2::bigint + r", false)
                                             : db_->transactionLock("$2::bigint + r");
        Result r =
            db_->run("WITH n AS (SELECT nextval(pg_get_serial_sequence($1, '_RECNO')) AS r), l AS (SELECT r, " + lock +
                         " AS ok FROM n), i AS (INSERT INTO " + quoteIdent(name()) + " (\"_RECNO\", \"_DELETED\"" +
                         (columns_.empty() ? "" : ", ") + columns_ + ") OVERRIDING SYSTEM VALUE SELECT " + values +
                         " FROM l WHERE ok RETURNING " + keySql() + " AS k) SELECT l.r, l.ok, (SELECT k FROM i) FROM l",
                     params);
        db_->wrote();
        if (r.rows() != 1) throw Error("table " + name() + ": the new record was not stored");
        row.recno = r.integer(0, 0);
        if (!r.truth(0, 1)) throw Error("the new record " + std::to_string(row.recno) + " could not be locked");
        if (!exclusive() && keepLock) locks_->adopt(row.recno);
        return readKey(r, 0, 2);
    }

    // One statement: the record's lock, held only for the statement's transaction (so it is given
    // back once the write is committed), and the update under it.
    bool writeRecord(int64_t recno, const FieldValues& values, int attempts) override {
        const auto fitted = fittedValues(values);
        storeHeldNew();
        db_->requireWritable();
        const Structure& fs = fields();
        const int64_t key = locks_->base() + recno;
        Params params = {std::to_string(recno)};
        std::string lock = "true";
        if (!exclusive()) {
            params.push_back(std::to_string(key));
            lock = db_->transactionLock("$2::bigint");
        }
        std::string sets;
        for (const auto& [pos, value] : fitted) {
            params.push_back(paramOf(stored(fs[static_cast<size_t>(pos)], value)));
            sets += (sets.empty() ? "" : ", ") + quoteIdent(fs[static_cast<size_t>(pos)].name) + "=$" +
                    std::to_string(params.size());
        }
        if (sets.empty()) sets = "\"_RECNO\"=\"_RECNO\"";
        const std::string sql = "WITH l AS (SELECT " + lock + " AS ok), u AS (UPDATE " + quoteIdent(name()) + " SET " +
                                sets + " FROM l WHERE l.ok AND \"_RECNO\"=$1::bigint RETURNING \"_RECNO\", " +
                                "\"_DELETED\", " + keySql() + " AS \"_KEY\", " + columns_ +
                                ") SELECT u.*, l.ok FROM l LEFT JOIN u ON true";
        const int okColumn = static_cast<int>(fs.size()) + 3;
        for (int i = 0; i < std::max(1, attempts); ++i) {
            if (i) std::this_thread::sleep_for(std::chrono::milliseconds(kLockPauseMs));
            // A lock another work area of this process holds is one the server would grant again.
            if (!exclusive()) {
                auto held = db_->recordLocks.find(key);
                if (held != db_->recordLocks.end() && held->second != locks_) continue;
            }
            Result r = db_->run(sql, params);
            db_->wrote();
            if (r.rows() != 1) break;
            if (!r.null(0, 0)) {
                holdOnly(std::move(rows(r).front()));
                return true;
            }
            if (r.truth(0, okColumn)) break;  // locked, but there is no such record
        }
        setEof();
        return false;
    }

    // One statement, the insert of an append that keeps no lock.
    int64_t addRecord(const FieldValues& values) override {
        const auto fitted = fittedValues(values);
        try {
            storeHeldNew();
            db_->requireWritable();
            Row row;
            for (const Field& f : fields()) row.fields.push_back(blankValue(f));
            for (const auto& [pos, value] : fitted) row.fields[static_cast<size_t>(pos)] = value;
            if (const std::optional<Value> key = insertNumbered(row, false)) row.key = *key;
            const int64_t recno = row.recno;
            holdOnly(std::move(row));
            return recno;
        } catch (const Error& e) {
            lastError_ = e.what();
            return 0;
        }
    }

    // The next number from the identity's sequence and, in a shared open, its lock, in one round
    // trip.
    int64_t reserveRecord(bool* locked) override {
        const std::string lockCol = exclusive() ? std::string("true") : db_->sessionLock("$2::bigint + n", false);
        Params params = {quoteIdent(name())};
        if (!exclusive()) params.push_back(std::to_string(locks_->base()));
        Result r =
            db_->run("SELECT n, " + lockCol + " FROM (SELECT nextval(pg_get_serial_sequence($1, '_RECNO')) AS n) s",
                     params);
        if (r.rows() != 1) throw Error("table " + name() + ": no record number could be reserved");
        const int64_t recno = r.integer(0, 0);
        *locked = exclusive() || r.truth(0, 1);
        if (!exclusive() && *locked) locks_->adopt(recno);
        return recno;
    }

    // Row limits are written into the statements as numbers the engine computed (a few block
    // sizes, so a few statements each): the planner then knows how few rows are wanted and
    // keeps to the index, where a limit given as a parameter left it to guess.
    static std::string limitOf(int n) { return " LIMIT " + std::to_string(n); }

    std::vector<Row> fetchEdge(bool forward, int limit) override {
        const char* dir = forward ? "" : " DESC";
        return rows(db_->run(select_ + " WHERE \"_DELETED\"=0 ORDER BY " + keySql() + dir + ", \"_RECNO\"" + dir +
                             limitOf(limit)));
    }

    std::vector<Row> fetchAfter(const Row& from, bool forward, int limit) override {
        const std::string cmp = forward ? " > " : " < ";
        const char* dir = forward ? "" : " DESC";
        if (orderName().empty())
            return rows(db_->run(select_ + " WHERE \"_DELETED\"=0 AND \"_RECNO\"" + cmp +
                                     "$1::bigint ORDER BY \"_RECNO\"" + dir + limitOf(limit),
                                 {std::to_string(from.recno)}));
        // A row comparison on (key, record number) is one range of the index.
        return rows(db_->run(select_ + " WHERE \"_DELETED\"=0 AND (" + keySql() + ", \"_RECNO\")" + cmp +
                                 "($1::" + keyCast_ + ", $2::bigint) ORDER BY " + keySql() + dir + ", \"_RECNO\"" +
                                 dir + limitOf(limit),
                             {paramOf(from.key), std::to_string(from.recno)}));
    }

    std::vector<Row> fetchRecno(int64_t recno, int after) override {
        const Db::Statement st = recnoStatement(recno, after);
        return rows(db_->run(st.sql, st.params));
    }

    // The record's lock, when it is there and no work area of this process holds it, then the
    // read of the record: in one round trip, and the read sees the record as it stands once
    // locked.
    std::vector<Row> fetchRecnoLocking(int64_t recno, int after, std::optional<bool>* locked) override {
        locked->reset();
        if (exclusive() || db_->recordLocks.count(locks_->base() + recno) != 0) return fetchRecno(recno, after);
        std::vector<Result> r = db_->runBatch({{"SELECT " + db_->sessionLock("$2::bigint", false) + " FROM " +
                                                    quoteIdent(name()) + " WHERE \"_RECNO\"=$1::bigint",
                                                {std::to_string(recno), std::to_string(locks_->base() + recno)}},
                                               recnoStatement(recno, after)});
        db_->require(r[0]);
        *locked = r[0].rows() == 1 && r[0].truth(0, 0);
        if (**locked) locks_->adopt(recno);
        db_->require(r[1]);
        return rows(r[1]);
    }

    std::vector<Row> fetchFrom(const Value& want, const std::optional<Value>& below, int limit, int after) override {
        if (below)
            return rows(db_->run("(" + select_ + " WHERE \"_DELETED\"=0 AND " + keySql() + " >= $1::" + keyCast_ +
                                     " AND " + keySql() + " < $2::" + keyCast_ + " ORDER BY " + keySql() +
                                     ", \"_RECNO\"" + limitOf(limit) + ") UNION ALL (" + select_ +
                                     " WHERE \"_DELETED\"=0 AND " + keySql() + " >= $2::" + keyCast_ + " ORDER BY " +
                                     keySql() + ", \"_RECNO\"" + limitOf(after) + ")",
                                 {paramOf(want), paramOf(*below)}));
        return rows(db_->run(select_ + " WHERE \"_DELETED\"=0 AND " + keySql() + " >= $1::" + keyCast_ + " ORDER BY " +
                                 keySql() + ", \"_RECNO\"" + limitOf(limit),
                             {paramOf(want)}));
    }

    // The record, then the rows after it in the order, by the same comparison as fetchAfter.
    Db::Statement recnoStatement(int64_t recno, int after) const {
        const std::string next = orderName().empty()
                                     ? "\"_RECNO\" > $1::bigint"
                                     : "(" + keySql() + ", \"_RECNO\") > ((SELECT " + keySql() + " FROM " +
                                           quoteIdent(name()) + " WHERE \"_RECNO\"=$1::bigint), $1::bigint)";
        return {"(" + select_ + " WHERE \"_RECNO\"=$1::bigint) UNION ALL (" + select_ + " WHERE \"_DELETED\"=0 AND " +
                    next + " ORDER BY " + keySql() + ", \"_RECNO\"" + limitOf(after) + ")",
                {std::to_string(recno)}};
    }

    std::chrono::milliseconds readAheadAge() const override { return std::chrono::milliseconds(gReadAheadMs.load()); }
    // A round trip to the server costs more than reading a few dozen rows: a seek reads the
    // children of a typical folder at once.
    int firstBlock() const override { return 32; }
    // A walk to the end (a menu read whole for a tree) takes one read for menus of the sizes
    // sites have, where blocks growing from the first would cost a round trip each.
    int walkBlock() const override { return 65536; }

private:
    // A fitted value in the form its column stores.
    static Value stored(const Field& f, const Value& v) {
        switch (f.type) {
            case FieldType::Logical: return Value(v.logical() ? 1 : 0);
            case FieldType::Date: return Value(v.date().dtos());
            default: return v;
        }
    }

    Value readKey(const Result& r, int row, int col) const {
        if (r.null(row, col)) return {};
        if (keyType() == 'N' || keyType() == 'L') return Value(r.real(row, col));
        return Value(r.text(row, col));
    }

    static Value readField(const Result& r, int row, int col, const Field& f) {
        switch (f.type) {
            case FieldType::Character: return Value(characterToWidth(r.text(row, col), f));
            case FieldType::Memo: return Value(r.text(row, col));
            case FieldType::Numeric: return Value::number(r.real(row, col), f.decimals);
            case FieldType::Logical: return Value(r.integer(row, col) != 0);
            case FieldType::Date: return Value(Date::fromDtos(r.text(row, col)));
        }
        return {};
    }

    std::vector<Row> rows(const Result& r) const {
        const Structure& fs = fields();
        std::vector<Row> out;
        out.reserve(static_cast<size_t>(r.rows()));
        for (int i = 0; i < r.rows(); ++i) {
            Row row;
            row.recno = r.integer(i, 0);
            row.deleted = r.integer(i, 1) != 0;
            row.key = readKey(r, i, 2);
            row.fields.reserve(fs.size());
            for (size_t c = 0; c < fs.size(); ++c)
                row.fields.push_back(readField(r, i, static_cast<int>(c + 3), fs[c]));
            out.push_back(std::move(row));
        }
        return out;
    }

    std::shared_ptr<Db> db_;
    AdvisoryLocks* locks_ = nullptr;  // the core's lock book, as this dialect made it
    std::string columns_;
    std::string keyCast_, select_;
};

// ---- the engine ------------------------------------------------------------------------------

class PgEngine final : public sql::SqlEngine {
public:
    explicit PgEngine(bool detached = false) : SqlEngine(kEngineName, detached) {}

    // An engine of its own on a second connection made with the options of `first`.
    // After a log-on: the gate's options, and the log-on made on it with the values kept.
    static std::unique_ptr<PgEngine> second(const std::vector<std::pair<std::string, std::string>>& options,
                                            const std::string& where, int connectSeconds, int resultTimeoutMs,
                                            const Credentials& logOn) {
        auto engine = std::make_unique<PgEngine>(true);
        auto db = std::make_shared<Db>(options, where, connectSeconds, resultTimeoutMs);
        if (!logOn.empty()) {
            const LogOnResult r = db->logOnAgain(logOn);
            if (r.outcome != LogOnResult::Outcome::Accepted)
                throw Error("the " + where + " refused the log-on of a second connection" +
                            (r.error.empty() ? std::string() : ": " + r.error));
        }
        engine->attach(std::move(db));
        return engine;
    }

    void connect(const Connection& where, bool create) {
        disconnect();
        auto db = std::make_shared<Db>(where);
        try {
            sql::ensureCatalogue(*db, create);
        } catch (const Error& e) {
            throw Error("the " + db->where() + " cannot be used: " + e.what());
        }
        attach(std::move(db));
    }

    std::string where() const { return current() ? std::static_pointer_cast<Db>(current())->where() : std::string(); }

    Reconnect reconnect(const KeptLock& kept, std::string* error) override {
        if (!current()) {
            if (error) *error = "no database is connected for the engine " + name();
            return Reconnect::Never;
        }
        return std::static_pointer_cast<Db>(current())->reconnect(kept, error);
    }

    bool takeUnknownWrite() override {
        return current() && std::static_pointer_cast<Db>(current())->takeUnknownWrite();
    }

    bool perUserRoles() const override { return current() && std::static_pointer_cast<Db>(current())->perUserRoles(); }

    LogOnResult logOn(const LogOn& who) override {
        if (!current()) {
            LogOnResult r;
            r.error = "no database is connected for the engine " + name();
            return r;
        }
        return std::static_pointer_cast<Db>(current())->logOn(who);
    }

    void keepPassword(const std::string& password) override {
        if (current()) std::static_pointer_cast<Db>(current())->keepPassword(password);
    }

    LogOnResult changeOwnPassword(const std::string& oldPassword, const std::string& newPassword) override {
        if (!current()) {
            LogOnResult r;
            r.error = "no database is connected for the engine " + name();
            return r;
        }
        return std::static_pointer_cast<Db>(current())->changeOwnPassword(oldPassword, newPassword);
    }

protected:
    std::unique_ptr<sql::SqlTable> makeTable(std::shared_ptr<sql::Session> session, std::string name,
                                             bool exclusive) override {
        return std::make_unique<PgTable>(std::static_pointer_cast<Db>(std::move(session)), std::move(name), exclusive);
    }
};

std::shared_ptr<PgEngine>& theEngine() {
    static std::shared_ptr<PgEngine> engine;
    return engine;
}

}  // namespace

Engine& registerEngine() {
    static std::once_flag once;
    std::call_once(once, [] {
        theEngine() = std::make_shared<PgEngine>();
        sql::registerSqlEngine(theEngine());
    });
    return *theEngine();
}

bool connect(const Connection& where, bool create, std::string* error, ConnectFailure* failure) {
    registerEngine();
    if (failure) *failure = ConnectFailure::Other;
    try {
        theEngine()->connect(where, create);
        return true;
    } catch (const Error& e) {
        if (failure && dynamic_cast<const SecureLinkError*>(&e)) *failure = ConnectFailure::SecureLink;
        // Messages are built from libpq's, which never carry the password; cleaned once more.
        const std::string msg = cleanMessage(e.what(), where.password);
        if (error) *error = msg;
        areas().setLastError(msg);
        return false;
    }
}

void disconnect() {
    if (theEngine()) theEngine()->disconnect();
}

ConnectAgain secondConnection() {
    if (!theEngine() || !theEngine()->connected()) return {};
    const auto db = std::static_pointer_cast<Db>(theEngine()->current());
    // The options (the password among them) stay in memory only as long as the function does,
    // and are wiped with it.
    struct Options {
        std::vector<std::pair<std::string, std::string>> list;
        ~Options() {
            for (auto& [k, v] : list) rt::wipe(v);
        }
    };
    auto options = std::make_shared<Options>();
    // After a log-on the user's role opens only through the gate's log-on.
    auto logOn = std::make_shared<Credentials>(db->credentials());
    options->list = logOn->empty() ? db->secondOptions() : db->gateOptions();
    return [options, logOn, where = db->where(), connectSeconds = db->connectSeconds(),
            resultMs = db->resultTimeoutMs()](std::string* error) -> std::unique_ptr<Engine> {
        try {
            return PgEngine::second(options->list, where, connectSeconds, resultMs, *logOn);
        } catch (const Error& e) {
            if (error) *error = e.what();
        } catch (const QuitApp&) {
            if (error) *error = "the program is ending";
        }
        return nullptr;
    };
}

bool connected() { return theEngine() && theEngine()->connected(); }

std::string describe() { return theEngine() ? theEngine()->where() : std::string(); }

void setReadAheadAge(int milliseconds) { gReadAheadMs = std::max(0, milliseconds); }

uint64_t roundTrips() { return gRoundTrips.load(); }

}  // namespace rt::table::pgsql
