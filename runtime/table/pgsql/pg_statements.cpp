#include "table/pgsql/pg_statements.h"

#include <algorithm>

namespace rt::table::pgsql {

StatementLink::StatementLink(const ServerConnection& where)
    : Link(whereOf(where), std::max(1, where.connectTimeoutSeconds), 1000 * std::max(1, where.resultTimeoutSeconds)) {
    const Options options(optionsOf(where, resultTimeoutMs()));
    openWith(options.list);
}

StatementLink::StatementLink(const std::vector<std::pair<std::string, std::string>>& options, std::string where,
                             int connectSeconds, int resultTimeoutMs)
    : Link(std::move(where), connectSeconds, resultTimeoutMs) {
    openWith(options);
}

// The engine's statements are prepared once and run many times with values that do not change
// their best plan (an index range with a fixed row limit): planning them afresh for every run
// cost more than running them. In the same round trip: on the gate's connection, whether the
// database keeps a login role per user (orbadm secure made its log-on function) and this
// connection is a desk's (its role is not, and is no member of, the function's owner, the
// administrator's role; a superuser is a member of every role); on the user's, the end of the
// log-on, which gives the user id.
void StatementLink::runOpening(Opening how) {
    if (how == Opening::Gate) {
        Result r =
            run("SELECT set_config('plan_cache_mode', 'force_generic_plan', false), "
                "coalesce((SELECT NOT pg_has_role(p.proowner, 'MEMBER') FROM pg_proc p WHERE p.oid = "
                "to_regprocedure('orb_logon_begin(text,text,text)')), false)");
        perUserRoles_ = r.rows() == 1 && r.truth(0, 1);
    } else {
        Result r = run("SELECT set_config('plan_cache_mode', 'force_generic_plan', false), orb_logon_done()");
        loggedOnAs_ = r.rows() == 1 && !r.null(0, 1) ? r.text(0, 1) : std::string();
        if (loggedOnAs_.empty()) throw Error("the server gave no user for the log-on");
    }
}

Result StatementLink::run(const std::string& sql, const Params& params) {
    auto it = prepared().find(sql);
    if (it == prepared().end()) {
        std::vector<Result> r = runBatch({Statement{sql, params}});
        check(r[0]);
        return std::move(r[0]);
    }
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const std::string& p : params) {
        if (p.find('\0') != std::string::npos) throw Error("a text with a NUL character cannot be stored");
        values.push_back(p.c_str());
    }
    countRoundTrip();
    requireConnection();
    setWriting(changes(sql));
    Result r = answer(PQsendQueryPrepared(raw(), it->second.c_str(), static_cast<int>(values.size()), values.data(),
                                          nullptr, nullptr, 0));
    check(r);
    return r;
}

// Sends the batch into the pipeline, each statement prepared first when its text is new (a text
// that comes twice in the batch is prepared once); false when libpq did not take it.
bool StatementLink::sendBatch(const std::vector<Statement>& batch, std::map<std::string, std::string>& newNames,
                              std::vector<bool>& prepares) {
    bool sent = true;
    for (size_t i = 0; i < batch.size() && sent; ++i) {
        const Statement& s = batch[i];
        std::string name;
        if (auto known = prepared().find(s.sql); known != prepared().end()) {
            name = known->second;
        } else if (auto fresh = newNames.find(s.sql); fresh != newNames.end()) {
            name = fresh->second;
        } else {
            name = "orb" + std::to_string(prepared().size() + newNames.size() + 1);
            newNames.emplace(s.sql, name);
            prepares[i] = true;
            sent = PQsendPrepare(raw(), name.c_str(), s.sql.c_str(), 0, nullptr) == 1;
        }
        std::vector<const char*> values;
        values.reserve(s.params.size());
        for (const std::string& p : s.params) values.push_back(p.c_str());
        sent = sent &&
               PQsendQueryPrepared(raw(), name.c_str(), static_cast<int>(values.size()), values.data(), nullptr,
                                   nullptr, 0) == 1 &&
               PQpipelineSync(raw()) == 1;
    }
    return sent;
}

