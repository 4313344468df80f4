// The administrator's requests to a running launcher (orbadm logoff, orbadm broadcast), taken by a
// thread of its own: the writer of the quit request in the cargo of ZZUSERTRD.
//
// orbadm writes one record per session into LOGONMSG: the session's log-in id, KIND "LOGOFF" or
// "MESSAGE", the TEXT to show (may be empty for a log-off) and the time SENT. The thread reads the
// records addressed to the log-ins this process registered, on a second connection to the
// database (the program's own connection belongs to its thread), twice a second. For each new
// one, under its record lock: the text is shown without waiting for the user (the message
// presenter's notice, on the GUI thread), SHOWN gets the time, and for a log-off the cargo of
// ZZUSERTRD becomes "QUIT" a moment later, which the event loop obeys at its next pass. A
// request orbadm has withdrawn (marked deleted) is passed over.
#include <QCoreApplication>
#include <QMetaObject>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "contracts/varnik.h"
#include "messages.h"
#include "os/os.h"
#include "session.h"
#include "symbols/symbols.h"
#include "table/connect.h"
#include "table/table.h"

namespace varnik {
namespace {

constexpr const char* kRequestTable = "LOGONMSG";
constexpr const char* kRequestIndex = "LOGONMSG1";
constexpr const char* kRequestKey = "LOGINID";
constexpr auto kPollInterval = std::chrono::milliseconds(500);
// After a failed connection or read, the next try.
constexpr auto kRetryInterval = std::chrono::seconds(5);
// How long the message of a log-off stays on the screen before the launcher ends.
constexpr auto kLogOffNotice = std::chrono::milliseconds(2000);

using rt::table::Engine;
using rt::table::Table;

std::string now() { return rt::os::localTimestamp(); }

class RequestWatch {
public:
    // The register of log-ons is made first, so that it outlives the watch that reads it.
    RequestWatch() { registeredLogIds(); }
    ~RequestWatch() { stop(); }

    // Asked for by the program (takeAdminRequests); the watch starts at the first log-on.
    void enable() { enabled_ = true; }

    // On the program's thread, with the session's engine connected.
    void start() {
        std::lock_guard lock(mutex_);
        if (!enabled_ || thread_.joinable()) return;
        rt::table::ConnectAgain connect = rt::table::secondConnection(rt::vars().text("ZZDBE_NAME"));
        if (!connect) return;
        stopping_ = false;
        thread_ = std::thread([this, connect = std::move(connect)] { run(connect); });
        // Ended before the application object goes, while a queued notice could still run.
        qAddPostRoutine([] { watch().stop(); });
    }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    }

    static RequestWatch& watch() {
        static RequestWatch w;
        return w;
    }

private:
    // Waits for the time or the stop; true when stopping.
    bool pause(std::chrono::milliseconds time) {
        std::unique_lock lock(mutex_);
        return wake_.wait_for(lock, time, [this] { return stopping_; });
    }
    bool stopping() {
        std::lock_guard lock(mutex_);
        return stopping_;
    }

    void run(const rt::table::ConnectAgain& connect) {
        std::unique_ptr<Engine> engine;
        std::unique_ptr<Table> requests;
        while (!stopping()) {
            bool ended = false;
            try {
                if (!engine || !engine->connected()) {
                    requests.reset();
                    engine = connect(nullptr);
                }
                if (engine) ended = pass(*engine, requests);
            } catch (...) {
                // A read that failed (the connection lost, the program ending): try again later.
                requests.reset();
                engine.reset();
            }
            if (ended) return;
            if (pause(engine ? std::chrono::duration_cast<std::chrono::milliseconds>(kPollInterval)
                             : std::chrono::duration_cast<std::chrono::milliseconds>(kRetryInterval)))
                return;
        }
    }

    // One look at the requests. True when a log-off was taken: the watch is over.
    bool pass(Engine& engine, std::unique_ptr<Table>& requests) {
        if (!requests) {
            if (!engine.exists(kRequestTable)) return false;
            requests = engine.open(kRequestTable, false, 1);
            indexed_ = requests->indexUsable(kRequestIndex, kRequestKey);
            if (indexed_) requests->setIndexes({kRequestIndex});
        }
        const std::vector<std::string> ids = registeredLogIds();
        if (ids.empty()) return false;
        std::vector<int64_t> due;
        auto consider = [&](const std::string& id) {
            if (rt::text::trim(requests->get("LOGINID").text()) != id) return;
            if (!rt::text::trim(requests->get("SHOWN").text()).empty()) return;
            if (!handled_.count(requests->recno())) due.push_back(requests->recno());
        };
        for (const std::string& id : ids) {
            if (indexed_) {
                // The records whose key begins with the id, the one itself among them.
                for (requests->seek(rt::Value(id)); !requests->eof(); requests->skip(1)) {
                    if (requests->get("LOGINID").text().compare(0, id.size(), id) != 0) break;
                    consider(id);
                }
            } else {
                for (requests->goTop(); !requests->eof(); requests->skip(1)) consider(id);
            }
        }
        for (int64_t recno : due) {
            if (stopping()) return true;
            if (!requests->lock(recno, 1)) continue;  // being withdrawn just now: seen at the next pass
            requests->goTo(recno);
            if (requests->eof() || requests->deleted() || !rt::text::trim(requests->get("SHOWN").text()).empty()) {
                requests->unlock();
                handled_.insert(recno);
                continue;
            }
            const std::string kind = rt::text::upper(rt::text::trim(requests->get("KIND").text()));
            const std::string text = rt::text::trim(requests->get("TEXT").text());
            if (!text.empty() && !showOnGuiThread(text)) {
                requests->unlock();
                return true;  // stopping
            }
            requests->put("SHOWN", rt::Value(now()));
            requests->commit();
            requests->unlock();
            handled_.insert(recno);
            if (kind == "LOGOFF") {
                if (!text.empty() && pause(kLogOffNotice)) return true;
                quitChannel()->setCargo("QUIT");
                return true;
            }
        }
        return false;
    }

    // Has the text shown on the GUI thread and waits until it is; false when the watch stops
    // first.
    bool showOnGuiThread(const std::string& text) {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return false;
        auto shown = std::make_shared<std::promise<void>>();
        std::future<void> done = shown->get_future();
        QMetaObject::invokeMethod(
            app,
            [text, shown] {
                showNotice(text);
                shown->set_value();
            },
            Qt::QueuedConnection);
        while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
            if (stopping()) return false;
        return true;
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool enabled_ = false;
    bool stopping_ = false;
    std::thread thread_;
    // Thread only:
    std::set<int64_t> handled_;
    bool indexed_ = false;
};

}  // namespace

void takeAdminRequests() { RequestWatch::watch().enable(); }

void sessionRegistered() { RequestWatch::watch().start(); }

}  // namespace varnik
