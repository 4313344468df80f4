#include "value/quit.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>

namespace rt {
namespace {

// Touched from the signal handler: lock-free atomics and write(2) only.
std::atomic<bool> gSignalled{false};
std::atomic<int> gWriteFd{-1};
std::atomic<int> gReadFd{-1};

extern "C" void onQuitSignal(int) {
    const int saved = errno;
    gSignalled.store(true);
    const int fd = gWriteFd.load();
    if (fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);  // a full pipe is a woken one already
    }
    errno = saved;
}

// The pipe, made at the first need: by the handlers' installation, by a watcher that asks for
// its read end, or by the program's own request.
void makePipe() {
    static std::once_flag once;
    std::call_once(once, [] {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            gReadFd.store(fds[0]);
            gWriteFd.store(fds[1]);
        }
    });
}

}  // namespace

void installQuitSignals() {
    static std::once_flag once;
    std::call_once(once, [] {
        makePipe();
        struct sigaction sa {};
        sa.sa_handler = onQuitSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGINT, &sa, nullptr);
    });
}

void requestQuit() {
    makePipe();
    onQuitSignal(0);
}

bool quitSignalled() { return gSignalled.load(); }

int quitSignalFd() {
    makePipe();
    return gReadFd.load();
}

void drainQuitSignalFd() {
    const int fd = gReadFd.load();
    if (fd < 0) return;
    char buf[64];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
}

void resetQuitSignal() {
    drainQuitSignalFd();
    gSignalled.store(false);
}

}  // namespace rt
