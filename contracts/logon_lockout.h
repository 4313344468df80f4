// The log-on lock-out: repeated wrong passwords for a user id are answered later and later, and
// then refused for a time that grows with each further failure. The rule (lockOutRule) is a pure
// function of the settings, the failures in a row and the time; the store keeps the failures in
// table LOGONFAIL and the settings in table LOGONSET of the session's database, so that every
// client of a site counts the same tries under the same settings. The functions live in Varnik's
// core library (varnik/core/logon_lockout.cpp); the session plug-in (KVEX0010) checks every
// log-on through them and the administrator's tool (orbadm user list, user unlock) reads and
// clears the failures.
//
//   LOGONFAIL  one record per failed try: USERID (as typed, upper-cased), ACCOUNT (the
//              operating-system account), HOST, FAILED (local time "YYYY-MM-DD HH:MM:SS") and
//              CLEARED (the time a log-on or the administrator cleared the count; blank while the
//              failure counts). Index LOGONFAIL1 on USERID.
//   LOGONSET   the settings: the record with the highest number holds AFTER (failures before the
//              lock), LOCKSECS (the first lock), LOCKMAX (the longest lock); a missing table, record
//              or value (or one below 1) means the default.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "table/table.h"
#include "value/value.h"

namespace varnik {

inline constexpr const char* kLogOnFailureTable = "LOGONFAIL";
inline constexpr const char* kLogOnFailureIndex = "LOGONFAIL1";  // key USERID
inline constexpr const char* kLockOutSettingsTable = "LOGONSET";
inline constexpr int kLogOnFailureIdWidth = 20;  // the user id as typed (a longer one is cut)

// The structures orbadm create makes the tables with (the programs make LOGONFAIL the same way
// when a database lacks it).
inline rt::table::Structure logOnFailureFields() {
    using rt::table::Field;
    using rt::table::FieldType;
    return rt::table::checkStructure({
        Field{"USERID", FieldType::Character, kLogOnFailureIdWidth, 0},
        Field{"ACCOUNT", FieldType::Character, 40, 0},
        Field{"HOST", FieldType::Character, 64, 0},
        Field{"FAILED", FieldType::Character, 19, 0},
        Field{"CLEARED", FieldType::Character, 19, 0},
    });
}
inline rt::table::Structure lockOutSettingsFields() {
    using rt::table::Field;
    using rt::table::FieldType;
    return rt::table::checkStructure({
        Field{"AFTER", FieldType::Numeric, 3, 0},
        Field{"LOCKSECS", FieldType::Numeric, 6, 0},
        Field{"LOCKMAX", FieldType::Numeric, 6, 0},
    });
}

struct LockOutSettings {
    int failuresBeforeLock = 5;  // AFTER
    int lockSeconds = 60;        // LOCKSECS: the lock after the AFTER-th failure in a row
    int lockMaxSeconds = 3600;   // LOCKMAX: each further failure doubles the lock up to this
};

// The delay before a wrong password is answered, per failure so far, and its bound: tries before
// the lock are "slowed".
inline constexpr double kSlowStepSeconds = 0.5;
inline constexpr double kSlowMaxSeconds = 2.0;

// What the rule says about a user id.
struct LockOutVerdict {
    bool locked = false;
    std::time_t lockedUntil = 0;  // when locked
    long secondsLeft = 0;         // when locked: at least 1
};

// The rule: `failures` failed tries in a row, the last at `lastFailure`, judged at `now`. Locked
// from the failuresBeforeLock-th failure on, for lockSeconds doubled at each further failure, at
// most lockMaxSeconds, counted from the last failure.
ORB_EXPORT LockOutVerdict lockOutRule(const LockOutSettings& settings, int failures, std::time_t lastFailure,
                                      std::time_t now);

// The delay before a wrong password is answered when it is the `failures`-th in a row.
ORB_EXPORT double slowDownSeconds(int failures);

// The message that says a user id is locked and for how long, in a language (0 English, ...).
ORB_EXPORT std::string lockedOutText(long seconds, int language);

// "YYYY-MM-DD HH:MM:SS" in local time and back; 0 for a text that is no such time.
ORB_EXPORT std::string lockOutTimestamp(std::time_t t);
ORB_EXPORT std::time_t lockOutTime(std::string_view timestamp);

// The user id as it is counted: trimmed, upper-cased and cut to kLogOnFailureIdWidth.
ORB_EXPORT std::string lockOutKey(std::string_view typed);

// One user id's standing, read in one step: the site's settings, the failures in a row and the
// time of the last one.
struct LockOutState {
    LockOutSettings settings;
    int failures = 0;
    std::time_t lastFailure = 0;
};

// The store on an engine; each function opens what it needs and never throws (a table that cannot
// be read counts as no failures, one that cannot be written records nothing).
ORB_EXPORT LockOutSettings readLockOutSettings(rt::table::Engine& engine);
ORB_EXPORT LockOutState readLockOutState(rt::table::Engine& engine, std::string_view typedUser);
// Makes the failure table when missing and builds its index when missing (orbadm does it for
// clients that may not); false when it cannot.
ORB_EXPORT bool prepareLogOnFailureTable(rt::table::Engine& engine);
// Adds a failure (the failure table made first when missing); false when it cannot be written.
ORB_EXPORT bool recordLogOnFailure(rt::table::Engine& engine, std::string_view typedUser, std::string_view account,
                                   std::string_view host, std::time_t when);
// Clears the user id's failures in a row (marks them CLEARED with `when`); the number cleared, -1
// when the table cannot be written.
ORB_EXPORT int clearLogOnFailures(rt::table::Engine& engine, std::string_view typedUser, std::time_t when);

// The log-on check's use of the store: begin reads the state and judges it, end records the
// outcome (a failure, or the count cleared by a success). One read and one write per try.
class ORB_EXPORT LogOnGuard {
public:
    LogOnGuard(rt::table::Engine& engine, std::string_view typedUser, std::time_t now);
    ~LogOnGuard();
    LogOnGuard(const LogOnGuard&) = delete;
    LogOnGuard& operator=(const LogOnGuard&) = delete;
    // The rule's word before the try: while it says locked, the try is refused whatever was typed.
    const LockOutVerdict& verdict() const { return verdict_; }
    // After end(): the rule's word with the try counted (a failure may begin or lengthen a lock).
    const LockOutVerdict& verdictAfter() const { return after_; }
    const LockOutState& state() const { return state_; }
    // After the password was checked (or, while locked, the stand-in): records a failure, or
    // clears the count on success. For a failure the seconds to wait before answering; 0 else.
    double end(bool right, std::string_view account, std::string_view host, std::time_t now);

private:
    rt::table::Engine& engine_;
    std::string user_;
    LockOutState state_;
    std::unique_ptr<rt::table::Table> failures_;  // the failure table, open from the read on
    std::vector<int64_t> records_;                // the failures in a row: their record numbers
    LockOutVerdict verdict_;
    LockOutVerdict after_;
};

}  // namespace varnik
