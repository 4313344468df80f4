// Ending the program (QUITAPP, APPQUIT) and the quit channel of ZZUSERTRD.
#include <mutex>

#include "contracts/varnik.h"
#include "symbols/session_globals.h"
#include "symbols/symbols.h"
#include "value/quit.h"

namespace varnik {
namespace {
std::mutex gCargoMutex;
std::string gCargo;
}  // namespace

void QUITAPP() { throw rt::QuitApp(0); }

void QUITAPP(int exitStatus) { throw rt::QuitApp(exitStatus); }

void APPQUIT(const rt::Value&, const rt::Value&) {
    APP_EXIT(rt::vars().text(rt::session::kLogId));
    throw rt::QuitApp(0);
}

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
