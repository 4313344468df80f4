#include "contracts/varnik.h"
#include "gui/app.h"
#include "orbdesk.h"

int main(int argc, char** argv) {
    varnik::init();
    orbdesk::registerRoutines();
    return rt::gui::runApplication(argc, argv, "Orbdesk");
}
