// The sessions commands of the administrator's tool: who is logged on (the log-on register
// LOGONREG), ending launchers' sessions and sending them a message (requests in LOGONMSG, which a
// running launcher takes).
//
// A running program holds the record lock of its register record until it logs off, and the lock
// ends with the process; a record without a log-off time whose lock can be had belongs to a program
// that ended without logging off ("dead"). Probing takes that lock only when it is free, so a live
// session is never disturbed.
//
// Bad input (an unknown log-in id or user, a message too long) throws rt::Error before anything
// is changed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "table/table.h"

namespace orb::admin {

// The sessions logoff addresses: one log-in id, the sessions of one user, or all.
struct SessionChoice {
    std::optional<std::string> logId;
    std::optional<std::string> user;
    bool all = false;
};

// A log-on the register shows without its log-off time, and whether its program still runs.
struct OpenSession {
    std::string logId, user, host, program, since;
    bool live = false;

    // "LOGINID (USER on HOST, PROGRAM, since SINCE)"
    std::string describe() const;
};

// The open log-ons, in the order they were registered; none when the database has no register.
std::vector<OpenSession> openSessions(rt::table::Engine& engine);

// Lists the open log-ons: log-in id, user, host, program, since, and whether the program is
// running ("live") or ended without logging off ("dead").
int listSessions(rt::table::Engine& engine, std::ostream& out);

// Ends the program that holds a record lock (on a server: its server process), for a launcher
// that took a log-off request and did not end. True once the lock is free; false with the
// reason in *why.
using EndLockHolder = std::function<bool(const std::string& table, int64_t recno, std::string* why)>;

// Asks the chosen launchers to end, after showing `message` when given, waits for them to end and
// writes their log-off; sessions whose program died are closed at once. A launcher that took the
// request but has not ended in time is ended by endHolder, when given, and its log-off written. 0
// when every chosen session is closed; 1 when a launcher did not end in time (a request not
// taken is withdrawn).
int logOff(rt::table::Engine& engine, const SessionChoice& choice, const std::optional<std::string>& message,
           std::ostream& out, std::ostream& err, const EndLockHolder& endHolder = {});

// Shows `text` in every running launcher and waits until each has shown it. 0 when all have; 1
// when one did not in time (its request is withdrawn).
int broadcast(rt::table::Engine& engine, const std::string& text, std::ostream& out, std::ostream& err);

// The request table (LOGONMSG) with the index launchers read it by; made when the database lacks
// them.
std::unique_ptr<rt::table::Table> openRequests(rt::table::Engine& engine);

}  // namespace orb::admin
