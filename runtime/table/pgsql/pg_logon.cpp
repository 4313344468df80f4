#include "table/pgsql/pg_logon.h"

#include <cstring>
#include <optional>

#include "table/pgsql/pg_dialect.h"
#include "table/pgsql/scram.h"

namespace rt::table::pgsql {

Engine::Reconnect LogOnLink::reconnect(const Engine::KeptLock& kept, std::string* error) {
    using R = Engine::Reconnect;
    auto fail = [&](R r, const std::string& why) {
        if (error) *error = "the connection to the " + where() + " " + why;
        return r;
    };
    if (alive()) return fail(R::Never, "is not lost");
    if (loss().writeUnanswered)
        return fail(R::Never, "was lost while a change was under way: whether it was made is unknown");
    for (const int64_t key : loss().locks) {
        const Table* holder = book().holderTable(key);
        if (!kept || !holder || !kept(*holder, lockKeyRecno(key)))
            return fail(R::Never, "was lost while record " + std::to_string(lockKeyRecno(key)) + " of " +
                                      book().tableName(lockKeyTable(key)) + " was locked");
    }
    if (gateOptions().empty()) return fail(R::Never, "cannot be made again");
    dropLost();
    try {
        openWith(gateOptions());
        // After a log-on the connection goes on as the user: the gate's connection again, the
        // log-on with the values kept (a try like any other), the user's connection.
        if (!credentials_.empty()) {
            const Engine::LogOnResult again = logOnSteps(credentials_);
            if (again.outcome != Engine::LogOnResult::Outcome::Accepted) {
                dropLink();
                setLost(again.outcome == Engine::LogOnResult::Outcome::Locked
                            ? "the user is locked out for " + std::to_string(again.lockedSeconds) + " s"
                            : "the server refused the user's log-on");
                return fail(again.outcome == Engine::LogOnResult::Outcome::Refused ? R::Never : R::NotNow,
                            "was made again, but " + lostWhy());
            }
        }
        if (loss().unknownTaken) endOldBackend(loss().backend);
        // Every lock this process held went with the old connection.
        const std::string taken = takeLocksAgain();
        if (!taken.empty()) {
            dropLink();
            setLost(taken);
            return fail(R::NotNow, "was made again, but " + taken);
        }
    } catch (const Error& e) {
        // A connection made but not taken up as before (the log-on or a lock failed on the way)
        // is not the session's: the next call starts afresh.
        if (raw()) {
            dropLink();
            setLost(e.what());
        }
        if (error) *error = e.what();
        return R::NotNow;
    }
    loss() = Loss();
    return R::Done;
}

Engine::LogOnResult LogOnLink::logOn(const Engine::LogOn& who) {
    using O = Engine::LogOnResult::Outcome;
    Engine::LogOnResult result;
    if (!perUserRoles()) {
        result.error = "the " + where() + " keeps no login role per user";
        return result;
    }
    if (!alive()) {
        result.error = "the connection to the " + where() + " was lost: " + lostWhy();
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
    std::optional<Held> userBefore;
    try {
        if (!credentials_.empty()) {
            userBefore = takeLink();
            openWith(gateOptions());
        }
        result = logOnSteps(values, /*releaseBefore=*/!userBefore);
    } catch (const Error& e) {
        result = Engine::LogOnResult();
        result.error = cleanMessage(e.what(), who.password);
    }
    if (userBefore) {
        if (result.outcome == O::Accepted) {
            releaseExclusiveLocks(*userBefore);
            finish(*userBefore);
        } else {
            dropLink();
            putLink(std::move(*userBefore));
        }
    }
    if (result.outcome != O::Accepted) return result;
    credentials_ = values;
    try {
        const std::string taken = takeLocksAgain();
        if (!taken.empty()) {
            dropLink();
            setLost(taken);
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

Engine::LogOnResult LogOnLink::logOnAgain(const Credentials& values) {
    Engine::LogOnResult r = logOnSteps(values);
    if (r.outcome == Engine::LogOnResult::Outcome::Accepted) credentials_ = values;
    return r;
}

void LogOnLink::keepPassword(const std::string& password) {
    if (!credentials_.empty()) {
        rt::wipe(credentials_.password);
        credentials_.password = password;
    }
}

Engine::LogOnResult LogOnLink::changeOwnPassword(const std::string& oldPassword, const std::string& newPassword) {
    using O = Engine::LogOnResult::Outcome;
    Engine::LogOnResult result;
    if (!perUserRoles() || credentials_.empty()) {
        result.error = "the session has not logged on as a user of the " + where();
        return result;
    }
    try {
        Db db(gateOptions(), where(), connectSeconds(), resultTimeoutMs());
        LogOnLink& check = db;
        // The user's own role, also in a session an issued credential opened: the old password
        // is the user's, and so is the role whose password changes.
        Credentials values = credentials_;
        const bool credentialSession =
            !loggedOnAs().empty() && rt::text::upper(rt::text::trim(values.login)) != rt::text::upper(loggedOnAs());
        if (credentialSession) values.login = loggedOnAs();
        values.password = oldPassword;
        std::string role;
        result = check.logOnSteps(values, false, &role);
        if (result.outcome != O::Accepted) return result;
        check.setPassword(newPassword, role);
        if (!credentialSession) keepPassword(newPassword);
        return result;
    } catch (const Error& e) {
        result = Engine::LogOnResult();
        result.error = cleanMessage(cleanMessage(e.what(), oldPassword), newPassword);
        return result;
    }
}

void LogOnLink::setPassword(const std::string& newPassword, const std::string& role) {
    std::string text = scramVerifier(newPassword);
    if (text.empty()) {
        // A password outside ASCII: the client library prepares it as the server does.
        char* verifier = PQencryptPasswordConn(raw(), newPassword.c_str(), role.c_str(), "scram-sha-256");
        if (!verifier)
            throw Error("no verifier could be made for the new password: " +
                        cleanMessage(PQerrorMessage(raw()), newPassword));
        text = verifier;
        std::memset(verifier, 0, text.size());
        PQfreemem(verifier);
    }
    try {
        run("SELECT orb_set_password($1)", {text});
    } catch (...) {
        rt::wipe(text);
        throw;
    }
    rt::wipe(text);
}

LogOnLink::Begun LogOnLink::beginLogOn(const Credentials& who) {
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

// The log-on from the present connection, the gate's: begin there; unless locked, a connection
// with the same options as the role begin names and the password, where the log-on ends
// (orb_logon_done). Accepted: that connection is the present one, the gate's is closed (with
// releaseBefore, its exclusive locks given back first, so that the new connection can take
// them). Else the gate's stays. Throws rt::Error when the server cannot be reached or does not
// answer as it should.
Engine::LogOnResult LogOnLink::logOnSteps(const Credentials& who, bool releaseBefore, std::string* role) {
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
    Options options;
    for (const auto& [k, v] : gateOptions())
        if (k != "user" && k != "password") options.list.emplace_back(k, v);
    options.list.emplace_back("user", begun.role);
    options.list.emplace_back("password", who.password);
    Held gate = takeLink();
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
    finish(gate);
    if (role) *role = begun.role;
    result.outcome = O::Accepted;
    result.userId = loggedOnAs();
    return result;
}

// After a loss with a write unanswered: the server process of the old connection may not have
// noticed the loss yet (a broken link, an answer not come in time while the write waits on a
// lock) and could still make the write after the caller has read again, and it still holds the
// old connection's locks. It is ended, and waited for (up to 5 s), before the locks are taken
// again, so that what the caller reads on the new connection is what stays. A process already
// gone, or one of another role, is left alone.
void LogOnLink::endOldBackend(int pid) {
    if (pid <= 0) return;
    try {
        run("SELECT pg_terminate_backend(pid, 5000) FROM pg_stat_activity WHERE pid = $1::integer AND "
            "usename = current_user",
            {std::to_string(pid)});
    } catch (const Error&) {
        // Not allowed here: the caller reads what the server holds now all the same.
    }
}

}  // namespace rt::table::pgsql
