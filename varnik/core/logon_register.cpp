// The log-on register (LOGONREG): a record per log-on with host, program, user, log-in id and the
// times of log-on and log-off.
//
// A process holds the record lock of each log-on it registered until it writes the log-off: the
// lock ends with the process (the lock file's descriptor on the embedded engine, the connection on
// the server), so another program (orbadm sessions) tells a running session from one whose program
// died without logging off by trying that lock. Those locks say only that the session lives: after
// a lost connection they are taken again on the new one (reconnectSession).
#include <poll.h>

#include <QCoreApplication>
#include <chrono>
#include <ctime>
#include <iterator>
#include <map>
#include <mutex>
#include <vector>

#include "contracts/varnik.h"
#include "os/os.h"
#include "session.h"
#include "symbols/session_globals.h"
#include "symbols/symbols.h"
#include "table/table.h"
#include "value/quit.h"

namespace varnik {
namespace {

constexpr const char* kRegisterTable = "LOGONREG";

// A log-on this process registered: its record, and the register opened for it, which holds the
// record's lock.
struct Held {
    int64_t recno = 0;
    std::unique_ptr<rt::table::Table> table;
};

// The log-ons this process has registered: log-in id -> its log-ons, the latest last.
struct Registered {
    std::mutex mutex;
    std::map<std::string, std::vector<Held>> records;
};

Registered& registered() {
    static Registered r;
    return r;
}

std::string now() { return rt::os::localTimestamp(); }

// The log-on register of the session's engine, opened outside the work areas so that no
// program's current work area or record position changes; nullptr when it cannot be opened.
std::unique_ptr<rt::table::Table> openRegister() {
    rt::table::Engine* engine = rt::table::findEngine(rt::vars().text(rt::session::kEngineName));
    if (!engine || !engine->connected()) return nullptr;
    try {
        return engine->open(kRegisterTable, false, 5);
    } catch (const rt::Error&) {
        return nullptr;
    }
}

}  // namespace

bool APP_ENTER(std::string_view host, std::string_view program, std::string_view user, std::string_view logId) {
    auto reg = openRegister();
    if (!reg) return false;
    try {
        if (!reg->append()) {
            SHOWWRITEERR(std::string(kRegisterTable) + ": " + reg->lastError());
            return false;
        }
        reg->put("LOGINID", rt::Value(rt::text::trim(logId)));
        reg->put("HOST", rt::Value(rt::text::trim(host)));
        reg->put("PROGRAM", rt::Value(rt::text::trim(program)));
        reg->put("USERID", rt::Value(rt::text::trim(user)));
        reg->put("LOGON", rt::Value(now()));
        reg->commit();
        // The new record stays locked while the session runs.
        const int64_t recno = reg->recno();
        {
            std::lock_guard lock(registered().mutex);
            registered().records[rt::text::trim(logId)].push_back({recno, std::move(reg)});
        }
        sessionRegistered();
        return true;
    } catch (const rt::Error& e) {
        SHOWWRITEERR(std::string(kRegisterTable) + ": " + e.what());
        return false;
    }
}

bool APP_EXIT(std::string_view logId) {
    const std::string id = rt::text::trim(logId);
    if (id.empty()) return false;
    // The latest log-on of that id this process registered, with the register that holds its lock.
    Held held;
    {
        std::lock_guard lock(registered().mutex);
        auto it = registered().records.find(id);
        if (it != registered().records.end() && !it->second.empty()) {
            held = std::move(it->second.back());
            it->second.pop_back();
            if (it->second.empty()) registered().records.erase(it);
        }
    }
    std::unique_ptr<rt::table::Table> reg = std::move(held.table);
    if (!reg) reg = openRegister();
    if (!reg) return false;
    try {
        int64_t recno = held.recno;
        if (recno == 0) {
            // Not registered by this process: the latest open log-on with that id.
            for (reg->goTop(); !reg->eof(); reg->skip(1))
                if (rt::text::trim(reg->get("LOGINID").text()) == id &&
                    rt::text::trim(reg->get("LOGOFF").text()).empty())
                    recno = reg->recno();
        }
        if (recno == 0) return false;
        reg->goTo(recno);
        if (reg->eof() || !reg->lock(recno, 5)) return false;
        reg->put("LOGOFF", rt::Value(now()));
        reg->commit();
        reg->unlock();
        return true;
    } catch (const rt::Error& e) {
        SHOWWRITEERR(std::string(kRegisterTable) + ": " + e.what());
        return false;
    }
}

namespace {

// The pauses before the tries after the first one: about 15 s from the first try to the last.
constexpr int kReconnectPausesMs[] = {500, 1000, 2000, 4000, 8000};

// Whether the record lock is the one of a log-on this process registered and has not closed.
bool heldForSession(const rt::table::Table& table, int64_t recno) {
    std::lock_guard lock(registered().mutex);
    for (const auto& [id, held] : registered().records)
        for (const Held& h : held)
            if (h.table.get() == &table && h.recno == recno) return true;
    return false;
}

// Waits `ms`, keeping the window drawn (what the user does meanwhile waits in the event queue);
// SIGTERM and SIGINT end the wait and the program.
void pause(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (rt::quitSignalled()) throw rt::QuitApp(0);
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) return;
        if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        pollfd quit = {rt::quitSignalFd(), POLLIN, 0};
        ::poll(&quit, quit.fd >= 0 ? 1 : 0, static_cast<int>(std::min<int64_t>(left, 50)));
    }
}

}  // namespace

bool reconnectSession() {
    using R = rt::table::Engine::Reconnect;
    rt::table::Engine* engine = rt::table::findEngine(rt::vars().text(rt::session::kEngineName));
    if (!engine) return false;
    if (engine->connected()) return true;
    // A password changed in a program this one started is the one the reconnect logs on with.
    takePasswordReplies();
    std::string error;
    R r = engine->reconnect(heldForSession, &error);
    for (size_t i = 0; r == R::NotNow && i < std::size(kReconnectPausesMs); ++i) {
        pause(kReconnectPausesMs[i]);
        r = engine->reconnect(heldForSession, &error);
    }
    return r == R::Done;
}

std::vector<std::string> registeredLogIds() {
    std::lock_guard lock(registered().mutex);
    std::vector<std::string> ids;
    for (const auto& [id, held] : registered().records)
        if (!held.empty()) ids.push_back(id);
    return ids;
}

}  // namespace varnik
