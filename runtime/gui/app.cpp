#include "gui/app.h"

#include <QApplication>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "gui/dialogs.h"
#include "gui/window.h"
#include "symbols/symbols.h"
#include "value/stack_wipe.h"

namespace rt::gui {

namespace {

// The values MAIN is called with, and which of them hold secrets (0-based).
struct MainArguments {
    std::vector<rt::Value> values;
    std::vector<size_t> secret;
};

MainArguments& mainArguments() {
    static MainArguments a;
    return a;
}

// The process's argument area: the argument texts as the system laid them out, one after the
// other, each with its NUL. What the process list shows of the process is read from it.
struct ArgumentArea {
    char* begin = nullptr;
    char* end = nullptr;       // one past the last argument's NUL
    std::vector<char*> texts;  // every argument, in order
};

// Taken before Qt removes its own options from argv. Empty when the texts do not lie one after
// the other (argv not as the system made it).
ArgumentArea argumentArea(int argc, char** argv) {
    ArgumentArea area;
    if (argc <= 0 || !argv || !argv[0]) return area;
    char* at = argv[0];
    for (int i = 0; i < argc; ++i) {
        if (argv[i] != at) return {};
        area.texts.push_back(argv[i]);
        at += std::strlen(argv[i]) + 1;
    }
    area.begin = argv[0];
    area.end = at;
    return area;
}

// Rewrites the argument area so that nothing in it depends on the secret arguments, not even
// their length: it becomes one text, the other arguments joined by blanks, ended by a NUL, and the
// rest of the area is filled with blanks up to its last byte. Linux shows a process whose area
// does not end in a NUL as that first text alone (the way programs set their process title), so
// the process list and /proc/<pid>/cmdline show the name and the other arguments, and neither
// the secret nor how long it was. The argv entries are pointed at copies first, so the program
// and Qt still read the arguments, the secret ones as empty texts.
// False, with nothing changed, when the area is not as expected.
bool hideSecretArguments(const ArgumentArea& area, const std::vector<const char*>& secrets, int argc, char** argv) {
    static std::vector<std::string> copies;  // what argv points at from now on, for the whole run
    auto isSecret = [&](const char* p) { return std::find(secrets.begin(), secrets.end(), p) != secrets.end(); };
    std::string title;
    for (char* text : area.texts) {
        if (isSecret(text)) continue;
        if (!title.empty()) title += ' ';
        title += text;
    }
    const size_t size = static_cast<size_t>(area.end - area.begin);
    // The secrets' texts and their NULs leave room for the NUL and at least one blank.
    if (!area.begin || title.size() + 2 > size) return false;
    copies.reserve(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        copies.emplace_back(isSecret(argv[i]) ? "" : argv[i]);
        argv[i] = copies.back().data();
    }
    std::memcpy(area.begin, title.data(), title.size());
    area.begin[title.size()] = '\0';
    std::memset(area.begin + title.size() + 1, ' ', size - title.size() - 1);
    return true;
}

}  // namespace

std::vector<rt::Value> argumentValues(int argc, char** argv) {
    std::vector<rt::Value> values;
    values.reserve(argc > 1 ? static_cast<size_t>(argc - 1) : 0);
    for (int i = 1; i < argc; ++i) values.emplace_back(std::string(argv[i]));
    return values;
}

void wipeSecretArguments() {
    MainArguments& a = mainArguments();
    for (size_t i : a.secret)
        if (i < a.values.size()) a.values[i].wipe();
}

namespace {

[[gnu::noinline]] int runApplicationIn(int argc, char** argv, const std::string& applicationName,
                                       std::initializer_list<int> secretArguments) {
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const ArgumentArea area = argumentArea(argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromStdString(applicationName));
    MainArguments& mainArgs = mainArguments();
    mainArgs.values = argumentValues(argc, argv);
    std::vector<const char*> secrets;
    bool anySecret = false;
    for (int i : secretArguments)
        if (i > 0 && i < argc) {
            mainArgs.secret.push_back(static_cast<size_t>(i - 1));
            secrets.push_back(argv[i]);
            anySecret = anySecret || *argv[i] != '\0';
        }
    // Without a usable area (argv not as the system laid it out) the secret texts are wiped at least.
    if (anySecret && !hideSecretArguments(area, secrets, argc, argv))
        for (const char* s : secrets) std::memset(const_cast<char*>(s), 0, std::strlen(s));
    struct WipeAtEnd {
        ~WipeAtEnd() { wipeSecretArguments(); }
    } wipeAtEnd;
    try {
        appWindow();
        for (const char* hook : {"DBESYS", "APPSYS"})
            if (routines().has(hook)) routines().call(hook);
        routines().call("MAIN", Args(mainArgs.values.data(), mainArgs.values.size()));
        return 0;
    } catch (const rt::QuitApp& quit) {
        return quit.exitCode();
    } catch (const rt::Error& e) {
        std::cerr << applicationName << ": " << e.what() << "\n";
        try {
            // The program's own words for it, when its library gives them; the error below them.
            const std::string text = dialogText(DialogText::ProgramError);
            if (text.empty())
                messageBox(nullptr, e.what(), applicationName, MessageIcon::Error);
            else
                messageBox(nullptr, text, applicationName, MessageIcon::Error, e.what());
        } catch (...) {
        }
        return 1;
    }
}

}  // namespace

int runApplication(int argc, char** argv, const std::string& applicationName,
                   std::initializer_list<int> secretArguments) {
    // The dynamic loader leaves a copy of the command line in the dead stack below main's frame.
    // It is wiped from this small frame, before the frames of the run are laid over it: inside a
    // frame, a copy can lie where no variable is ever written (padding, the address checks' red
    // zones).
    if (secretArguments.size() > 0) rt::wipeStackBelow();
    return runApplicationIn(argc, argv, applicationName, secretArguments);
}

}  // namespace rt::gui
