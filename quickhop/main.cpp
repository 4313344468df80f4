// QUICKHOP.EXE: the menu runner.
#include "contracts/varnik.h"
#include "gui/app.h"
#include "quickhop.h"
#include "os/os.h"

int main(int argc, char** argv) {
    // The runner holds the user's password: no core dump, no reading of its memory.
    rt::os::keepMemoryPrivate();
    varnik::init();
    quickhop::registerRoutines();
    // A password typed on the command line by hand (the third value) leaves the process list once read.
    return rt::gui::runApplication(argc, argv, "Quickhop", {3});
}
