#include "gui/part.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QKeyEvent>
#include <QThread>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <unordered_map>

#include "gui/internal.h"
#include "gui/parts.h"
#include "gui/window.h"

namespace rt::gui {

// ---- helpers -------------------------------------------------------------------------------------

QRect toQtRect(const Rect& r, double parentHeight) {
    auto px = [](double v) { return static_cast<int>(std::lround(v)); };
    return QRect(px(r.x), px(parentHeight - r.y - r.h), px(r.w), px(r.h));
}

std::optional<FontSpec> parseFontSpec(std::string_view text) {
    size_t digits = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
    if (digits == 0) return std::nullopt;
    if (digits < text.size() && text[digits] != '.') return std::nullopt;
    FontSpec spec;
    spec.pointSize = std::stod(std::string(text.substr(0, digits)));
    if (spec.pointSize <= 0) return std::nullopt;
    if (digits < text.size()) spec.face = std::string(text.substr(digits + 1));
    return spec;
}

rt::Value toValue(const std::shared_ptr<Part>& part) {
    if (!part) return {};
    return rt::Value(std::static_pointer_cast<rt::Object>(part));
}

std::shared_ptr<Part> partOf(const rt::Value& value) {
    if (!value.isObject()) return nullptr;
    return std::dynamic_pointer_cast<Part>(value.object());
}

std::shared_ptr<Part> findPart(const std::shared_ptr<Part>& where, int id) {
    if (id == 0) return nullptr;
    std::shared_ptr<Part> start = where ? where : std::static_pointer_cast<Part>(appWindow());
    if (start->id() == id && !start->isDestroyed()) return start;
    for (const auto& child : start->children())
        if (auto found = findPart(child, id)) return found;
    return nullptr;
}

// ---- the widget registry and the bridge ----------------------------------------------------------

namespace detail {

namespace {
std::unordered_map<const QWidget*, std::weak_ptr<Part>>& registry() {
    static auto* map = new std::unordered_map<const QWidget*, std::weak_ptr<Part>>;
    return *map;
}
}  // namespace

void registerWidget(const QWidget* widget, std::weak_ptr<Part> part) { registry()[widget] = std::move(part); }

void unregisterWidget(const QWidget* widget) { registry().erase(widget); }

std::shared_ptr<Part> partOfWidget(const QWidget* widget) {
    auto& map = registry();
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        auto it = map.find(w);
        if (it != map.end())
            if (auto part = it->second.lock()) return part;
    }
    return nullptr;
}

bool isContextMenuKey(const QKeyEvent& key) {
    const Qt::KeyboardModifiers mods = key.modifiers() & ~Qt::KeypadModifier;
    return (key.key() == Qt::Key_Menu && mods == Qt::NoModifier) ||
           (key.key() == Qt::Key_F10 && mods == Qt::ShiftModifier);
}

QPoint currentItemPoint(const QAbstractItemView& view) {
    QWidget* port = view.viewport();
    const QModelIndex current = view.currentIndex();
    QRect r = current.isValid() ? view.visualRect(current) : QRect();
    r = r.intersected(port->rect());
    // Past the item's icon, just below it (a line out of sight: the view's top-left corner).
    const QPoint at = r.isEmpty() ? QPoint(0, 0) : QPoint(std::min(r.left() + r.height(), r.right()), r.bottom());
    return port->mapTo(&view, at);
}

bool onGuiThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

PartBridge::PartBridge(QWidget* widget, std::weak_ptr<Part> part)
    : QObject(widget), widget_(widget), part_(std::move(part)) {
    registerWidget(widget_, part_);
    widget_->installEventFilter(this);
}

PartBridge::~PartBridge() {
    // The widget is going (this is its child): forget it, unless it already belongs to another
    // part's registration.
    auto& map = registry();
    auto it = map.find(widget_);
    if (it != map.end() && !it->second.owner_before(part_) && !part_.owner_before(it->second)) map.erase(it);
}

bool PartBridge::eventFilter(QObject* watched, QEvent* event) {
    std::shared_ptr<Part> part = part_.lock();
    if (!part || part->isDestroyed()) return false;
    if (watched == widget_) {
        const QEvent::Type type = event->type();
        if (type == QEvent::Resize) part->relayoutChildren();
        // The text needs other room: a font set on the part or on a part it inherits from.
        if (type == QEvent::FontChange || type == QEvent::StyleChange) part->refit();
        if ((type == QEvent::FocusIn || type == QEvent::FocusOut) && part->hasHandler(kFocusChanged))
            part->postFromQt(kFocusChanged, type == QEvent::FocusIn);
    }
    if (watched == widget_ && part->hasHandler(kRightClick)) {
        // Shift+F10 and the Menu key ask for the right-click menu at the part's current line.
        // Some platforms turn the same keys into a context menu request of their own as well;
        // the key press has been reported already, so that request is dropped.
        if (event->type() == QEvent::KeyPress && isContextMenuKey(*static_cast<QKeyEvent*>(event))) {
            const QPoint at = part->keyboardMenuPoint();
            part->postFromQt(kRightClick, rt::Value::array({at.x(), widget_->height() - at.y()}));
        } else if (event->type() == QEvent::ContextMenu &&
                   static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard) {
            return true;
        }
    }
    return part->filterQtEvent(watched, event);
}

}  // namespace detail

