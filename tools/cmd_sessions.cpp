// The sessions commands of the administrator's tool (see cmd_sessions.h).
#include "cmd_sessions.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "os/os.h"
#include "schema.h"

namespace orb::admin {

namespace {

using rt::Value;
using rt::table::Engine;
using rt::table::Table;

constexpr const char* kRegisterTable = "LOGONREG";
// The index a launcher reads its requests by.
constexpr const char* kRequestIndex = "LOGONMSG1";
constexpr const char* kRequestKey = "LOGINID";
// The program id under which the launcher registers its log-ons: the sessions that take requests.
constexpr const char* kLauncher = "ORBDESK";
constexpr int kOpenAttempts = 3;
constexpr int kLockAttempts = 5;
// A launcher looks for requests twice a second and ends within 5 s of taking a log-off; the
// waits leave room for a busy machine.
constexpr auto kEndWait = std::chrono::seconds(15);
constexpr auto kShowWait = std::chrono::seconds(10);
constexpr auto kWaitStep = std::chrono::milliseconds(100);

std::string now() { return rt::os::localTimestamp(); }

std::string trimmed(const Table& t, const char* field) { return rt::text::trim(t.get(field).text()); }

std::unique_ptr<Table> openTable(Engine& engine, const std::string& name) {
    if (!engine.exists(name)) throw rt::Error("the database has no table " + name);
    return engine.open(name, false, kOpenAttempts);
}

struct Session {
    int64_t recno = 0;
    std::string logId, user, host, program, since;
    bool live = false;

    bool launcher() const { return rt::text::upper(program) == kLauncher; }
    std::string describe() const { return logId + " (" + user + " on " + host + ")"; }
};

// Whether the program that registered the record still holds its lock. The lock is taken only
// when it is free (its program is gone) and given back at once.
bool holderRuns(Table& reg, int64_t recno) {
    if (!reg.lock(recno, 1)) return true;
    reg.unlock();
    return false;
}

// The log-ons without a log-off time, in the order they were registered.
std::vector<Session> openSessions(Table& reg) {
    std::vector<Session> sessions;
    for (reg.goTop(); !reg.eof(); reg.skip(1)) {
        if (!trimmed(reg, "LOGOFF").empty()) continue;
        sessions.push_back({reg.recno(), trimmed(reg, "LOGINID"), trimmed(reg, "USERID"), trimmed(reg, "HOST"),
                            trimmed(reg, "PROGRAM"), trimmed(reg, "LOGON"), false});
    }
    for (Session& s : sessions) s.live = holderRuns(reg, s.recno);
    return sessions;
}

// Writes the log-off time of a session whose program has ended; false when its program still
// holds the record (it runs) or another program closed it meanwhile.
bool closeEnded(Table& reg, const Session& s) {
    if (!reg.lock(s.recno, 1)) return false;
    reg.goTo(s.recno);
    const bool open = !reg.eof() && trimmed(reg, "LOGOFF").empty();
    if (open) {
        reg.put("LOGOFF", Value(now()));
        reg.commit();
    }
    reg.unlock();
    return open;
}

// Writes a request to a session; its record number.
int64_t sendRequest(Table& requests, const Session& s, const std::string& kind, const std::string& text) {
    if (!requests.append())
        throw rt::Error("cannot write a request to " + s.logId + ": " + requests.lastError() + "; nothing was sent");
    const int64_t recno = requests.recno();
    requests.put("LOGINID", Value(s.logId));
    requests.put("KIND", Value(kind));
    requests.put("TEXT", Value(text));
    requests.put("SENT", Value(now()));
    requests.commit();
    requests.unlock();
    return recno;
}

// Whether the launcher has taken the request (it writes SHOWN).
bool taken(Table& requests, int64_t recno) {
    requests.goTo(recno);
    return !requests.eof() && !trimmed(requests, "SHOWN").empty();
}

// Takes back a request the launcher has not taken: true when it is withdrawn, false when the
// launcher took it meanwhile.
bool withdraw(Table& requests, int64_t recno) {
    if (!requests.lock(recno, kLockAttempts)) return false;  // the launcher is taking it now
    requests.goTo(recno);
    const bool open = !requests.eof() && trimmed(requests, "SHOWN").empty();
    if (open) {
        requests.markDeleted();
        requests.commit();
    }
    requests.unlock();
    return open;
}

std::string checkedText(const std::string& text, const char* what) {
    const std::string t = rt::text::trim(text);
    if (t.find_first_of("\r\n\t") != std::string::npos)
        throw rt::Error(std::string("the ") + what + " must be one line");
    if (rt::text::length(t) > static_cast<size_t>(orb::schema::kRequestTextWidth))
        throw rt::Error(std::string("the ") + what + " is longer than " +
                        std::to_string(orb::schema::kRequestTextWidth) + " characters");
    return t;
}

// The user id as USERFLM stores it, found without regard to case.
std::string knownUser(Engine& engine, const std::string& user) {
    const std::string wanted = rt::text::upper(rt::text::trim(user));
    auto users = openTable(engine, "USERFLM");
    for (users->goTop(); !users->eof(); users->skip(1))
        if (!wanted.empty() && rt::text::upper(trimmed(*users, "USERID")) == wanted) return trimmed(*users, "USERID");
    throw rt::Error("there is no user " + rt::text::trim(user));
}

// Pads each column to its widest cell.
void printTable(const std::vector<std::vector<std::string>>& rows, std::ostream& out) {
    std::vector<size_t> widths;
    for (const auto& row : rows)
        for (size_t c = 0; c < row.size(); ++c) {
            if (widths.size() <= c) widths.push_back(0);
            widths[c] = std::max(widths[c], rt::text::length(row[c]));
        }
    for (const auto& row : rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c)
            line += c + 1 < row.size() ? rt::text::padRight(row[c], static_cast<int>(widths[c])) + "  " : row[c];
        out << line << "\n";
    }
}

}  // namespace

