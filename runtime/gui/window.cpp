#include "gui/window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <cmath>
#include <functional>

#include "gui/internal.h"

namespace rt::gui {

namespace {

// The window's widget: refuses every close request (the program decides) and keeps the drawing
// area filling its client area.
class WindowWidget : public QWidget {
public:
    std::function<void()> onClose;
    std::function<void()> onResize;

protected:
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        if (onClose) onClose();
    }
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (onResize) onResize();
    }
};

// The drawing area's widget: draws the background picture, scaled to its size.
class AreaWidget : public QWidget {
public:
    using QWidget::QWidget;
    QPixmap picture;

protected:
    void paintEvent(QPaintEvent*) override {
        if (picture.isNull()) return;
        QPainter painter(this);
        painter.drawPixmap(rect(), picture);
    }
};

QRect desktopRect() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

int px(double v) { return static_cast<int>(std::lround(v)); }

}  // namespace

Size desktopSize() {
    QRect d = desktopRect();
    return Size{static_cast<double>(d.width()), static_cast<double>(d.height())};
}

std::shared_ptr<AppWindow> appWindow() {
    static std::shared_ptr<AppWindow> window;
    if (!window) {
        if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
            throw rt::Error("the application window needs a QApplication");
        if (!detail::onGuiThread()) throw rt::Error("the application window is made on the GUI thread");
        window = AppWindow::make();
    }
    return window;
}

// ---- AppWindow -----------------------------------------------------------------------------------

AppWindow::AppWindow(QWidget* widget) : Part(widget) {}

std::shared_ptr<AppWindow> AppWindow::make() {
    auto* w = new WindowWidget;
    w->resize(640, 480);
    std::shared_ptr<AppWindow> window(new AppWindow(w));
    window->attach(nullptr, 0, std::nullopt, false);

    auto* areaWidget = new AreaWidget(w);
    std::shared_ptr<DrawingArea> area(new DrawingArea(areaWidget));
    area->attach(window, 0, std::nullopt, true);
    window->area_ = area;
    areaWidget->setGeometry(w->rect());

    std::weak_ptr<AppWindow> weak = window;
    w->onResize = [weak] {
        if (auto self = weak.lock()) self->syncArea();
    };
    w->onClose = [weak] {
        if (auto self = weak.lock()) self->postFromQt(kCloseRequest);
    };
    detail::installKeyboardFilter(w);
    detail::installFocusFrame();
    return window;
}

std::shared_ptr<Part> AppWindow::container() { return area_; }

void AppWindow::syncArea() {
    if (!area_ || !area_->widget() || !widget()) return;
    area_->widget()->setGeometry(widget()->rect());
    // A hidden widget gets its resize event only when shown: place the children now.
    area_->relayoutChildren();
}

std::string AppWindow::title() const { return widget() ? detail::ss(widget()->windowTitle()) : std::string(); }

void AppWindow::setTitle(std::string_view title) {
    if (widget()) widget()->setWindowTitle(detail::qs(title));
}

Rect AppWindow::geometry() const {
    if (!widget()) return {};
    QRect g = widget()->geometry();
    QRect d = desktopRect();
    return Rect{static_cast<double>(g.x() - d.x()), static_cast<double>((d.y() + d.height()) - (g.y() + g.height())),
                static_cast<double>(g.width()), static_cast<double>(g.height())};
}

void AppWindow::setGeometry(const Rect& rect) {
    if (!widget()) return;
    QRect d = desktopRect();
    widget()->setGeometry(d.x() + px(rect.x), px(d.y() + d.height() - rect.y - rect.h), px(rect.w), px(rect.h));
    syncArea();
}

Size AppWindow::size() const {
    if (!widget()) return {};
    return Size{static_cast<double>(widget()->width()), static_cast<double>(widget()->height())};
}