// ---- Part ----------------------------------------------------------------------------------------

Part::Part(QWidget* widget) : widget_(widget) {}

Part::~Part() { releaseWidget(); }

void Part::releaseWidget() {
    QWidget* w = widget_;
    widget_ = nullptr;
    if (!w) return;
    // Once the application object is gone the process is ending: Qt can no longer delete widgets.
    if (!QCoreApplication::instance()) return;
    detail::unregisterWidget(w);
    if (detail::onGuiThread())
        delete w;
    else
        w->deleteLater();
}

std::shared_ptr<Part> Part::containerFor(const std::shared_ptr<Part>& parent) {
    std::shared_ptr<Part> p = parent ? parent : std::static_pointer_cast<Part>(appWindow());
    if (p->isDestroyed() || !p->widget()) throw rt::Error("a destroyed part cannot hold parts");
    std::shared_ptr<Part> box = p->container();
    if (!box || box->isDestroyed() || !box->widget())
        throw rt::Error("a part of kind " + p->typeName() + " cannot hold parts");
    return box;
}

void Part::attach(const std::shared_ptr<Part>& container, int id, std::optional<Rect> rect, bool visible) {
    id_ = id;
    rect_ = rect;
    if (container) {
        parent_ = container;
        container->children_.push_back(shared_from_this());
    }
    auto* bridge = new detail::PartBridge(widget_, weak_from_this());
    std::weak_ptr<Part> weak = weak_from_this();
    QObject::connect(widget_, &QWidget::customContextMenuRequested, bridge, [weak](const QPoint& at) {
        std::shared_ptr<Part> self = weak.lock();
        if (!self || !self->widget()) return;
        QWidget* w = self->widget();
        QPoint pos = at;
        // Scroll areas report the position in their viewport.
        if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) pos = area->viewport()->mapTo(w, at);
        self->postFromQt(kRightClick, rt::Value::array({pos.x(), w->height() - pos.y()}));
    });
    if (rect_) place();
    if (visible) widget_->show();
}

void Part::place() {
    if (!widget_ || !rect_) return;
    std::shared_ptr<Part> p = parent_.lock();
    if (!p) return;
    p->fitChildren();
}

void Part::relayoutChildren() { fitChildren(); }

void Part::refit() {
    if (std::shared_ptr<Part> p = parent_.lock()) p->fitChildren();
}

void Part::fitChildren() {
    if (!widget_) return;
    const double height = innerHeight();
    std::vector<QWidget*> widgets;
    std::vector<FitInput> inputs;
    for (const auto& child : children_) {
        if (!child->widget_ || !child->rect_ || child->destroyed_) continue;
        const bool isLabel = dynamic_cast<const Label*>(child.get()) != nullptr;
        widgets.push_back(child->widget_);
        inputs.push_back({toQtRect(*child->rect_, height), child->textWidth(), child->showsText(), isLabel});
    }
    const std::vector<QRect> fitted = fitRects(inputs, widget_->width());
    for (size_t i = 0; i < widgets.size(); ++i) widgets[i]->setGeometry(fitted[i]);
}

double Part::innerHeight() const { return widget_ ? widget_->height() : 0; }

bool Part::filterQtEvent(QObject*, QEvent*) { return false; }

QPoint Part::keyboardMenuPoint() const { return widget_ ? QPoint(0, widget_->height()) : QPoint(); }

