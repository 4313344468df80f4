#include "table/pgsql/pg_link.h"

#include <poll.h>

#include <algorithm>
#include <cstring>

#include "table/pgsql/pg_wait.h"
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

}  // namespace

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

Link::Link(std::string where, int connectSeconds, int resultTimeoutMs)
    : resultTimeoutMs_(resultTimeoutMs), connectSeconds_(connectSeconds), where_(std::move(where)) {}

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

void Link::requireConnection() const {
    if (conn_) return;
    noteLost();
    throw Error("the connection to the " + where_ + " was lost: " + lost_);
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

}  // namespace rt::table::pgsql
