// The server engine's connection on a database with a login role per user: the log-on as the
// user's role, the password change, and the connection made again after a loss. Internal to the
// engine (table/pgsql).
#pragma once

#include <set>
#include <string>

#include "table/engine_common.h"
#include "table/pgsql/pg_link_locks.h"

namespace rt::table::pgsql {

class LogOnLink : public LockingLink {
public:
    using LockingLink::LockingLink;

    // The table cursors on this connection, read again when the connection changes its role.
    std::set<BlockCursor*> cursors;

    // Connects again after the connection was lost, with the options it was made with, and takes
    // again the open locks of every open table and the record locks in the book, so that the
    // tables go on as they were (Engine::reconnect says when it is refused).
    Engine::Reconnect reconnect(const Engine::KeptLock& kept, std::string* error);

    // Engine::logOn on this connection: the present one is the gate's (or, after a log-on, a
    // user's: a gate's connection is made first). Accepted: the connection is the user's, the
    // one before closed, the open locks and record locks of the book taken on the new one, and
    // every table reads afresh (what it holds was read with the rights of the one before).
    Engine::LogOnResult logOn(const Engine::LogOn& who);
    // The log-on of a connection made like one that has logged on (the present connection is the
    // gate's); the values are kept for its reconnects.
    Engine::LogOnResult logOnAgain(const Credentials& values);
    // The log-on's values kept.
    const Credentials& credentials() const { return credentials_; }
    // Engine::keepPassword.
    void keepPassword(const std::string& password);
    // Engine::changeOwnPassword: a log-on of its own with the old password on a connection of its
    // own (the server checks the password there, and counts the try), then the new password's
    // verifier, made here, set through orb_set_password. Neither password goes into a statement.
    Engine::LogOnResult changeOwnPassword(const std::string& oldPassword, const std::string& newPassword);

private:
    // The server's answer to the start of a log-on (orb_logon_begin).
    struct Begun {
        std::string role;        // the role to connect as
        long lockedSeconds = 0;  // > 0: locked, no window opened
        double waitSeconds = 0;  // the slow-down when this try fails
        long lockIfFails = 0;    // the lock that begins when this try fails (0: none)
    };
    Begun beginLogOn(const Credentials& who);
    Engine::LogOnResult logOnSteps(const Credentials& who, bool releaseBefore = false, std::string* role = nullptr);
    // Sets the new password's verifier on this connection (orb_set_password).
    void setPassword(const std::string& newPassword, const std::string& role);
    void endOldBackend(int pid);

    Credentials credentials_;  // the log-on's values, for a connection made again
};

}  // namespace rt::table::pgsql
