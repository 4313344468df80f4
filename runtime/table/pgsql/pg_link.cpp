#include "table/pgsql/pg_link.h"

#include <poll.h>

#include <algorithm>
#include <cstring>

#include "value/quit.h"

namespace rt::table::pgsql {
namespace {

// "host:port" (a socket folder too; an IPv6 address has more than one colon) split in two.
void splitPort(std::string& host, std::string& port) {
    if (const size_t colon = host.find(':');
        port.empty() && colon != std::string::npos && std::count(host.begin(), host.end(), ':') == 1 &&
        colon + 1 < host.size() && host.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
        port = host.substr(colon + 1);
        host.resize(colon);
    }
}

std::string whereOf(const ServerConnection& where) {
    std::string host = where.host, port = where.port;
    splitPort(host, port);
    return "database " + (where.database.empty() ? std::string("(default)") : where.database) + " on " +
           (host.empty() ? std::string("the local server") : host) + (port.empty() ? "" : ":" + port);
}

// The connection options of a connection configured as `where`; those without a value are left
// out.
std::vector<std::pair<std::string, std::string>> optionsOf(const ServerConnection& where, int resultTimeoutMs) {
    std::string host = where.host, port = where.port;
    splitPort(host, port);
    std::vector<std::pair<std::string, std::string>> list;
    auto add = [&](const char* k, std::string v) {
        if (!v.empty()) list.emplace_back(k, std::move(v));
    };
    add("host", host);
    add("port", port);
    add("dbname", where.database);
    add("user", where.user);
    add("password", where.password);
    add("sslmode", where.tlsMode);
    add("sslrootcert", where.tlsRootCert);
    add("channel_binding", where.channelBinding);
    add("connect_timeout", std::to_string(std::max(1, where.connectTimeoutSeconds)));
    add("keepalives", "1");
    add("keepalives_idle", std::to_string(kKeepAliveIdleSeconds));
    add("keepalives_interval", std::to_string(kKeepAliveIntervalSeconds));
    add("keepalives_count", std::to_string(kKeepAliveCount));
    add("tcp_user_timeout", std::to_string(resultTimeoutMs));
    add("application_name", std::string("orbdesk"));
    add("client_encoding", std::string("UTF8"));
    return list;
}

}  // namespace

Link::Link(const ServerConnection& where)
    : resultTimeoutMs_(1000 * std::max(1, where.resultTimeoutSeconds)),
      connectSeconds_(std::max(1, where.connectTimeoutSeconds)),
      where_(whereOf(where)) {
    const Options options(optionsOf(where, resultTimeoutMs_));
    openWith(options.list);
}

Link::Link(const std::vector<std::pair<std::string, std::string>>& options, std::string where, int connectSeconds,
           int resultTimeoutMs)
    : resultTimeoutMs_(resultTimeoutMs), connectSeconds_(connectSeconds), where_(std::move(where)) {
    openWith(options);
}

Link::~Link() {
    PQfinish(conn_);
    for (auto& [k, v] : options_) rt::wipe(v);
}

std::vector<std::pair<std::string, std::string>> Link::secondOptions() const {
    std::vector<std::pair<std::string, std::string>> options;
    if (!conn_) return options;
    PQconninfoOption* info = PQconninfo(conn_);
    for (PQconninfoOption* o = info; o && o->keyword; ++o)
        if (o->val && *o->val) options.emplace_back(o->keyword, o->val);
    if (info) {
        for (PQconninfoOption* o = info; o->keyword; ++o)
            if (o->val) std::memset(o->val, 0, std::strlen(o->val));
        PQconninfoFree(info);
    }
    return options;
}

void Link::openWith(const std::vector<std::pair<std::string, std::string>>& options, Opening how) {
    std::vector<const char*> keys, values;
    std::deque<std::string> texts;
    std::string password;
    for (const auto& [k, v] : options) {
        keys.push_back(k.c_str());
        values.push_back(texts.emplace_back(v).c_str());
        if (k == "password") password = v;
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    try {
        open(keys, values, texts, password, how);
    } catch (...) {
        rt::wipe(password);
        throw;
    }
    rt::wipe(password);
}

// Connects with the options (keys and values end with nullptr) under the connect time-out; the
// option texts are wiped once libpq has copied them.
void Link::open(const std::vector<const char*>& keys, const std::vector<const char*>& values,
                std::deque<std::string>& texts, const std::string& password, Opening how) {
    const int connectSeconds = connectSeconds_;
    // expand_dbname 0: a database name is a name, never a connection string.
    conn_ = PQconnectStartParams(keys.data(), values.data(), 0);
    // libpq has copied the values: the copy of the password here is not needed any more.
    for (std::string& t : texts) rt::wipe(t);
    countRoundTrip();
    // The state the connection was in when it failed: a failure while the link's TLS was set
    // up (the server's certificate refused, or no TLS offered) is told apart by it, whatever
    // language the client library's message is in.
    ConnStatusType before = CONNECTION_STARTED;
    auto fail = [&](const std::string& msg) {
        // The password was asked for and the connection failed while the server was still
        // answering the log-on (the authentication step): the server refused it.
        const bool refused = conn_ && PQconnectionUsedPassword(conn_) == 1 && before == CONNECTION_AWAITING_RESPONSE;
        PQfinish(conn_);
        conn_ = nullptr;
        if (before == CONNECTION_SSL_STARTUP) throw SecureLinkError("cannot connect to the " + where_ + ": " + msg);
        if (refused) throw PasswordRefused("cannot connect to the " + where_ + ": " + msg);
        throw Error("cannot connect to the " + where_ + ": " + msg);
    };
    if (!conn_) fail("out of memory");
    Deadline deadline(connectSeconds * 1000);
    for (PostgresPollingStatusType st = PGRES_POLLING_WRITING; st != PGRES_POLLING_OK;) {
        if (st == PGRES_POLLING_FAILED || PQstatus(conn_) == CONNECTION_BAD)
            fail(cleanMessage(PQerrorMessage(conn_), password));
        const Wait w = waitSocket(conn_, st == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline);
        if (w == Wait::Quit) {
            PQfinish(conn_);
            conn_ = nullptr;
            throw QuitApp(0);
        }
        if (w == Wait::TimedOut) {
            before = CONNECTION_STARTED;  // no answer: not a refusal
            fail("no answer within " + std::to_string(connectSeconds) + " s");
        }
        before = PQstatus(conn_);
        st = PQconnectPoll(conn_);
    }
    backend_ = PQbackendPID(conn_);
    // Sending never blocks either: what the socket does not take now is flushed under the
    // statement's deadline.
    PQsetnonblocking(conn_, 1);
    // Notices (IF NOT EXISTS and the like) are not for the user's terminal.
    PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);
    try {
        runOpening(how);
    } catch (...) {
        PQfinish(conn_);
        conn_ = nullptr;
        prepared_.clear();
        throw;
    }
    // The options again, for a connection made anew after this one is lost (reconnect).
    if (options_.empty()) options_ = secondOptions();
}

// The engine's statements are prepared once and run many times with values that do not change
// their best plan (an index range with a fixed row limit): planning them afresh for every run
// cost more than running them. In the same round trip: on the gate's connection, whether the
// database keeps a login role per user (orbadm secure made its log-on function) and this
// connection is a desk's (its role is not, and is no member of, the function's owner, the
// administrator's role; a superuser is a member of every role); on the user's, the end of the
// log-on, which gives the user id.
void Link::runOpening(Opening how) {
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

bool Link::alive() const {
    if (conn_ && PQstatus(conn_) == CONNECTION_OK && PQconsumeInput(conn_) == 1 && PQstatus(conn_) == CONNECTION_OK)
        return true;
    noteLost();
    return false;
}

Link::Held Link::takeLink() {
    Held l{conn_, std::move(prepared_), backend_, loss_};
    conn_ = nullptr;
    prepared_.clear();
    return l;
}

void Link::putLink(Held l) {
    conn_ = l.conn;
    prepared_ = std::move(l.prepared);
    backend_ = l.backend;
    loss_ = l.loss;
}

void Link::dropLink() {
    PQfinish(conn_);
    conn_ = nullptr;
    prepared_.clear();
}

void Link::finish(Held& l) {
    PQfinish(l.conn);
    l.conn = nullptr;
}

void Link::dropLost() {
    dropLink();
    writing_ = false;
}

Result Link::run(const std::string& sql, const Params& params) {
    auto it = prepared_.find(sql);
    if (it == prepared_.end()) {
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
    writing_ = changes(sql);
    Result r = answer(PQsendQueryPrepared(conn_, it->second.c_str(), static_cast<int>(values.size()), values.data(),
                                          nullptr, nullptr, 0));
    check(r);
    return r;
}

// Sends the batch into the pipeline, each statement prepared first when its text is new (a text
// that comes twice in the batch is prepared once); false when libpq did not take it.
bool Link::sendBatch(const std::vector<Statement>& batch, std::map<std::string, std::string>& newNames,
                     std::vector<bool>& prepares) {
    bool sent = true;
    for (size_t i = 0; i < batch.size() && sent; ++i) {
        const Statement& s = batch[i];
        std::string name;
        if (auto known = prepared_.find(s.sql); known != prepared_.end()) {
            name = known->second;
        } else if (auto fresh = newNames.find(s.sql); fresh != newNames.end()) {
            name = fresh->second;
        } else {
            name = "orb" + std::to_string(prepared_.size() + newNames.size() + 1);
            newNames.emplace(s.sql, name);
            prepares[i] = true;
            sent = PQsendPrepare(conn_, name.c_str(), s.sql.c_str(), 0, nullptr) == 1;
        }
        std::vector<const char*> values;
        values.reserve(s.params.size());
        for (const std::string& p : s.params) values.push_back(p.c_str());
        sent = sent &&
               PQsendQueryPrepared(conn_, name.c_str(), static_cast<int>(values.size()), values.data(), nullptr,
                                   nullptr, 0) == 1 &&
               PQpipelineSync(conn_) == 1;
    }
    return sent;
}

std::vector<Result> Link::runBatch(const std::vector<Statement>& batch) {
    for (const Statement& s : batch)
        for (const std::string& p : s.params)
            if (p.find('\0') != std::string::npos) throw Error("a text with a NUL character cannot be stored");
    countRoundTrip();
    requireConnection();
    std::vector<Result> results(batch.size());
    if (batch.empty()) return results;
    if (!PQenterPipelineMode(conn_)) {
        for (Result& r : results) r = Result();
        return results;
    }
    writing_ = std::any_of(batch.begin(), batch.end(), [](const Statement& s) { return changes(s.sql); });
    std::map<std::string, std::string> newNames;
    std::vector<bool> prepares(batch.size(), false);
    const bool sent = sendBatch(batch, newNames, prepares);
    Deadline deadline(resultTimeoutMs_);
    if (!sent || !flush(deadline)) broken();  // libpq could not take or send the batch
    // Each statement's part ends with its sync: the prepare's result (when one was sent), the
    // statement's own result, then PGRES_PIPELINE_SYNC. The first failure of a part is its result.
    for (size_t i = 0; i < batch.size(); ++i) {
        bool failed = false, haveOwn = false;
        int expected = prepares[i] ? 2 : 1;
        for (;;) {
            PGresult* raw = nextResult(deadline);
            if (!raw) {
                if (PQstatus(conn_) == CONNECTION_BAD) broken();
                continue;  // the end of one command's results
            }
            const ExecStatusType st = PQresultStatus(raw);
            if (st == PGRES_PIPELINE_SYNC) {
                PQclear(raw);
                break;
            }
            Result r(raw);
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
        if (prepares[i] && !failed) prepared_.emplace(batch[i].sql, newNames.at(batch[i].sql));
    }
    PQexitPipelineMode(conn_);
    writing_ = false;  // every statement answered
    return results;
}

bool Link::succeeded(const Result& r) {
    const ExecStatusType st = r.get() ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    return st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
}

void Link::exec(const std::string& sql) {
    countRoundTrip();
    requireConnection();
    writing_ = changes(sql);
    Result r = answer(PQsendQuery(conn_, sql.c_str()));
    check(r);
}

void Link::requireConnection() const {
    if (conn_) return;
    noteLost();
    throw Error("the connection to the " + where_ + " was lost: " + lost_);
}

// A statement that may change the database (anything but a read, the start or the end without
// commit of a transaction, and a setting).
bool Link::changes(const std::string& sql) {
    for (const char* harmless : {"SELECT ", "(SELECT ", "BEGIN", "ROLLBACK", "SET "})
        if (sql.rfind(harmless, 0) == 0) return false;
    return true;
}

// Notes, the first time the connection is found lost, what was going on then.
void Link::noteLost() const {
    if (loss_.noted) return;
    loss_.noted = true;
    loss_.writeUnanswered = writing_;
    loss_.backend = backend_;
    for (const int64_t key : heldRecordKeys()) loss_.locks.push_back(key);
}

// Drops the connection: the server did not answer in time, or the program is ending.
void Link::abandon(bool quit) {
    noteLost();
    PQfinish(conn_);  // non-blocking: the goodbye that does not fit into the socket is dropped
    conn_ = nullptr;
    prepared_.clear();
    lost_ = quit ? std::string("the program was asked to end")
                 : "no answer within " + std::to_string(resultTimeoutMs_ / 1000) + " s";
    if (quit) throw QuitApp(0);
    throw Error("the connection to the " + where_ + " was lost: " + lost_);
}

// The connection broke under a statement.
void Link::broken() {
    noteLost();
    prepared_.clear();
    throw Error("the connection to the " + where_ + " was lost");
}

// The result of the statement just sent (the last one, for a text of several), waited for under
// the statement's deadline.
Result Link::answer(int sent) {
    if (!sent) return Result();
    Deadline deadline(resultTimeoutMs_);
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
        if (PQstatus(conn_) == CONNECTION_BAD) return last;
    }
}

// Sends what libpq holds for the server, under the deadline; false when the socket failed.
bool Link::flush(Deadline& deadline) {
    bool ok = false;
    const Wait w = flushWithin(conn_, deadline, &ok);
    if (w != Wait::Ready) abandon(w == Wait::Quit);
    return ok;
}

// The next result, waited for under the deadline; nullptr between the results of two commands
// of a pipeline, at the end of a statement's results, or when the connection broke.
PGresult* Link::nextResult(Deadline& deadline) {
    const Wait w = awaitResult(conn_, deadline);
    if (w != Wait::Ready) abandon(w == Wait::Quit);
    return PQgetResult(conn_);
}

void Link::check(const Result& r) {
    const ExecStatusType st = r.get() ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (conn_ && PQstatus(conn_) == CONNECTION_OK) writing_ = false;  // answered
    if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) return;
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) broken();
    const std::string msg = r.get() ? PQresultErrorMessage(r.get()) : PQerrorMessage(conn_);
    throw Error("database error: " + cleanMessage(msg, std::string()));
}

}  // namespace rt::table::pgsql
