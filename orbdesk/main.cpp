#include "contracts/varnik.h"
#include "gui/app.h"
#include "orbdesk.h"
#include "os/os.h"

int main(int argc, char** argv) {
    // The launcher holds the session password: no core dump, no reading of its memory.
    rt::os::keepMemoryPrivate();
    varnik::init();
    orbdesk::registerRoutines();
    // orbadm logoff and broadcast reach the launcher through the quit request and its messages.
    varnik::takeAdminRequests();
    // ORBDESK.EXE [user [password [language]]]: the password leaves the process list once read.
    return rt::gui::runApplication(argc, argv, "Orbdesk", {2});
}
