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

namespace {

// One child in the fitting: where the program put it (Qt's coordinates), the width its text
// needs, and how far it has moved right.
struct FitSlot {
    QWidget* widget;
    QRect given;
    int need;
    bool text;
    bool label;
    int shift = 0;

    int left() const { return given.x() + shift; }
    int width() const {
        if (text) return std::max(given.width(), need);
        // A part without a text of its own keeps its right edge, down to a sliver.
        return std::max(given.width() - shift, std::min(given.width(), kFitGap));
    }
    int right() const { return left() + width(); }  // the first pixel right of it
};

// The least room kept from a left neighbour by a part that grows to the left at the edge.
constexpr int kTightGap = 4;

bool rowsMeet(const QRect& a, const QRect& b) { return a.y() < b.y() + b.height() && b.y() < a.y() + a.height(); }

// The room a part keeps from a neighbour on its left: what it had, up to kFitGap.
int keptGap(const QRect& leftOne, const QRect& rightOne) {
    return std::min(rightOne.x() - (leftOne.x() + leftOne.width()), kFitGap);
}

bool standsLeftOf(const QRect& leftOne, const QRect& rightOne) {
    return leftOne.x() + leftOne.width() <= rightOne.x() && rowsMeet(leftOne, rightOne);
}

// A label right above a part (at most kFitGap between them), aligned with it on the left.
bool isCaptionOf(const FitSlot& caption, const FitSlot& part) {
    if (!caption.label || &caption == &part) return false;
    const int below = caption.given.y() + caption.given.height();
    return std::abs(caption.given.x() - part.given.x()) <= kFitColumn && below <= part.given.y() &&
           part.given.y() - below <= kFitGap;
}

}  // namespace

void Part::fitChildren() {
    if (!widget_) return;
    const double height = innerHeight();
    std::vector<FitSlot> fits;
    for (const auto& child : children_) {
        if (!child->widget_ || !child->rect_ || child->destroyed_) continue;
        const bool isLabel = dynamic_cast<const Label*>(child.get()) != nullptr;
        fits.push_back(
            {child->widget_, toQtRect(*child->rect_, height), child->textWidth(), child->showsText(), isLabel});
    }
    // Moves only ever grow, so this settles; the bound keeps an odd arrangement from looping.
    const size_t n = fits.size();
    for (size_t pass = 0; pass <= 2 * n; ++pass) {
        bool moved = false;
        for (FitSlot& s : fits) {
            int shift = s.shift;
            for (const FitSlot& other : fits) {
                if (&other == &s) continue;
                if (standsLeftOf(other.given, s.given))
                    shift = std::max(shift, other.right() + keptGap(other.given, s.given) - s.given.x());
                else if (isCaptionOf(s, other))
                    shift = std::max(shift, other.shift);
            }
            if (shift > s.shift) {
                s.shift = shift;
                moved = true;
            }
        }
        if (!moved) break;
    }
    // A text pushed past the right edge grows to the left instead, as far as the parts on its left
    // leave room; the rightmost first.
    const int edge = widget_->width();
    std::vector<FitSlot*> rightToLeft;
    for (FitSlot& s : fits) rightToLeft.push_back(&s);
    std::sort(rightToLeft.begin(), rightToLeft.end(),
              [](const FitSlot* a, const FitSlot* b) { return a->given.x() > b->given.x(); });
    for (FitSlot* s : rightToLeft) {
        const int givenRight = s->given.x() + s->given.width();
        const int limit = edge - std::min(std::max(edge - givenRight, 0), kFitGap);
        if (!s->text || s->right() <= std::max(limit, givenRight)) continue;
        // The room a left neighbour leaves: the kept gap, or, where that is too short for the
        // text, kTightGap and the whole way to the edge.
        auto leftmost = [&](bool tight) {
            int x = 0;
            for (const FitSlot& other : fits)
                if (&other != s && standsLeftOf(other.given, s->given))
                    x = std::max(x, other.right() + (tight ? std::min(keptGap(other.given, s->given), kTightGap)
                                                           : keptGap(other.given, s->given)));
            return x;
        };
        int left = std::max(limit - s->width(), leftmost(false));
        if (left + s->width() > edge) left = std::max(edge - s->width(), leftmost(true));
        s->shift = std::min(s->left(), left) - s->given.x();
    }
    for (const FitSlot& s : fits) s.widget->setGeometry(s.left(), s.given.y(), s.width(), s.given.height());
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
