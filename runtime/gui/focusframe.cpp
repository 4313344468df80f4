// The focus frame: a ring in the highlight colour drawn around whichever control has the keyboard
// focus, in the application window and in every dialog, so that a user working with Tab and the
// arrow keys always sees where a key goes. The styles draw a control's focus faintly or only in
// some states; this ring does not depend on them.
#include <QApplication>
#include <QFocusFrame>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QStyleOption>
#include <algorithm>

#include "gui/internal.h"
#include "gui/parts.h"

namespace rt::gui::detail {

namespace {

// The ring's width in pixels; it lies outside the control, in the margin the style keeps for a
// focus frame (at least this wide).
constexpr int kRingWidth = 2;

// QFocusFrame follows its control (moves, resizes, hides, changes of parent); this one draws the
// ring itself and only the ring, so the control stays visible through the middle.
class FocusRing : public QFocusFrame {
public:
    FocusRing() { setObjectName(kFocusFrameName); }

protected:
    void paintEvent(QPaintEvent*) override {
        QWidget* target = widget();
        if (!target) return;
        QStyleOption option;
        option.initFrom(this);
        const int h = std::max(style()->pixelMetric(QStyle::PM_FocusFrameHMargin, &option, this), 0);
        const int v = std::max(style()->pixelMetric(QStyle::PM_FocusFrameVMargin, &option, this), 0);
        QPainter painter(this);
        const QColor colour = target->palette().color(QPalette::Active, QPalette::Highlight);
        // The ring: the frame's rectangle less the control's, at most kRingWidth wide.
        const QRect inner = rect().adjusted(h, v, -h, -v);
        const QRect outer = inner.adjusted(-kRingWidth, -kRingWidth, kRingWidth, kRingWidth);
        QRegion ring = QRegion(outer) - QRegion(inner);
        painter.setClipRegion(ring);
        painter.fillRect(outer, colour);
    }
};

// A control that takes the focus from the keyboard; windows themselves get no ring.
bool wantsRing(const QWidget* w) {
    return w && !w->isWindow() && w->parentWidget() && (w->focusPolicy() & Qt::TabFocus);
}

class FocusTracker : public QObject {
public:
    explicit FocusTracker(QApplication* app) : QObject(app) {
        connect(app, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { follow(now); });
    }

    void follow(QWidget* now) {
        if (!wantsRing(now)) {
            if (ring_) ring_->setWidget(nullptr);
            return;
        }
        // The ring lives among the control's siblings; it goes with them when their window goes.
        if (!ring_) ring_ = new FocusRing;
        ring_->setWidget(now);
    }

private:
    QPointer<FocusRing> ring_;
};

}  // namespace

void installFocusFrame() {
    static QPointer<FocusTracker> tracker;
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app || tracker) return;
    tracker = new FocusTracker(app);
    tracker->follow(QApplication::focusWidget());
}

}  // namespace rt::gui::detail
