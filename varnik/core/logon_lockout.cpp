// The log-on lock-out (see contracts/logon_lockout.h): the rule, and its store in LOGONFAIL and
// LOGONSET.
#include "contracts/logon_lockout.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "contracts/varnik.h"
#include "symbols/symbols.h"

namespace varnik {

namespace {

using rt::Value;
namespace tbl = rt::table;

constexpr int kOpenAttempts = 5;
constexpr int kLockAttempts = 5;

// A settings value: the default when missing or below 1.
int setting(tbl::Table& t, const char* field, int fallback) {
    if (t.fieldPos(field) < 0) return fallback;
    const double n = t.get(field).toNumber();
    return n >= 1 && n <= 1e9 ? static_cast<int>(n) : fallback;
}

// Whether the failure table is there; false also when the database cannot say.
bool tableThere(tbl::Engine& engine) {
    try {
        return engine.exists(kLogOnFailureTable);
    } catch (const rt::Error&) {
        return false;
    }
}

// The failure table; nullptr when it is not there (and not `forWrite`, or it cannot be made) or
// cannot be opened. For a write the table is made when missing and its index built when missing;
// a read builds nothing (a log-on that finds no failure writes nothing), and reads in record
// order where the index is not there yet.
std::unique_ptr<tbl::Table> openFailures(tbl::Engine& engine, bool forWrite) {
    std::unique_ptr<tbl::Table> t;
    try {
        t = engine.open(kLogOnFailureTable, false, kOpenAttempts);
    } catch (const rt::Error&) {
        // Missing (a database made before the table), or not to be had just now.
        if (!forWrite || tableThere(engine)) return nullptr;
        try {
            engine.create(kLogOnFailureTable, logOnFailureFields());
        } catch (const rt::Error&) {
            // Another client may have made it just now.
            if (!tableThere(engine)) return nullptr;
        }
        try {
            t = engine.open(kLogOnFailureTable, false, kOpenAttempts);
        } catch (const rt::Error&) {
            return nullptr;
        }
    }
    try {
        if (t->indexUsable(kLogOnFailureIndex, "USERID")) {
            t->setIndexes({kLogOnFailureIndex});
        } else if (forWrite) {
            t->createIndex("USERID", kLogOnFailureIndex);
            t->setIndexes({kLogOnFailureIndex});
        }
        return t;
    } catch (const rt::Error&) {
        return forWrite ? nullptr : std::move(t);
    }
}

// The failure record of a try.
tbl::Table::FieldValues failureRecord(const std::string& key, std::string_view account, std::string_view host,
                                      std::time_t when) {
    return {{"USERID", Value(key)},
            {"ACCOUNT", Value(rt::text::left(rt::text::trim(account), 40))},
            {"HOST", Value(rt::text::left(rt::text::trim(host), 64))},
            {"FAILED", Value(lockOutTimestamp(when))}};
}

// Walks the failures in a row of one user id (those not cleared), calling f(table) on each.
template <typename F>
void eachFailure(tbl::Table& t, const std::string& key, F&& f) {
    const bool indexed = !t.orderName().empty();
    t.walkToEnd();
    if (indexed)
        t.seek(Value(rt::text::padRight(key, kLogOnFailureIdWidth)));
    else
        t.goTop();
    for (; !t.eof(); t.skip(1)) {
        if (rt::text::trimRight(t.get("USERID").text()) != key) {
            if (indexed) break;
            continue;
        }
        if (!rt::text::trim(t.get("CLEARED").text()).empty()) continue;
        f(t);
    }
}

}  // namespace

LockOutVerdict lockOutRule(const LockOutSettings& settings, int failures, std::time_t lastFailure, std::time_t now) {
    LockOutVerdict v;
    const int after = std::max(1, settings.failuresBeforeLock);
    if (failures < after) return v;
    const long longest = std::max(1, settings.lockMaxSeconds);
    long lock = std::max(1, settings.lockSeconds);
    for (int i = after; i < failures && lock < longest; ++i) lock *= 2;
    lock = std::min(lock, longest);
    const std::time_t until = lastFailure + lock;
    if (now >= until) return v;
    v.locked = true;
    v.lockedUntil = until;
    v.secondsLeft = std::max<long>(1, static_cast<long>(until - now));
    return v;
}

std::string lockedOutText(long seconds, int language) {
    std::string text = SLL("LogOnLocked", language);
    const long minutes = (seconds + 59) / 60;
    const std::string count = seconds < 120 ? std::to_string(seconds) : std::to_string(minutes);
    const std::string unit = SLL(seconds < 120 ? "LockSeconds" : "LockMinutes", language);
    if (const size_t at = text.find("%1"); at != std::string::npos) text.replace(at, 2, count + " " + unit);
    return text;
}

double slowDownSeconds(int failures) {
    return failures <= 0 ? 0.0 : std::min(kSlowMaxSeconds, kSlowStepSeconds * failures);
}

std::string lockOutTimestamp(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    return std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm) ? std::string(buf) : std::string();
}