void AppWindow::applyLimits() {
    QWidget* w = widget();
    if (!w) return;
    if (border_ == Border::Fixed) {
        w->setFixedSize(w->size());
    } else {
        w->setMinimumSize(px(minSize_.w), px(minSize_.h));
        w->setMaximumSize(px(maxSize_.w), px(maxSize_.h));
    }
    syncArea();
}

void AppWindow::setMinimumSize(Size size) {
    minSize_ = size;
    applyLimits();
}

void AppWindow::setMaximumSize(Size size) {
    maxSize_ = size;
    applyLimits();
}

Size AppWindow::minimumSize() const {
    if (!widget()) return {};
    QSize s = widget()->minimumSize();
    return Size{static_cast<double>(s.width()), static_cast<double>(s.height())};
}

Size AppWindow::maximumSize() const {
    if (!widget()) return {};
    QSize s = widget()->maximumSize();
    return Size{static_cast<double>(s.width()), static_cast<double>(s.height())};
}

void AppWindow::setFixedSize(Size size) {
    minSize_ = maxSize_ = size;
    if (widget()) widget()->setFixedSize(px(size.w), px(size.h));
    syncArea();
}

void AppWindow::setBorder(Border border) {
    border_ = border;
    applyLimits();
}

void AppWindow::setMaximizeButton(bool on) {
    QWidget* w = widget();
    if (!w || on == hasMaximizeButton()) return;
    bool shown = w->isVisible();
    Qt::WindowFlags flags = w->windowFlags();
    if (on) {
        flags |= Qt::WindowMaximizeButtonHint;
    } else {
        flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;
        flags &= ~Qt::WindowMaximizeButtonHint;
    }
    w->setWindowFlags(flags);  // hides the window
    if (shown) w->show();
}

bool AppWindow::hasMaximizeButton() const {
    if (!widget()) return false;
    Qt::WindowFlags flags = widget()->windowFlags();
    return !(flags & Qt::CustomizeWindowHint) || (flags & Qt::WindowMaximizeButtonHint);
}

void AppWindow::setMaximized(bool on) {
    QWidget* w = widget();
    if (!w) return;
    Qt::WindowStates state = w->windowState();
    w->setWindowState(on ? (state | Qt::WindowMaximized) : (state & ~Qt::WindowMaximized));
    syncArea();
}

bool AppWindow::isMaximized() const { return widget() && widget()->isMaximized(); }

void AppWindow::centreOn(const Rect& rect) {
    Rect g = geometry();
    setGeometry(Rect{rect.x + (rect.w - g.w) / 2, rect.y + (rect.h - g.h) / 2, g.w, g.h});
}

bool AppWindow::setBackgroundPicture(std::string_view file) {
    if (!area_ || !area_->widget()) return false;
    auto* w = static_cast<AreaWidget*>(area_->widget());
    QPixmap picture;
    if (!file.empty()) picture.load(detail::qs(file));
    w->picture = picture;
    background_ = picture.isNull() ? std::string() : std::string(file);
    w->update();
    return !picture.isNull();
}

void AppWindow::show() {
    QWidget* w = widget();
    if (!w) return;
    w->show();
    w->raise();
    w->activateWindow();
}

void AppWindow::clear() {
    if (area_) area_->destroyChildren();
}

void AppWindow::destroy() {
    clear();
    hide();
}

// ---- DrawingArea ---------------------------------------------------------------------------------

double DrawingArea::innerHeight() const {
    // The area fills the window: the window's height holds even before a hidden window has passed
    // its new size on to the area.
    std::shared_ptr<Part> window = parent();
    if (window && window->widget()) return window->widget()->height();
    return Part::innerHeight();
}

Size DrawingArea::size() const {
    std::shared_ptr<Part> window = parent();
    QWidget* w = window && window->widget() ? window->widget() : widget();
    if (!w) return {};
    return Size{static_cast<double>(w->width()), static_cast<double>(w->height())};
}

Rect DrawingArea::geometry() const {
    Size s = size();
    return Rect{0, 0, s.w, s.h};
}

}  // namespace rt::gui
