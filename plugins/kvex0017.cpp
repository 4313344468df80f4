// KVEX0017: checks before the session is initialised. The one thing the system needs here is its
// message catalogue: without it every text shows as its message id, so the user is told why.
#include <filesystem>

#include "contracts/plugin.h"
#include "contracts/varnik.h"
#include "gui/dialogs.h"

ORB_PLUGIN_FUNCTION(BEFORE_INIT) {
    (void)args;
    (void)count;
    const std::filesystem::path catalogue = varnik::CLIENTPATH("Messages.Dat");
    std::error_code ec;
    const bool present = std::filesystem::is_regular_file(catalogue, ec);
    if (!present)
        // Without the catalogue there is no text in the user's language: this one is English.
        rt::gui::messageBox(nullptr,
                            "The message catalogue is missing, so texts are shown by their message ids. "
                            "Please ask your administrator to install the program again.",
                            "Orbdesk", rt::gui::MessageIcon::Warning, catalogue.string());
    *result = rt::Value(present);
}
