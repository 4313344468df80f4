// The benchmarks' side of the throw-away PostgreSQL cluster (scripts/pgcluster.sh): the
// connection from the environment, a fresh database for a run, and plain libpq statements for
// filling tables and for the floor measurements.
#pragma once

#include <libpq-fe.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include "table/pgsql/pgsql_engine.h"

namespace bench {

inline std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Over loopback TCP (ORB_PG_TCP_HOST) when the cluster offers it, as clients on other machines
// would connect; nullopt when no cluster is named.
inline std::optional<rt::table::pgsql::Connection> pgCluster() {
    if (env("ORB_PG_HOST").empty()) return std::nullopt;
    rt::table::pgsql::Connection c;
    c.host = env("ORB_PG_TCP_HOST").empty() ? env("ORB_PG_HOST") : env("ORB_PG_TCP_HOST");
    c.port = env("ORB_PG_PORT");
    c.user = env("ORB_PG_USER");
    c.password = env("ORB_PG_PASSWORD");
    c.database = env("ORB_PG_DATABASE").empty() ? "postgres" : env("ORB_PG_DATABASE");
    return c;
}

class PgConn {
public:
    explicit PgConn(const rt::table::pgsql::Connection& c) {
        const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
        const char* values[] = {c.host.c_str(), c.port.c_str(), c.user.c_str(), c.password.c_str(), c.database.c_str(), nullptr};
        conn_ = PQconnectdbParams(keys, values, 0);
        if (PQstatus(conn_) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(conn_));
        PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
    }
    ~PgConn() { PQfinish(conn_); }
    PgConn(const PgConn&) = delete;
    PgConn& operator=(const PgConn&) = delete;
    // Runs a statement; returns its result (the caller clears it) or throws.
    PGresult* exec(const std::string& sql) {
        PGresult* r = PQexec(conn_, sql.c_str());
        const ExecStatusType st = PQresultStatus(r);
        if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
            const std::string msg = PQresultErrorMessage(r);
            PQclear(r);
            throw std::runtime_error(sql.substr(0, 60) + ": " + msg);
        }
        return r;
    }
    void run(const std::string& sql) { PQclear(exec(sql)); }

private:
    PGconn* conn_ = nullptr;
};

// A fresh database for one run, dropped at the end.
class PgScratchDb {
public:
    explicit PgScratchDb(const rt::table::pgsql::Connection& cluster) : cluster_(cluster) {
        name_ = "orbbench_" + std::to_string(getpid()) + "_" + std::to_string(counter()++);
        PgConn(cluster_).run("CREATE DATABASE " + name_);
    }
    ~PgScratchDb() {
        try {
            PgConn(cluster_).run("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
        } catch (...) {
        }
    }
    rt::table::pgsql::Connection connection() const {
        auto c = cluster_;
        c.database = name_;
        return c;
    }

private:
    static int& counter() {
        static int n = 0;
        return n;
    }
    rt::table::pgsql::Connection cluster_;
    std::string name_;
};

}  // namespace bench
