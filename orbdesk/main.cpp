#include "contracts/varnik.h"
#include "gui/app.h"
#include "orbdesk.h"

int main(int argc, char** argv) {
    varnik::init();
    orbdesk::registerRoutines();
    // ORBDESK.EXE [user [password [language]]]: the password leaves the process list once read.
    return rt::gui::runApplication(argc, argv, "Orbdesk", {2});
}
