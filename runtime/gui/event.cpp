#include "gui/event.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "gui/internal.h"
#include "gui/part.h"
#include "value/quit.h"

namespace rt::gui {

namespace {

struct Queue {
    std::mutex mutex;
    std::condition_variable posted;
    std::deque<Event> events;
};

// Never destroyed: a thread may still post while the process ends.
Queue& queue() {
    static Queue* q = new Queue;
    return *q;
}

std::atomic<std::uint64_t> gTaken{0};

std::optional<Event> take() {
    Queue& q = queue();
    std::lock_guard lock(q.mutex);
    if (q.events.empty()) return std::nullopt;
    Event e = std::move(q.events.front());
    q.events.pop_front();
    ++gTaken;
    return e;
}

QEvent::Type wakeEventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// A post from another thread must end a wait in processEvents on the GUI thread: a Qt event
// posted to the application object does that (it is delivered and ignored).
void wakeGuiThread() {
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread()) QCoreApplication::postEvent(app, new QEvent(wakeEventType()));
}

Event waitWithoutQt(int timeoutMs) {
    Queue& q = queue();
    std::unique_lock lock(q.mutex);
    auto ready = [&] { return !q.events.empty(); };
    if (timeoutMs < 0)
        q.posted.wait(lock, ready);
    else if (!q.posted.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready))
        return {};
    Event e = std::move(q.events.front());
    q.events.pop_front();
    ++gTaken;
    return e;
}

}  // namespace

void postEvent(Event event) {
    Queue& q = queue();
    {
        std::lock_guard lock(q.mutex);
        q.events.push_back(std::move(event));
    }
    q.posted.notify_all();
    wakeGuiThread();
}

void postEvent(int code, rt::Value mp1, rt::Value mp2, std::shared_ptr<Part> source) {
    postEvent(Event{code, std::move(mp1), std::move(mp2), std::move(source)});
}

Event nextEvent(int timeoutMs) {
    if (auto e = take()) return std::move(*e);
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return waitWithoutQt(timeoutMs);
    if (QThread::currentThread() != app->thread())
        throw rt::Error("nextEvent: the event queue is read on the GUI thread");
    // A quit signal ends the wait at once (the program's loop decides what then happens); the
    // watch on its pipe wakes a wait that is already running.
    detail::watchQuitSignal();
    if (rt::quitSignalled()) timeoutMs = 0;

    if (timeoutMs == 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return take().value_or(Event{});
    }

    QDeadlineTimer deadline =
        timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeoutMs, Qt::PreciseTimer);
    // The timer's expiry is what ends a wait in processEvents when nothing else happens.
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    for (;;) {
        if (timeoutMs > 0 && !timer.isActive()) {
            qint64 left = deadline.remainingTime();
            if (left <= 0) return take().value_or(Event{});
            timer.start(static_cast<int>(left));
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (auto e = take()) return std::move(*e);
        if (deadline.hasExpired() || rt::quitSignalled()) return {};
    }
}

std::uint64_t eventsTaken() { return gTaken.load(); }

std::size_t pendingEvents() {
    Queue& q = queue();
    std::lock_guard lock(q.mutex);
    return q.events.size();
}

void discardEvents() {
    std::deque<Event> dropped;
    Queue& q = queue();
    {
        std::lock_guard lock(q.mutex);
        dropped.swap(q.events);
    }
    // The events (and the parts they hold) go here, outside the lock.
}

bool dispatchEvent(const Event& event) {
    if (!event || !event.source) return false;
    return event.source->handleEvent(event.code, event.mp1, event.mp2);
}

}  // namespace rt::gui