std::string OpenSession::describe() const {
    return logId + " (" + user + " on " + host + ", " + program + ", since " + since + ")";
}

std::vector<OpenSession> openSessions(Engine& engine) {
    std::vector<OpenSession> open;
    if (!engine.exists(kRegisterTable)) return open;
    auto reg = openTable(engine, kRegisterTable);
    for (const Session& s : openSessions(*reg)) open.push_back({s.logId, s.user, s.host, s.program, s.since, s.live});
    return open;
}

// The request table with the index launchers read it by; made when the database lacks them.
std::unique_ptr<Table> openRequests(Engine& engine) {
    if (!engine.exists(orb::schema::kRequestTable)) {
        const auto tables = orb::schema::systemTables();
        engine.create(orb::schema::kRequestTable, orb::schema::findTable(tables, orb::schema::kRequestTable)->fields);
    }
    auto requests = engine.open(orb::schema::kRequestTable, false, kOpenAttempts);
    if (!requests->indexUsable(kRequestIndex, kRequestKey)) requests->createIndex(kRequestKey, kRequestIndex);
    return requests;
}

int listSessions(Engine& engine, std::ostream& out) {
    auto reg = openTable(engine, kRegisterTable);
    const std::vector<Session> sessions = openSessions(*reg);
    if (sessions.empty()) {
        out << "nobody is logged on\n";
        return 0;
    }
    std::vector<std::vector<std::string>> rows = {{"LOGIN ID", "USER", "HOST", "PROGRAM", "SINCE", "STATE"}};
    for (const Session& s : sessions)
        rows.push_back({s.logId, s.user, s.host, s.program, s.since, s.live ? "live" : "dead"});
    printTable(rows, out);
    return 0;
}

