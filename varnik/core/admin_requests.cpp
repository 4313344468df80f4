// The administrator's requests to a running launcher (orbadm logoff, orbadm broadcast), taken on
// the program's own thread and connection: the writer of the quit request in the cargo of
// ZZUSERTRD.
//
// orbadm writes one record per session into LOGONMSG: the session's log-in id, KIND "LOGOFF" or
// "MESSAGE", the TEXT to show (may be empty for a log-off) and the time SENT. A timer of the
// program's thread reads the records addressed to the log-ins this process registered twice a
// second, through the session's own connection: a launcher holds one connection to the server,
// however many launchers a server serves. The timer runs wherever the thread dispatches Qt's
// events: while the event loop waits for the next event and while a modal dialog is open; never
// inside a statement (a statement's wait dispatches nothing), so the connection is never used by
// two at once. While the connection is lost (or being made again) the timer passes. For each new
// request, under its record lock: the text is shown without waiting for the user (the message
// presenter's notice), SHOWN gets the time, and for a log-off the program's quit request is raised
// a moment later: the cargo of ZZUSERTRD reads "QUIT" from then on, which the event loop obeys at
// its next pass, and a modal dialog's wait ends as at a quit signal. A request orbadm has
// withdrawn (marked deleted) is passed over.
#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <set>

#include "contracts/varnik.h"
#include "messages.h"
#include "os/os.h"
#include "session.h"
#include "symbols/session_globals.h"
#include "symbols/symbols.h"
#include "table/table.h"
#include "value/quit.h"

namespace varnik {
namespace {

constexpr const char* kRequestTable = "LOGONMSG";
constexpr const char* kRequestIndex = "LOGONMSG1";
constexpr const char* kRequestKey = "LOGINID";
constexpr auto kPollInterval = std::chrono::milliseconds(500);
// How long the message of a log-off stays on the screen before the launcher ends.
constexpr auto kLogOffNotice = std::chrono::milliseconds(2000);

using rt::table::Engine;
using rt::table::Table;

std::string now() { return rt::os::localTimestamp(); }

class RequestWatch {
public:
    // Asked for by the program (takeAdminRequests); the watch starts at the first log-on.
    void enable() { enabled_ = true; }

    // On the program's thread, with the session's engine connected.
    void start() {
        QCoreApplication* app = QCoreApplication::instance();
        if (!enabled_ || timer_ || over_ || !app) return;
        timer_ = new QTimer(app);
        QObject::connect(timer_, &QTimer::timeout, [this] { look(); });
        timer_->start(kPollInterval);
        // The request table is closed while its connection is still there.
        qAddPostRoutine([] { watch().stop(); });
    }

    void stop() {
        if (timer_) timer_->stop();
        closeRequests();
    }

    static RequestWatch& watch() {
        static RequestWatch w;
        return w;
    }

private:
    void closeRequests() {
        try {
            requests_.reset();
        } catch (...) {
            // The connection is gone, and the table's locks with it.
        }
    }

    // One look at the requests, when the session's connection is there.
    void look() {
        if (busy_ || over_) return;
        busy_ = true;
        struct Done {
            bool& busy;
            ~Done() { busy = false; }
        } done{busy_};
        Engine* engine = rt::table::findEngine(rt::vars().text(rt::session::kEngineName));
        if (!engine || !engine->connected()) return;
        try {
            if (pass(*engine)) {
                over_ = true;
                stop();
            }
        } catch (...) {
            // A read that failed (the connection lost meanwhile): the table is opened again at
            // the next look. The wait a quit signal cut short (rt::QuitApp) must not cross Qt's
            // dispatch either: the event loop sees the signal and ends the program.
            closeRequests();
        }
    }

    // One look at the requests. True when a log-off was taken: the watch is over.
    bool pass(Engine& engine) {
        if (!requests_) {
            if (!engine.exists(kRequestTable)) return false;
            requests_ = engine.open(kRequestTable, false, 1);
            indexed_ = requests_->indexUsable(kRequestIndex, kRequestKey);
            if (indexed_) requests_->setIndexes({kRequestIndex});
        }
        const std::vector<std::string> ids = registeredLogIds();
        if (ids.empty()) return false;
        for (int64_t recno : due(ids))
            if (take(recno)) return true;
        return false;
    }

    // The record numbers of the requests to these sessions not shown yet and not handled.
    std::vector<int64_t> due(const std::vector<std::string>& ids) {
        Table& requests = *requests_;
        std::vector<int64_t> found;
        auto consider = [&](const std::string& id) {
            if (rt::text::trim(requests.get("LOGINID").text()) != id) return;
            if (!rt::text::trim(requests.get("SHOWN").text()).empty()) return;
            if (!handled_.count(requests.recno())) found.push_back(requests.recno());
        };
        for (const std::string& id : ids) {
            if (indexed_) {
                // The records whose key begins with the id, the one itself among them.
                for (requests.seek(rt::Value(id)); !requests.eof(); requests.skip(1)) {
                    if (requests.get("LOGINID").text().compare(0, id.size(), id) != 0) break;
                    consider(id);
                }
            } else {
                for (requests.goTop(); !requests.eof(); requests.skip(1)) consider(id);
            }
        }
        return found;
    }

    // Shows the request of this record, unless it went or was shown meanwhile, and marks it
    // shown. True when it was a log-off.
    bool take(int64_t recno) {
        Table& requests = *requests_;
        if (!requests.lock(recno, 1)) return false;  // being withdrawn just now: seen at the next look
        requests.goTo(recno);
        if (requests.eof() || requests.deleted() || !rt::text::trim(requests.get("SHOWN").text()).empty()) {
            requests.unlock();
            handled_.insert(recno);
            return false;
        }
        const std::string kind = rt::text::upper(rt::text::trim(requests.get("KIND").text()));
        const std::string text = rt::text::trim(requests.get("TEXT").text());
        if (!text.empty()) showNotice(text);
        requests.put("SHOWN", rt::Value(now()));
        requests.commit();
        requests.unlock();
        handled_.insert(recno);
        if (kind != "LOGOFF") return false;
        // The message stays on the screen a moment before the launcher ends. A modal dialog open
        // meanwhile (the quit question, a message) closes at the request.
        QTimer::singleShot(text.empty() ? std::chrono::milliseconds(0) : kLogOffNotice, [] { rt::requestQuit(); });
        return true;
    }

    bool enabled_ = false;
    bool over_ = false;  // a log-off was taken
    bool busy_ = false;  // a look is running (a notice shown from it must not start another)
    QPointer<QTimer> timer_;
    std::unique_ptr<Table> requests_;
    std::set<int64_t> handled_;
    bool indexed_ = false;
};

}  // namespace

void takeAdminRequests() { RequestWatch::watch().enable(); }

void sessionRegistered() { RequestWatch::watch().start(); }

}  // namespace varnik
