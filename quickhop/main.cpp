// QUICKHOP.EXE: the menu runner.
#include "contracts/varnik.h"
#include "gui/app.h"
#include "menumethod.h"
#include "quickhop.h"

int main(int argc, char** argv) {
    varnik::init();
    quickhop::registerRoutines();
    return rt::gui::runApplication(argc, argv, "Quickhop");
}