// Over the complexity bound: the pipeline's send, its answers in order and the loss in one
// place, left for the next clean-up of runtime/table.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
std::vector<Result> StatementLink::runBatch(const std::vector<Statement>& batch) {
    for (const Statement& s : batch)
        for (const std::string& p : s.params)
            if (p.find('\0') != std::string::npos) throw Error("a text with a NUL character cannot be stored");
    countRoundTrip();
    requireConnection();
    std::vector<Result> results(batch.size());
    if (batch.empty()) return results;
    if (!PQenterPipelineMode(raw())) {
        for (Result& r : results) r = Result();
        return results;
    }
    setWriting(std::any_of(batch.begin(), batch.end(), [](const Statement& s) { return changes(s.sql); }));
    std::map<std::string, std::string> newNames;
    std::vector<bool> prepares(batch.size(), false);
    const bool sent = sendBatch(batch, newNames, prepares);
    Deadline deadline(resultTimeoutMs());
    if (!sent || !flush(deadline)) broken();  // libpq could not take or send the batch
    // Each statement's part ends with its sync: the prepare's result (when one was sent), the
    // statement's own result, then PGRES_PIPELINE_SYNC. The first failure of a part is its result.
    for (size_t i = 0; i < batch.size(); ++i) {
        bool failed = false, haveOwn = false;
        int expected = prepares[i] ? 2 : 1;
        for (;;) {
            PGresult* next = nextResult(deadline);
            if (!next) {
                if (PQstatus(raw()) == CONNECTION_BAD) broken();
                continue;  // the end of one command's results
            }
            const ExecStatusType st = PQresultStatus(next);
            if (st == PGRES_PIPELINE_SYNC) {
                PQclear(next);
                break;
            }
            Result r(next);
            const bool ok = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
            if (expected == 2) {  // the prepare's answer
                if (!ok) {
                    failed = true;
                    results[i] = std::move(r);
                }
                --expected;
                continue;
            }
            if (!failed && !haveOwn) {
                results[i] = std::move(r);
                haveOwn = true;
            }
        }
        if (prepares[i] && !failed) prepared().emplace(batch[i].sql, newNames.at(batch[i].sql));
    }
    PQexitPipelineMode(raw());
    setWriting(false);  // every statement answered
    return results;
}

bool StatementLink::succeeded(const Result& r) {
    const ExecStatusType st = r.get() ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    return st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
}

void StatementLink::exec(const std::string& sql) {
    countRoundTrip();
    requireConnection();
    setWriting(changes(sql));
    Result r = answer(PQsendQuery(raw(), sql.c_str()));
    check(r);
}

// A statement that may change the database (anything but a read, the start or the end without
// commit of a transaction, and a setting).
bool StatementLink::changes(const std::string& sql) {
    for (const char* harmless : {"SELECT ", "(SELECT ", "BEGIN", "ROLLBACK", "SET "})
        if (sql.rfind(harmless, 0) == 0) return false;
    return true;
}

// The result of the statement just sent (the last one, for a text of several), waited for under
// the statement's deadline.
Result StatementLink::answer(int sent) {
    if (!sent) return Result();
    Deadline deadline(resultTimeoutMs());
    if (!flush(deadline)) return Result();
    Result last;
    for (;;) {
        PGresult* r = nextResult(deadline);
        if (!r) return last;
        // The first failure is the one to report; what follows it is the end of the text.
        if (last.get() && PQresultStatus(last.get()) == PGRES_FATAL_ERROR) {
            PQclear(r);
            continue;
        }
        last = Result(r);
        if (PQstatus(raw()) == CONNECTION_BAD) return last;
    }
}

// Sends what libpq holds for the server, under the deadline; false when the socket failed.
bool StatementLink::flush(Deadline& deadline) {
    bool ok = false;
    const Wait w = flushWithin(raw(), deadline, &ok);
    if (w != Wait::Ready) abandon(w == Wait::Quit);
    return ok;
}

// The next result, waited for under the deadline; nullptr between the results of two commands
// of a pipeline, at the end of a statement's results, or when the connection broke.
PGresult* StatementLink::nextResult(Deadline& deadline) {
    const Wait w = awaitResult(raw(), deadline);
    if (w != Wait::Ready) abandon(w == Wait::Quit);
    return PQgetResult(raw());
}

void StatementLink::check(const Result& r) {
    const ExecStatusType st = r.get() ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (raw() && PQstatus(raw()) == CONNECTION_OK) setWriting(false);  // answered
    if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) return;
    if (!raw() || PQstatus(raw()) != CONNECTION_OK) broken();
    const std::string msg = r.get() ? PQresultErrorMessage(r.get()) : PQerrorMessage(raw());
    throw Error("database error: " + cleanMessage(msg, std::string()));
}

}  // namespace rt::table::pgsql
