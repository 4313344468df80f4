// Parts: the runtime's GUI objects. Each part wraps one Qt widget, carries a numeric id, a parent
// part, its geometry as the program gave it, and one handler per event kind. Parts are rt::Objects
// so that they travel in an rt::Value as object handles; they are held by std::shared_ptr, and a
// parent holds its children until they are destroyed.
//
// Coordinates. A part's position is the bottom-left corner of the part, measured from the
// bottom-left corner of its parent's drawing area, with y growing upwards; values may be
// fractional (212.5). They are kept as given and converted only where Qt is told:
//     Qt left = round(x), Qt top = round(parentHeight - y - h), width = round(w), height = round(h)
// (round: to the nearest pixel, halves away from zero). When the parent changes size, its
// children are placed again by the same rule, so they keep their distance from its bottom-left
// corner.
//
// Fitting. A part that shows a text of its own (label, check box, push button, captioned group
// box) is at least as wide as that text needs in the part's font with the style's margins: it
// keeps its bottom-left corner and grows to the right. The parts of the same parent are then
// placed clear of each other, left to right:
//   - a part that stands to the right of another on a shared row (their heights meet) keeps from
//     it the room it had, up to kFitGap pixels: when the left one grows or moves into that room,
//     a part with a text moves right along with it, and a part without one (text box, list,
//     tree, line) gives up width on its left and keeps its right edge;
//   - a label that stands right above a part, its left edge within kFitColumn pixels of the
//     part's, is its caption and moves along with it;
//   - a part whose text pushes it past its parent's right edge grows to the left, as far as the
//     parts on its left leave room (where it is short, up to 4 pixels from them, to the edge).
// geometry() stays what the program gave; the widget has the fitted rectangle. Parts are fitted
// again whenever one is added, removed or placed, a text or a font changes, or the parent
// changes size. The rule itself is geometry alone: fitRects (fitting.h), which the part calls with
// its children's rectangles and the widths their texts need.
//
// All parts live on the GUI thread: create, change and destroy them there.
#pragma once

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/event.h"
#include "gui/fitting.h"
#include "value/value.h"

namespace rt::gui {

namespace detail {
class PartBridge;
}

struct Rect {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct Size {
    double w = 0;
    double h = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// The Qt rectangle (top-left origin, whole pixels) of a part placed at r in a parent whose drawing
// area is parentHeight high.
ORB_EXPORT QRect toQtRect(const Rect& r, double parentHeight);

// A font given as one text: the size in points, a dot, the face: "10.Arial",
// "9.WenQuanYi Micro Hei". The size is the digits before the first dot; "12" alone is a size
// without a face. nullopt when the text does not start with a size.
struct FontSpec {
    double pointSize = 0;
    std::string face;
};
ORB_EXPORT std::optional<FontSpec> parseFontSpec(std::string_view text);

class ORB_EXPORT Part : public rt::Object, public std::enable_shared_from_this<Part> {
public:
    ~Part() override;
    Part(const Part&) = delete;
    Part& operator=(const Part&) = delete;

    int id() const { return id_; }
    void setId(int id) { id_ = id; }

    // The part this one sits on (controls: the window's drawing area or a group box; the drawing
    // area: the window; a popup menu: its owner); nullptr for the window and after destroy().
    std::shared_ptr<Part> parent() const { return parent_.lock(); }
    std::vector<std::shared_ptr<Part>> children() const { return children_; }

    // The Qt widget; nullptr once the part is destroyed.
    QWidget* widget() const { return widget_; }

    // Position and size as the program gave them (see the top of this file); the widget has them
    // fitted to the part's text (see Fitting there).
    virtual Rect geometry() const;
    virtual void setGeometry(const Rect& rect);
    void setPosition(double x, double y);
    void setSize(double w, double h);

    void setEnabled(bool enabled);
    bool isEnabled() const;
    void setFocus();
    bool hasFocus() const;
    virtual void show();
    void hide();
    // Not hidden: the part's own show/hide state (a window not yet shown is not visible).
    bool isVisible() const;

    // The part's value: the text of labels and boxes, the state of a check box, the selected
    // position of a list box, the marked item of a tree view ... (each kind says what it is).
    virtual rt::Value value() const { return {}; }
    virtual void setValue(const rt::Value& value);

    // Font from a text such as "10.Arial" (see parseFontSpec); children inherit it. False (and
    // nothing changed) when the text names no size.
    bool setFont(std::string_view spec);
    std::string font() const { return font_; }

