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
        rt::gui::messageBox(nullptr,
                            "The message catalogue " + catalogue.string() +
                                " is missing. Texts are shown by their message ids.",
                            "Orbdesk");
    *result = rt::Value(present);
}
