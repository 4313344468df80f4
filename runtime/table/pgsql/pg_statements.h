// The server engine's statements on its connection: prepared once per text, sent and answered
// under a deadline, several in one round trip. Internal to the engine (table/pgsql).
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "table/pgsql/pg_link.h"
#include "table/pgsql/pg_wait.h"

namespace rt::table::pgsql {

class StatementLink : public Link {
public:
    explicit StatementLink(const ServerConnection& where);
    // Another connection with the options of a connection made before (secondOptions), for
    // another thread.
    StatementLink(const std::vector<std::pair<std::string, std::string>>& options, std::string where,
                  int connectSeconds, int resultTimeoutMs);

    // Whether the database keeps a login role per user (learned when the connection was made).
    bool perUserRoles() const { return perUserRoles_; }

    // Runs a statement with bound parameters; prepared once per text on this connection. A text
    // new on the connection is prepared and run in the same round trip.
    Result run(const std::string& sql, const Params& params = {});
    // Runs statements in one round trip (libpq's pipeline): in order, each in a transaction of
    // its own as when sent one by one, each prepared first when its text is new on the
    // connection. A failed statement does not keep the later ones from running; its result is
    // the failure (require() throws it), so the caller decides what a failure means.
    std::vector<Result> runBatch(const std::vector<Statement>& batch);
    // Whether a result of runBatch is a success.
    static bool succeeded(const Result& r);
    // Throws the failure of a result of runBatch, as run() would.
    void require(const Result& r) { check(r); }
    // A statement without values: definitions and transaction control.
    void exec(const std::string& sql) override;

protected:
    void runOpening(Opening how) override;
    // The user id the last log-on on this connection gave.
    const std::string& loggedOnAs() const { return loggedOnAs_; }

private:
    static bool changes(const std::string& sql);
    Result answer(int sent);
    bool flush(Deadline& deadline);
    PGresult* nextResult(Deadline& deadline);
    bool sendBatch(const std::vector<Statement>& batch, std::map<std::string, std::string>& newNames,
                   std::vector<bool>& prepares);
    void check(const Result& r);

    bool perUserRoles_ = false;  // the database keeps a login role per user (orb_logon_begin is there)
    std::string loggedOnAs_;
};

}  // namespace rt::table::pgsql
