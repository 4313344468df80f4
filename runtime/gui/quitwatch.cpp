// The quit signal (SIGTERM, SIGINT) in the GUI layer: a socket notifier on the signal's pipe wakes
// whatever event loop runs - the program's wait in nextEvent() or a modal dialog's own loop - and
// closes the modal dialogs that execModal() runs, so that they unwind through rt::QuitApp.
#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QSocketNotifier>
#include <vector>

#include "gui/dialogs.h"
#include "gui/internal.h"
#include "value/quit.h"

namespace rt::gui {

namespace {

// The dialogs execModal() runs, innermost last. GUI thread only.
std::vector<QPointer<QDialog>>& runningModals() {
    static auto* dialogs = new std::vector<QPointer<QDialog>>;
    return *dialogs;
}

void closeRunningModals() {
    // Innermost first: an outer dialog's loop goes on only when the inner one has returned.
    const std::vector<QPointer<QDialog>> dialogs = runningModals();
    for (auto it = dialogs.rbegin(); it != dialogs.rend(); ++it)
        if (*it) (*it)->reject();
}

class ModalScope {
public:
    explicit ModalScope(QDialog& dialog) { runningModals().emplace_back(&dialog); }
    ~ModalScope() { runningModals().pop_back(); }
    ModalScope(const ModalScope&) = delete;
    ModalScope& operator=(const ModalScope&) = delete;
};

// Where no window manager hands the keyboard back to the window below a closed dialog (a bare X
// server, the offscreen platform), no window would take keys until the user clicks one: the
// window that was active before the dialog (else the dialog's owner) is made active again. The
// closed dialog may still count as the active window here (the platform tells its deactivation
// later): that is no reason to leave the window below without the keyboard.
void activateAfterDialog(QWidget* before, const QDialog& dialog) {
    if (!before || !before->isVisible() || QApplication::activeModalWidget()) return;
    QWidget* active = QApplication::activeWindow();
    if (active && active != &dialog && active->isVisible()) return;
    before->activateWindow();
}

}  // namespace

namespace detail {

void watchQuitSignal() {
    static QPointer<QSocketNotifier> notifier;
    QCoreApplication* app = QCoreApplication::instance();
    const int fd = rt::quitSignalFd();
    if (notifier || !app || fd < 0 || !onGuiThread()) return;
    notifier = new QSocketNotifier(fd, QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        rt::drainQuitSignalFd();
        closeRunningModals();
    });
}

}  // namespace detail

int execModal(QDialog& dialog) {
    detail::watchQuitSignal();
    if (rt::quitSignalled()) throw rt::QuitApp(0);
    int answer = 0;
    QPointer<QWidget> before = QApplication::activeWindow();
    if (!before && dialog.parentWidget()) before = dialog.parentWidget()->window();
    {
        ModalScope scope(dialog);
        answer = dialog.exec();
    }
    if (rt::quitSignalled()) throw rt::QuitApp(0);
    activateAfterDialog(before, dialog);
    return answer;
}

}  // namespace rt::gui
