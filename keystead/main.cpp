// KEYSTEAD.EXE: the client configuration tool.
#include "contracts/varnik.h"
#include "gui/app.h"
#include "keystead.h"

int main(int argc, char** argv) {
    varnik::init();
    keystead::registerRoutines();
    return rt::gui::runApplication(argc, argv, "Keystead");
}