    // Removes the part, its children first, from the window: the widget is deleted, the part is
    // taken out of its parent's children, its handlers are dropped. Handles to it stay valid
    // objects that do nothing.
    virtual void destroy();
    bool isDestroyed() const { return destroyed_; }
    void destroyChildren();

    // Suspends and resumes the drawing of the part and its children; repaint() draws it now.
    void suspendRedraw();
    void resumeRedraw();
    bool redrawSuspended() const;
    void repaint();

    // Handlers, one per event code. A closure handler is called with (mp1, mp2, the part).
    // A right-click handler also switches the part to reporting right-clicks (kRightClick), from
    // the mouse and from the keyboard (Shift+F10 and the Menu key while the part has the focus);
    // without one the widget keeps Qt's own context menu (text boxes offer cut and paste).
    void setHandler(int code, Handler handler);           // an empty handler removes it
    void setClosure(int code, const rt::Value& closure);  // nil removes; other non-closures: rt::Error
    void clearHandler(int code) { setHandler(code, {}); }
    bool hasHandler(int code) const;

    // Runs the handler registered for the code with the event (mp1, mp2, this part). False when
    // none ran (no handler, or the part is destroyed). Exceptions of the handler pass through.
    virtual bool handleEvent(int code, const rt::Value& mp1 = {}, const rt::Value& mp2 = {});

protected:
    explicit Part(QWidget* widget);

    // The part that children given this part as parent are placed on.
    virtual std::shared_ptr<Part> container() { return shared_from_this(); }
    // The height of the area children are placed in.
    virtual double innerHeight() const;
    // The width in pixels the part needs to show its own text whole, in its font and with the
    // style's margins; 0 for a part whose text is data (text boxes, lists, trees) or that has none.
    virtual int textWidth() const { return 0; }
    // Whether the part shows a text of its own: pushed by a neighbour that grows, it moves; a part
    // without one gives up width instead (see Fitting at the top of this file).
    virtual bool showsText() const { return false; }
    // Fits the part's siblings and it again, after its text or font changed.
    void refit();
    // Called with every Qt event of the widget (and of objects the part watches); only enqueues.
    virtual bool filterQtEvent(QObject* watched, QEvent* event);
    // Where a right-click menu asked for from the keyboard points, in the widget's coordinates
    // (origin top-left): the part's bottom-left corner; list boxes and trees name their current
    // line.
    virtual QPoint keyboardMenuPoint() const;
    // Kind-specific clean-up before the widget goes.
    virtual void onDestroy() {}

    // Resolves the container for a new child of parent (nullptr: the application window's
    // drawing area); rt::Error when parent is destroyed or holds no parts.
    static std::shared_ptr<Part> containerFor(const std::shared_ptr<Part>& parent);
    // Hooks the part into the tree of parts under container (which may be nullptr for the
    // window), places it when a rectangle is given and shows it when visible.
    void attach(const std::shared_ptr<Part>& container, int id, std::optional<Rect> rect, bool visible = true);
    void place();
    void relayoutChildren();
    // Places every child from its given rectangle, fitted (see the top of this file).
    void fitChildren();
    void postFromQt(int code, rt::Value mp1 = {}, rt::Value mp2 = {});

private:
    friend class detail::PartBridge;
    friend class AppWindow;
    void releaseWidget();

    QPointer<QWidget> widget_;
    std::weak_ptr<Part> parent_;
    std::vector<std::shared_ptr<Part>> children_;
    std::map<int, Handler> handlers_;
    std::optional<Rect> rect_;
    std::string font_;
    int id_ = 0;
    bool destroyed_ = false;
};

// A part as a Value (nil for nullptr), and back (nullptr when the value holds no part).
ORB_EXPORT rt::Value toValue(const std::shared_ptr<Part>& part);
ORB_EXPORT std::shared_ptr<Part> partOf(const rt::Value& value);
template <class T>
std::shared_ptr<T> partAs(const rt::Value& value) {
    return std::dynamic_pointer_cast<T>(partOf(value));
}

// The part with this id in the tree of parts below `where` (the window, a part, or nullptr for the
// application window), depth first in order of creation; `where` itself counts. nullptr for an
// unknown id and for id 0 (no id).
ORB_EXPORT std::shared_ptr<Part> findPart(const std::shared_ptr<Part>& where, int id);
template <class T>
std::shared_ptr<T> findPartAs(const std::shared_ptr<Part>& where, int id) {
    return std::dynamic_pointer_cast<T>(findPart(where, id));
}

}  // namespace rt::gui
