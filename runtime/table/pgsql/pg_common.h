// What the server engine's parts share: a statement's result, parameters in their stored form,
// the messages with no password in them, the failures a connection tells apart, and a log-on's
// values. Internal to the engine (table/pgsql).
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "value/value.h"

namespace rt::table::pgsql {

// TCP keep-alives of an idle connection: a host that is gone is noticed after about a minute.
constexpr int kKeepAliveIdleSeconds = 30;
constexpr int kKeepAliveIntervalSeconds = 10;
constexpr int kKeepAliveCount = 3;
// How long a wait on the server goes on once SIGTERM or SIGINT has come.
constexpr int kQuitGraceMs = 1000;
constexpr size_t kMaxIdentifier = 63;  // PostgreSQL's identifier length in bytes

// The count of round trips (pgsql_engine.h, roundTrips) and the read-ahead age in milliseconds.
void countRoundTrip();
uint64_t roundTripCount();
int readAheadMs();
void setReadAheadMs(int ms);

// One line of a (possibly multi-line) libpq message, with a password never in it.
std::string cleanMessage(std::string m, const std::string& password);

// A value as a bound parameter in its stored form.
std::string paramOf(const Value& v);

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
    Credentials& operator=(const Credentials& o);
    ~Credentials();
    bool empty() const { return login.empty(); }
};

// Connection options as keyword and value, wiped when they go.
struct Options {
    std::vector<std::pair<std::string, std::string>> list;
    Options() = default;
    explicit Options(std::vector<std::pair<std::string, std::string>> l) : list(std::move(l)) {}
    Options(const Options&) = delete;
    Options& operator=(const Options&) = delete;
    ~Options();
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

// One statement of a batch.
struct Statement {
    std::string sql;
    Params params;
};

}  // namespace rt::table::pgsql
