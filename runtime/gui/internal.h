// Pieces shared by the sources of the GUI layer; not part of its interface.
#pragma once

#include <QObject>
#include <QPoint>
#include <QString>
#include <memory>
#include <string>
#include <string_view>

#include "gui/part.h"

class QAbstractItemView;
class QKeyEvent;

namespace rt::gui::detail {

inline QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
inline std::string ss(const QString& s) { return s.toStdString(); }

// The Qt side of one part: a child of the part's widget that filters the widget's events (its
// resizes move the children; the rest goes to the part's filterQtEvent) and is the context of the
// widget's signal connections, so they end with the widget.
class PartBridge : public QObject {
public:
    PartBridge(QWidget* widget, std::weak_ptr<Part> part);
    ~PartBridge() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* widget_;
    std::weak_ptr<Part> part_;
};

// Which part a widget belongs to. Only the GUI thread uses this.
void registerWidget(const QWidget* widget, std::weak_ptr<Part> part);
void unregisterWidget(const QWidget* widget);
// The part of the widget or of its nearest ancestor that belongs to a part.
std::shared_ptr<Part> partOfWidget(const QWidget* widget);

bool onGuiThread();

// Shift+F10 or the Menu key: the keys that ask for the right-click menu of the focused control.
bool isContextMenuKey(const QKeyEvent& key);
// The point of an item view's current line where a menu for it shows: past its icon, just below
// it, in the view's coordinates; the top-left corner of the view's area without a visible line.
QPoint currentItemPoint(const QAbstractItemView& view);

// The application-wide filter that turns key presses inside `window` into keyboard events.
void installKeyboardFilter(QWidget* window);

// The application-wide ring around the control with the keyboard focus (focusframe.cpp).
void installFocusFrame();

// Has the quit signal's pipe (rt::quitSignalFd) watched on the GUI thread, once it exists: a
// signal then wakes every event loop and closes the dialogs execModal() runs.
void watchQuitSignal();

}  // namespace rt::gui::detail