void Part::postFromQt(int code, rt::Value mp1, rt::Value mp2) {
    if (destroyed_) return;
    postEvent(code, std::move(mp1), std::move(mp2), shared_from_this());
}

Rect Part::geometry() const {
    if (rect_) return *rect_;
    if (!widget_) return {};
    return Rect{0, 0, static_cast<double>(widget_->width()), static_cast<double>(widget_->height())};
}

void Part::setGeometry(const Rect& rect) {
    rect_ = rect;
    place();
}

void Part::setPosition(double x, double y) {
    Rect r = geometry();
    r.x = x;
    r.y = y;
    setGeometry(r);
}

void Part::setSize(double w, double h) {
    Rect r = geometry();
    r.w = w;
    r.h = h;
    setGeometry(r);
}

void Part::setEnabled(bool enabled) {
    if (widget_) widget_->setEnabled(enabled);
}

bool Part::isEnabled() const { return widget_ && widget_->isEnabled(); }

void Part::setFocus() {
    if (widget_) widget_->setFocus(Qt::OtherFocusReason);
}

bool Part::hasFocus() const { return widget_ && widget_->hasFocus(); }

void Part::show() {
    if (widget_) widget_->show();
}

void Part::hide() {
    if (widget_) widget_->hide();
}

bool Part::isVisible() const { return widget_ && !widget_->isHidden(); }

void Part::setValue(const rt::Value&) {}

bool Part::setFont(std::string_view spec) {
    std::optional<FontSpec> parsed = parseFontSpec(spec);
    if (!parsed || !widget_) return false;
    QFont f = widget_->font();
    f.setPointSizeF(parsed->pointSize);
    if (!parsed->face.empty()) f.setFamily(detail::qs(parsed->face));
    widget_->setFont(f);
    font_ = std::string(spec);
    return true;
}

void Part::destroy() {
    if (destroyed_) return;
    std::shared_ptr<Part> self = shared_from_this();  // keeps it alive to the end
    destroyChildren();
    onDestroy();
    destroyed_ = true;
    handlers_.clear();  // closures may hold parts (the window): let them go
    if (std::shared_ptr<Part> p = parent_.lock()) {
        auto& siblings = p->children_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), self), siblings.end());
        // The parts it pushed aside go back.
        p->fitChildren();
    }
    parent_.reset();
    releaseWidget();
}

void Part::destroyChildren() {
    std::vector<std::shared_ptr<Part>> children = children_;
    for (auto it = children.rbegin(); it != children.rend(); ++it) (*it)->destroy();
}

void Part::suspendRedraw() {
    if (widget_) widget_->setUpdatesEnabled(false);
}

void Part::resumeRedraw() {
    if (widget_) widget_->setUpdatesEnabled(true);
}

bool Part::redrawSuspended() const { return widget_ && !widget_->updatesEnabled(); }

void Part::repaint() {
    if (!widget_) return;
    if (auto* area = qobject_cast<QAbstractScrollArea*>(widget_.data())) area->viewport()->update();
    widget_->repaint();
}

void Part::setHandler(int code, Handler handler) {
    if (destroyed_) return;
    if (handler)
        handlers_[code] = std::move(handler);
    else
        handlers_.erase(code);
    if (code == kRightClick && widget_)
        widget_->setContextMenuPolicy(hasHandler(kRightClick) ? Qt::CustomContextMenu : Qt::DefaultContextMenu);
}

void Part::setClosure(int code, const rt::Value& closure) {
    if (closure.isNil()) {
        setHandler(code, {});
        return;
    }
    std::shared_ptr<rt::Closure> fn = closure.closure();  // rt::Error for a value of another type
    setHandler(code, [fn](const Event& e) {
        const rt::Value args[] = {e.mp1, e.mp2, toValue(e.source)};
        fn->call(args);
    });
}

bool Part::hasHandler(int code) const { return handlers_.count(code) != 0; }

bool Part::handleEvent(int code, const rt::Value& mp1, const rt::Value& mp2) {
    if (destroyed_) return false;
    auto it = handlers_.find(code);
    if (it == handlers_.end()) return false;
    // A copy: the handler may replace itself or destroy the part while it runs.
    Handler handler = it->second;
    handler(Event{code, mp1, mp2, shared_from_this()});
    return true;
}

}  // namespace rt::gui
