// The quit channel of ZZUSERTRD.
#include <atomic>
#include <csignal>
#include <mutex>

#include "contracts/varnik.h"

namespace varnik {
namespace {
std::mutex gCargoMutex;
std::string gCargo;
// Set from a signal handler: only a lock-free atomic may be touched there.
std::atomic<bool> gSignalled{false};

extern "C" void onQuitSignal(int) { gSignalled.store(true); }
}  // namespace

std::string QuitChannel::typeName() const { return "THREAD"; }

std::string QuitChannel::cargo() const {
    if (gSignalled.load()) return "QUIT";
    std::lock_guard lock(gCargoMutex);
    return gCargo;
}

void QuitChannel::setCargo(std::string cargo) {
    std::lock_guard lock(gCargoMutex);
    gCargo = std::move(cargo);
}

std::shared_ptr<QuitChannel> quitChannel() {
    static const auto channel = std::make_shared<QuitChannel>();
    return channel;
}

void installQuitSignals() {
    struct sigaction sa {};
    sa.sa_handler = onQuitSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

}  // namespace varnik
