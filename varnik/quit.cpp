// The quit channel of ZZUSERTRD.
#include <mutex>

#include "contracts/varnik.h"
#include "value/quit.h"

namespace varnik {
namespace {
std::mutex gCargoMutex;
std::string gCargo;
}  // namespace

std::string QuitChannel::typeName() const { return "THREAD"; }

std::string QuitChannel::cargo() const {
    if (rt::quitSignalled()) return "QUIT";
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

void installQuitSignals() { rt::installQuitSignals(); }

}  // namespace varnik
