// The server engine's connection: made without blocking waits, set aside while another is tried,
// and what was going on when it was lost.
// Internal to the engine (table/pgsql).
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "table/connect.h"
#include "table/pgsql/pg_common.h"
#include "table/sql_core.h"

namespace rt::table::pgsql {

// The connection of this process to the database.
//
// No wait on the server is without a bound: the connection is made and every statement is sent
// and answered without blocking, with poll() on the socket and a deadline (connect: the
// connection's connectTimeoutSeconds, each statement: resultTimeoutSeconds). A server that does
// not answer in time (stopped, or its host gone) costs the connection: it is dropped, the
// statement fails and the engine is no longer connected. The same poll() watches the quit
// signal's pipe: SIGTERM or SIGINT lets a wait go on for at most kQuitGraceMs more and then
// abandons it through rt::QuitApp. TCP keep-alives and a user time-out let the kernel notice a
// vanished host while the client is idle.
class Link : public sql::Session {
public:
    Link(std::string where, int connectSeconds, int resultTimeoutMs);
    ~Link() override;
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // The options this connection was made with (the password among them), for another
    // connection like it.
    std::vector<std::pair<std::string, std::string>> secondOptions() const;
    // The options as connected first (the gate's, after a log-on), for a connection made again.
    const std::vector<std::pair<std::string, std::string>>& gateOptions() const { return options_; }
    int connectSeconds() const { return connectSeconds_; }
    int resultTimeoutMs() const { return resultTimeoutMs_; }
    const std::string& where() const { return where_; }

    // Whether the server still holds the connection. Reads what the server sent meanwhile
    // without waiting, so a connection the server ended (shut down, or the session terminated)
    // is seen as gone before the next statement fails on it.
    bool alive() const;

protected:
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
    struct Held {
        PGconn* conn = nullptr;
        std::map<std::string, std::string> prepared;
        int backend = 0;
        Loss loss;
    };

    // Connects with the options of a connection made before (secondOptions); `how` says what
    // its first round trip runs (runOpening).
    void openWith(const std::vector<std::pair<std::string, std::string>>& options, Opening how = Opening::Gate);
    // The first round trip of a connection just made; throws rt::Error when it fails.
    virtual void runOpening(Opening how) = 0;
    Held takeLink();
    void putLink(Held l);
    void dropLink();
    static void finish(Held& l);
    // Drops what is left of a lost connection before it is made again.
    void dropLost();
    PGconn* raw() const { return conn_; }
    bool connectionOk() const { return conn_ && PQstatus(conn_) == CONNECTION_OK; }
    // The statements prepared on the connection: their names by text.
    std::map<std::string, std::string>& prepared() { return prepared_; }
    // Whether a statement that may change the database was sent and its answer is not in.
    void setWriting(bool writing) { writing_ = writing; }
    Loss& loss() const { return loss_; }
    const std::string& lostWhy() const { return lost_; }
    void setLost(std::string why) { lost_ = std::move(why); }
    // The keys of the record locks held, noted when the connection is found lost.
    virtual std::vector<int64_t> heldRecordKeys() const { return {}; }
    // Throws when there is no connection any more.
    void requireConnection() const;
    // Notes, the first time the connection is found lost, what was going on then.
    void noteLost() const;
    // Drops the connection: the server did not answer in time, or the program is ending.
    [[noreturn]] void abandon(bool quit);
    // The connection broke under a statement.
    [[noreturn]] void broken();

private:
    void open(const std::vector<const char*>& keys, const std::vector<const char*>& values,
              std::deque<std::string>& texts, const std::string& password, Opening how);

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
};

// "database DB on HOST" for messages, and the connection options of a connection configured as
// `where` (those without a value left out).
std::string whereOf(const ServerConnection& where);
std::vector<std::pair<std::string, std::string>> optionsOf(const ServerConnection& where, int resultTimeoutMs);

}  // namespace rt::table::pgsql
