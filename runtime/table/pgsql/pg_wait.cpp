#include "table/pgsql/pg_wait.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "table/pgsql/pg_common.h"
#include "value/quit.h"

namespace rt::table::pgsql {

int Deadline::leftMs() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<int64_t>(0, left.count()));
}

void Deadline::shortenForQuit() {
    const auto grace = std::chrono::steady_clock::now() + std::chrono::milliseconds(kQuitGraceMs);
    if (!quit_ && grace < end_) end_ = grace;
    quit_ = true;
}

Wait waitSocket(PGconn* conn, short events, Deadline& deadline) {
    for (;;) {
        if (rt::quitSignalled()) deadline.shortenForQuit();
        const int left = deadline.leftMs();
        if (left == 0) return deadline.quit() ? Wait::Quit : Wait::TimedOut;
        pollfd fds[2] = {{PQsocket(conn), events, 0}, {rt::quitSignalFd(), POLLIN, 0}};
        const nfds_t count = fds[1].fd >= 0 && !deadline.quit() ? 2 : 1;
        const int n = ::poll(fds, count, left);
        if (n < 0 && errno != EINTR) return Wait::Ready;  // libpq reports the socket's failure
        if (n > 0 && fds[0].revents != 0) return Wait::Ready;
    }
}

Wait flushWithin(PGconn* conn, Deadline& deadline, bool* ok) {
    *ok = false;
    for (;;) {
        const int flushed = PQflush(conn);
        if (flushed < 0) return Wait::Ready;
        if (flushed == 0) {
            *ok = true;
            return Wait::Ready;
        }
        const Wait w = waitSocket(conn, POLLOUT | POLLIN, deadline);
        if (w != Wait::Ready) return w;
        if (!PQconsumeInput(conn)) return Wait::Ready;
    }
}

Wait awaitResult(PGconn* conn, Deadline& deadline) {
    while (PQisBusy(conn)) {
        const Wait w = waitSocket(conn, POLLIN, deadline);
        if (w != Wait::Ready) return w;
        if (!PQconsumeInput(conn)) break;  // the connection broke: the results end with the failure
    }
    return Wait::Ready;
}

}  // namespace rt::table::pgsql
