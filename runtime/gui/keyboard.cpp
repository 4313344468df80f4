#include "gui/keyboard.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>

#include "gui/event.h"
#include "gui/internal.h"
#include "gui/window.h"

namespace rt::gui {

namespace {

bool isModifierKey(int key) {
    switch (key) {
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Meta:
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
        case Qt::Key_CapsLock:
        case Qt::Key_NumLock:
        case Qt::Key_ScrollLock:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
        case Qt::Key_Hyper_L:
        case Qt::Key_Hyper_R: return true;
        default: return false;
    }
}

// Watches every object of the application; a key press whose receiver lies inside the
// application window becomes a keyboard event. Never consumes the event.
//
// Qt offers a key press that a widget leaves unaccepted to its parent, then its grandparent and
// so on, and the application's filters see each of these deliveries of the one event. Only the
// first delivery counts: a later delivery of the same event object to an ancestor of the last
// receiver, before any key release, is that propagation.
class KeyboardFilter : public QObject {
public:
    KeyboardFilter(QObject* parent, QWidget* window) : QObject(parent), window_(window) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyRelease) {
            last_ = nullptr;
            return false;
        }
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType() || !window_) return false;
        auto* receiver = static_cast<QWidget*>(watched);
        if (receiver->window() != window_) return false;
        if (event == last_ && lastReceiver_ && receiver != lastReceiver_ && receiver->isAncestorOf(lastReceiver_))
            return false;
        last_ = event;
        lastReceiver_ = receiver;

        auto* key = static_cast<QKeyEvent*>(event);
        int code = keyCodeFor(key->key(), key->modifiers(), key->text());
        if (code == 0) return false;
        postEvent(kKeyboard, code, {}, sourceFor(receiver));
        return false;
    }

private:
    // The part that has the key: the control owning the receiver, else the window.
    static std::shared_ptr<Part> sourceFor(const QWidget* receiver) {
        std::shared_ptr<Part> part = detail::partOfWidget(receiver);
        if (!part || std::dynamic_pointer_cast<DrawingArea>(part)) return appWindow();
        return part;
    }

    QPointer<QWidget> window_;
    const QEvent* last_ = nullptr;
    QPointer<QWidget> lastReceiver_;
};

}  // namespace

int keyCodeFor(int qtKey, Qt::KeyboardModifiers modifiers, const QString& text) {
    if (isModifierKey(qtKey)) return 0;
    if ((modifiers & Qt::ControlModifier) && !(modifiers & Qt::AltModifier) && qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z)
        return qtKey - Qt::Key_A + 1;
    switch (qtKey) {
        case Qt::Key_Backspace: return kKeyBackspace;
        case Qt::Key_Tab: return kKeyTab;
        case Qt::Key_Return:
        case Qt::Key_Enter: return kKeyReturn;
        case Qt::Key_Escape: return kKeyEscape;
        default: break;
    }
    if (!text.isEmpty()) {
        char32_t c = text.toUcs4().value(0);
        if (c >= 32 && c != 127) return static_cast<int>(c);
    }
    return qtKey;
}

namespace detail {

void installKeyboardFilter(QWidget* window) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    app->installEventFilter(new KeyboardFilter(app, window));
}

}  // namespace detail

}  // namespace rt::gui
