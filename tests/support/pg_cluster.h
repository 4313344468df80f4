// The throw-away PostgreSQL cluster that scripts/pgcluster.sh starts, as tests and benchmarks use
// it: its connection from the environment (ORB_PG_HOST, ORB_PG_PORT, ORB_PG_USER,
// ORB_PG_PASSWORD, ORB_PG_DATABASE and, for loopback TCP, ORB_PG_TCP_HOST), a plain libpq client
// beside the engine's, and a fresh database dropped again at the end.
//
// A step that fails (a connection, a statement) is reported where it happens: inside a running
// GoogleTest test as a test failure, after which the test goes on; elsewhere (the benchmarks) as
// std::runtime_error.
#pragma once

#include <libpq-fe.h>

#include <map>
#include <optional>
#include <string>

#include "table/pgsql/pgsql_engine.h"

namespace testutil {

// The cluster of the environment (database: the maintenance one); nullopt when none is named.
// With tcp, over loopback TCP (ORB_PG_TCP_HOST) when the cluster offers it, as clients on other
// machines would connect.
std::optional<rt::table::pgsql::Connection> pgCluster(bool tcp = false);

inline constexpr const char* kNoCluster =
    "no PostgreSQL cluster in the environment (ORB_PG_HOST ...); scripts/test.sh starts one, or run "
    "bash scripts/pgcluster.sh run ctest ...";

// A plain libpq connection beside the engine's: another client.
class PgClient {
public:
    // Connects to the place named; reports a failure (see above).
    explicit PgClient(const rt::table::pgsql::Connection& where);
    // Connects to a database of the environment's cluster (over its own host, not TCP).
    explicit PgClient(const std::string& database);
    ~PgClient();
    PgClient(const PgClient&) = delete;
    PgClient& operator=(const PgClient&) = delete;

    // Runs statements; returns the first value of the last result (empty when none). A failed
    // statement is reported.
    std::string exec(const std::string& sql);
    // Runs a statement and returns its result, which the caller clears; a failed statement is
    // reported (and, when reporting goes on, its result returned all the same).
    PGresult* query(const std::string& sql);

private:
    PGconn* conn_ = nullptr;
};

// A fresh database of the environment's cluster, named PREFIX_<pid>_<n>, dropped again at the end.
class PgTempDatabase {
public:
    explicit PgTempDatabase(const std::string& prefix = "orbt");
    ~PgTempDatabase();
    PgTempDatabase(const PgTempDatabase&) = delete;
    PgTempDatabase& operator=(const PgTempDatabase&) = delete;

    const std::string& name() const { return name_; }
    // The cluster's connection (over TCP with tcp, see pgCluster) with this database.
    rt::table::pgsql::Connection connection(bool tcp = false) const;

private:
    std::string name_;
};

// A throw-away cluster of the test's own, started by scripts/pgcluster.sh beside the environment's
// one (the environment's cluster stays up for the tests that run beside it), with TLS on when a
// server certificate and its key are given; stopped and removed again when this object goes. A
// failed start is reported (see above) and leaves ok() false, the reason in error().
class PgOwnCluster {
public:
    struct Tls {
        std::string certificate, key;  // PEM files; both empty: no TLS
    };
    explicit PgOwnCluster(const Tls& tls = {});
    ~PgOwnCluster();
    PgOwnCluster(const PgOwnCluster&) = delete;
    PgOwnCluster& operator=(const PgOwnCluster&) = delete;

    bool ok() const { return !env_.empty(); }
    const std::string& error() const { return error_; }

    // The cluster's connection as the environment's variables (ORB_PG_HOST ...).
    const std::map<std::string, std::string>& variables() const { return env_; }
    // The connection to a database of it, over loopback TCP as clients on other machines connect.
    rt::table::pgsql::Connection connection(const std::string& database) const;

    // Stops the server as an administrator does (every session ended), keeping data and port.
    bool halt();
    // Starts the halted server again on the same data and port (and TLS, when it had it).
    bool resume();

    // While it lives, the environment holds the variables given (those of a cluster: then
    // pgCluster(), PgClient and PgTempDatabase work on it); the variables as they were come back
    // when it goes.
    class Environment {
    public:
        explicit Environment(const std::map<std::string, std::string>& values);
        ~Environment();
        Environment(const Environment&) = delete;
        Environment& operator=(const Environment&) = delete;

    private:
        std::map<std::string, std::optional<std::string>> saved_;
    };

private:
    // Runs a function of the script on this cluster.
    bool script(const std::string& function);

    std::map<std::string, std::string> env_;  // the connection as the script printed it
    std::string error_;
};

}  // namespace testutil
