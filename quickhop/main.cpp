// QUICKHOP.EXE: the menu runner.
#include "contracts/varnik.h"
#include "gui/app.h"
#include "menumethod.h"
#include "quickhop.h"

int main(int argc, char** argv) {
    varnik::init();
    quickhop::registerRoutines();
    // A password typed on the command line by hand (the third value) leaves the process list once read.
    return rt::gui::runApplication(argc, argv, "Quickhop", {3});
}