// Over the complexity bound: left for the move of orbadm's commands into files of their own.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
int logOff(Engine& engine, const SessionChoice& choice, const std::optional<std::string>& message, std::ostream& out,
           std::ostream& err, const EndLockHolder& endHolder) {
    const std::string text = message ? checkedText(*message, "message") : std::string();
    std::string user;
    if (choice.user) user = knownUser(engine, *choice.user);
    auto reg = openTable(engine, kRegisterTable);
    std::vector<Session> chosen;
    std::vector<Session> untouched;  // live sessions of programs that take no requests
    for (const Session& s : openSessions(*reg)) {
        const bool match = choice.all || (choice.logId && s.logId == rt::text::trim(*choice.logId)) ||
                           (choice.user && rt::text::upper(s.user) == rt::text::upper(user));
        if (!match) continue;
        (s.live && !s.launcher() ? untouched : chosen).push_back(s);
    }
    if (choice.logId && chosen.empty() && untouched.empty()) {
        const std::string id = rt::text::trim(*choice.logId);
        for (reg->goTop(); !reg->eof(); reg->skip(1))
            if (trimmed(*reg, "LOGINID") == id) throw rt::Error("the session " + id + " is closed already");
        throw rt::Error("there is no session with the log-in id " + id);
    }
    for (const Session& s : untouched)
        out << "left " << s.describe() << " running: " << s.program << " takes no log-off requests\n";
    if (chosen.empty()) {
        out << (choice.user ? user + " has no open session" : std::string("nobody is logged on")) << "\n";
        return 0;
    }

    // Sessions whose program has ended are closed here; the running launchers get a request.
    std::unique_ptr<Table> requests;
    struct Pending {
        Session session;
        int64_t request;
    };
    std::vector<Pending> pending;
    for (const Session& s : chosen) {
        if (!s.live) {
            if (closeEnded(*reg, s)) out << "closed " << s.describe() << ": its program had ended\n";
            continue;
        }
        if (!requests) requests = openRequests(engine);
        pending.push_back({s, sendRequest(*requests, s, "LOGOFF", text)});
    }

    // Each launcher ends by itself; its log-off is written once its lock is free.
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + kEndWait;
    while (!pending.empty()) {
        for (auto it = pending.begin(); it != pending.end();) {
            if (holderRuns(*reg, it->session.recno)) {
                ++it;
                continue;
            }
            const bool shown = taken(*requests, it->request);
            closeEnded(*reg, it->session);
            out << "logged off " << it->session.describe()
                << (text.empty() ? ""
                    : shown      ? ", the message shown"
                                 : ", the message not shown")
                << "\n";
            it = pending.erase(it);
        }
        if (pending.empty() || std::chrono::steady_clock::now() >= until) break;
        std::this_thread::sleep_for(kWaitStep);
    }
    for (const Pending& p : pending) {
        bool closed = false;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(kEndWait).count();
        if (withdraw(*requests, p.request))
            err << "orbadm: " << p.session.describe() << " did not take the log-off within " << seconds
                << " s; the request is withdrawn and the session stays open\n";
        else if (!endHolder)
            err << "orbadm: " << p.session.describe() << " took the log-off but has not ended within " << seconds
                << " s\n";
        else if (std::string why; !endHolder(kRegisterTable, p.session.recno, &why))
            err << "orbadm: " << p.session.describe() << " took the log-off but has not ended within " << seconds
                << " s, and cannot be ended: " << why << "\n";
        else if (!closeEnded(*reg, p.session))
            err << "orbadm: " << p.session.describe() << " was ended, but its log-off cannot be written\n";
        else {
            closed = true;
            out << "logged off " << p.session.describe() << ": it took the log-off but had not ended within " << seconds
                << " s, so its server process was ended\n";
        }
        if (!closed) status = 1;
    }
    return status;
}

int broadcast(Engine& engine, const std::string& message, std::ostream& out, std::ostream& err) {
    const std::string text = checkedText(message, "message");
    if (text.empty()) throw rt::Error("the message is empty");
    auto reg = openTable(engine, kRegisterTable);
    std::vector<Session> running;
    for (const Session& s : openSessions(*reg))
        if (s.live && s.launcher()) running.push_back(s);
    if (running.empty()) {
        out << "no launcher is running; the message was not sent\n";
        return 0;
    }
    auto requests = openRequests(engine);
    struct Pending {
        Session session;
        int64_t request;
    };
    std::vector<Pending> pending;
    for (const Session& s : running) pending.push_back({s, sendRequest(*requests, s, "MESSAGE", text)});

    const auto until = std::chrono::steady_clock::now() + kShowWait;
    while (!pending.empty()) {
        for (auto it = pending.begin(); it != pending.end();) {
            if (!taken(*requests, it->request)) {
                ++it;
                continue;
            }
            out << "shown in " << it->session.describe() << "\n";
            it = pending.erase(it);
        }
        if (pending.empty() || std::chrono::steady_clock::now() >= until) break;
        std::this_thread::sleep_for(kWaitStep);
    }
    int status = 0;
    for (const Pending& p : pending) {
        if (!withdraw(*requests, p.request)) {
            out << "shown in " << p.session.describe() << "\n";
            continue;
        }
        status = 1;
        err << "orbadm: " << p.session.describe() << " did not show the message within "
            << std::chrono::duration_cast<std::chrono::seconds>(kShowWait).count() << " s; it is withdrawn\n";
    }
    return status;
}

}  // namespace orb::admin
