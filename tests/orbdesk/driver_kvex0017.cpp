// A stand-in for the plug-in KVEX0017 that lets a test drive a real launcher process (ORBDESK.EXE)
// as its user would. A test puts it into the client directory under the plug-in's name; the
// launcher calls BEFORE_INIT at its start, which sets up:
//   - every message box and question is answered (OK, Yes) and its text appended as one line to
//     "shown.txt" in the folder the environment variable ORB_DRIVER_DIR names;
//   - a file "command" put into that folder is read and removed once the main window is built;
//     "add" marks the first program entry of the tree and presses the add button, through the
//     launcher's own event queue; "ask-quit" stops answering and presses the quit button, so that
//     the quit question waits for its user as a real one does; "tree" writes the tree's captions
//     to "tree.txt" in that folder (children in brackets); "start CAPTION" marks the entry of that
//     caption and starts it as a double click does (any other command only says that the window
//     is there);
//   - while a modal dialog is open, a file "modal" in that folder holds its title and, on a second
//     line, the text of its label named "failed" (the log-on dialog's message).
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "contracts/plugin.h"
#include "gui/gui.h"

namespace {

namespace fs = std::filesystem;

fs::path folder() {
    const char* dir = std::getenv("ORB_DRIVER_DIR");
    return dir && *dir ? fs::path(dir) : fs::current_path();
}

std::shared_ptr<rt::gui::TreeItem> firstProgram(const std::shared_ptr<rt::gui::TreeItem>& under) {
    for (const auto& child : under->children()) {
        if (child->icons().plain == rt::gui::kIconForm) return child;
        if (auto deeper = firstProgram(child)) return deeper;
    }
    return nullptr;
}

std::shared_ptr<rt::gui::TreeItem> itemOf(const std::shared_ptr<rt::gui::TreeItem>& under, const std::string& caption) {
    for (const auto& child : under->children()) {
        if (child->caption() == caption) return child;
        if (auto deeper = itemOf(child, caption)) return deeper;
    }
    return nullptr;
}

std::string captions(const std::shared_ptr<rt::gui::TreeItem>& item) {
    std::string s;
    for (const auto& child : item->children()) {
        if (!s.empty()) s += ", ";
        s += child->caption();
        if (!child->children().empty()) s += "[" + captions(child) + "]";
    }
    return s;
}

// Carries the command out; false while the window is not built yet (the command waits).
bool obey(const std::string& command) {
    auto window = rt::gui::appWindow();
    auto tree = rt::gui::findPartAs<rt::gui::TreeView>(window, 201);
    auto button = rt::gui::findPart(window, 301);
    if (!tree || !button) return false;
    if (command == "add") {
        if (auto item = firstProgram(tree->rootItem())) tree->setMarkedItem(item);
        rt::gui::postEvent(rt::gui::kActivate, {}, {}, button);
    } else if (command == "tree") {
        std::ofstream(folder() / "tree.txt") << captions(tree->rootItem()) << "\n";
    } else if (command.rfind("start ", 0) == 0) {
        auto item = itemOf(tree->rootItem(), command.substr(6));
        if (!item) return false;
        tree->setMarkedItem(item);
        rt::gui::postEvent(rt::gui::kItemSelected, rt::Value(std::static_pointer_cast<rt::Object>(item)), {}, tree);
    } else if (command == "ask-quit") {
        auto quit = rt::gui::findPart(window, 213);
        if (!quit) return false;
        rt::gui::setDialogHook({});
        rt::gui::postEvent(rt::gui::kActivate, {}, {}, quit);
    }
    return true;
}

void watchCommands() {
    auto* timer = new QTimer(QCoreApplication::instance());  // goes with the application
    QObject::connect(timer, &QTimer::timeout, [] {
        const fs::path file = folder() / "command";
        std::error_code ec;
        const QWidget* modal = QApplication::activeModalWidget();
        if (modal && !fs::exists(folder() / "modal", ec)) {
            const auto* failed = modal->findChild<QLabel*>("failed");
            std::ofstream(folder() / "modal.tmp") << modal->windowTitle().toStdString() << "\n"
                                                  << (failed ? failed->text().toStdString() : std::string()) << "\n";
            fs::rename(folder() / "modal.tmp", folder() / "modal", ec);
        } else if (!modal && fs::exists(folder() / "modal", ec))
            fs::remove(folder() / "modal", ec);
        if (!fs::exists(file, ec)) return;
        std::ifstream in(file);
        std::string command;
        std::getline(in, command);
        in.close();
        if (obey(command)) fs::remove(file, ec);
    });
    timer->start(50);
}

}  // namespace

ORB_PLUGIN_FUNCTION(BEFORE_INIT) {
    (void)args;
    (void)count;
    rt::gui::setDialogHook([](const rt::gui::DialogRequest& r) -> std::optional<rt::Value> {
        std::ofstream(folder() / "shown.txt", std::ios::app) << r.text << "\n";
        return rt::Value(true);
    });
    watchCommands();
    *result = rt::Value(true);
}
