// KEYSTEAD.EXE: the client configuration tool.
#include "contracts/varnik.h"
#include "gui/app.h"
#include "keystead.h"
#include "os/os.h"

int main(int argc, char** argv) {
    // The configuration tool shows and saves the connection passwords: no core dump, no reading
    // of its memory.
    rt::os::keepMemoryPrivate();
    varnik::init();
    keystead::registerRoutines();
    return rt::gui::runApplication(argc, argv, "Keystead");
}