std::time_t lockOutTime(std::string_view timestamp) {
    const std::string s = rt::text::trim(timestamp);
    std::tm tm{};
    if (std::sscanf(s.c_str(), "%4d-%2d-%2d %2d:%2d:%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                    &tm.tm_sec) != 6)
        return 0;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    return t < 0 ? 0 : t;
}

std::string lockOutKey(std::string_view typed) {
    return rt::text::trimRight(rt::text::left(rt::text::upper(rt::text::trim(typed)), kLogOnFailureIdWidth));
}

LockOutSettings readLockOutSettings(tbl::Engine& engine) {
    LockOutSettings s;
    try {
        // A missing table throws as well: the defaults.
        auto t = engine.open(kLockOutSettingsTable, false, kOpenAttempts);
        t->goBottom();
        if (t->eof()) return s;
        s.failuresBeforeLock = setting(*t, "AFTER", s.failuresBeforeLock);
        s.lockSeconds = setting(*t, "LOCKSECS", s.lockSeconds);
        s.lockMaxSeconds = std::max(s.lockSeconds, setting(*t, "LOCKMAX", s.lockMaxSeconds));
    } catch (const rt::Error&) {
        return LockOutSettings{};
    }
    return s;
}

LockOutState readLockOutState(tbl::Engine& engine, std::string_view typedUser) {
    LockOutState state;
    state.settings = readLockOutSettings(engine);
    const std::string key = lockOutKey(typedUser);
    auto t = openFailures(engine, false);
    if (!t) return state;
    try {
        eachFailure(*t, key, [&](tbl::Table& f) {
            ++state.failures;
            state.lastFailure = std::max(state.lastFailure, lockOutTime(f.get("FAILED").text()));
        });
    } catch (const rt::Error&) {
        // Read as far as it could be: what was counted stands.
    }
    return state;
}

bool prepareLogOnFailureTable(tbl::Engine& engine) { return openFailures(engine, true) != nullptr; }

bool recordLogOnFailure(tbl::Engine& engine, std::string_view typedUser, std::string_view account,
                        std::string_view host, std::time_t when) {
    auto t = openFailures(engine, true);
    if (!t) return false;
    try {
        return t->addRecord(failureRecord(lockOutKey(typedUser), account, host, when)) != 0;
    } catch (const rt::Error&) {
        return false;
    }
}

int clearLogOnFailures(tbl::Engine& engine, std::string_view typedUser, std::time_t when) {
    auto t = openFailures(engine, false);
    if (!t) return tableThere(engine) ? -1 : 0;
    try {
        std::vector<int64_t> records;
        eachFailure(*t, lockOutKey(typedUser), [&](tbl::Table& f) { records.push_back(f.recno()); });
        int cleared = 0;
        for (int64_t recno : records)
            if (t->writeRecord(recno, {{"CLEARED", Value(lockOutTimestamp(when))}}, kLockAttempts)) ++cleared;
        return cleared == static_cast<int>(records.size()) ? cleared : -1;
    } catch (const rt::Error&) {
        return -1;
    }
}

LogOnGuard::LogOnGuard(tbl::Engine& engine, std::string_view typedUser, std::time_t now)
    : engine_(engine), user_(lockOutKey(typedUser)) {
    // Two reads: the settings, and the user id's failures (the table stays open for the write).
    state_.settings = readLockOutSettings(engine);
    failures_ = openFailures(engine, false);
    if (failures_) {
        try {
            eachFailure(*failures_, user_, [&](tbl::Table& f) {
                ++state_.failures;
                state_.lastFailure = std::max(state_.lastFailure, lockOutTime(f.get("FAILED").text()));
                records_.push_back(f.recno());
            });
        } catch (const rt::Error&) {
            // Read as far as it could be: what was counted stands.
        }
    }
    verdict_ = lockOutRule(state_.settings, state_.failures, state_.lastFailure, now);
}

LogOnGuard::~LogOnGuard() = default;

double LogOnGuard::end(bool right, std::string_view account, std::string_view host, std::time_t now) {
    if (right) {
        // A success clears the count (a write per failure, and only after failures).
        if (failures_)
            for (int64_t recno : records_) {
                try {
                    failures_->writeRecord(recno, {{"CLEARED", Value(lockOutTimestamp(now))}}, kLockAttempts);
                } catch (const rt::Error&) {
                }
            }
        after_ = {};
        return 0;
    }
    // One write: the failure (the table made first in a database made before it).
    if (!failures_ || failures_->orderName().empty()) failures_ = openFailures(engine_, true);
    if (failures_) {
        try {
            failures_->addRecord(failureRecord(user_, account, host, now));
        } catch (const rt::Error&) {
        }
    }
    const int failures = state_.failures + 1;
    after_ = lockOutRule(state_.settings, failures, now, now);
    // A try while locked is answered at once (it is refused whatever was typed); the tries
    // before the lock wait longer each time.
    if (verdict_.locked || failures >= std::max(1, state_.settings.failuresBeforeLock)) return 0;
    return slowDownSeconds(failures);
}

}  // namespace varnik
