#include "gui/app.h"

#include <QApplication>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "gui/dialogs.h"
#include "gui/window.h"
#include "symbols/symbols.h"

namespace rt::gui {

std::vector<rt::Value> argumentValues(int argc, char** argv) {
    std::vector<rt::Value> values;
    for (int i = 1; i < argc; ++i) values.emplace_back(std::string(argv[i]));
    return values;
}

int runApplication(int argc, char** argv, const std::string& applicationName,
                   std::initializer_list<int> secretArguments) {
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromStdString(applicationName));
    const std::vector<rt::Value> args = argumentValues(argc, argv);
    for (int i : secretArguments)
        if (i > 0 && i < argc) std::memset(argv[i], 0, std::strlen(argv[i]));
    try {
        appWindow();
        for (const char* hook : {"DBESYS", "APPSYS"})
            if (routines().has(hook)) routines().call(hook);
        routines().call("MAIN", Args(args.data(), args.size()));
        return 0;
    } catch (const rt::QuitApp& quit) {
        return quit.exitCode();
    } catch (const rt::Error& e) {
        std::cerr << applicationName << ": " << e.what() << "\n";
        try {
            messageBox(nullptr, e.what(), applicationName);
        } catch (...) {
        }
        return 1;
    }
}

}  // namespace rt::gui
