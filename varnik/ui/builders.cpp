// The control builders and the access functions: controls made on the window of the builder
// context, found again by window and id. An unknown window, control or id does nothing and gives
// nil; it never fails. Also the site's right-click entries attached to controls
// (CREATECONTEXTMENU; the entries themselves are read by core/context_menus.cpp).
#include <QTreeWidget>

#include "contracts/varnik.h"
#include "gui/gui.h"
#include "symbols/symbols.h"
#include "valuetext.h"

namespace varnik {
namespace {

using rt::Value;
using namespace rt::gui;

struct BuilderContext {
    std::shared_ptr<Part> window;
    Value controls1;  // the caller's arrays: every control made is appended to the first,
    Value controls2;  // its id to the second
};

BuilderContext& context() {
    static BuilderContext c;
    return c;
}

// Where builders place controls: the context's window, else the application window.
std::shared_ptr<Part> target() {
    if (context().window && !context().window->isDestroyed()) return context().window;
    return appWindow();
}

double num(const Value& v, size_t i) {
    if (!v.isArray() || v.items().size() <= i) return 0;
    return v.items()[i].toNumber();
}

Rect rectOf(const Value& pos, const Value& size) { return {num(pos, 0), num(pos, 1), num(size, 0), num(size, 1)}; }

int idOf(const Value& v) { return v.isNumber() ? static_cast<int>(v.number()) : 0; }

Value made(const std::shared_ptr<Part>& part) {
    const Value v = toValue(part);
    if (context().controls1.isArray()) context().controls1.items().push_back(v);
    if (context().controls2.isArray()) context().controls2.items().push_back(Value(part->id()));
    return v;
}

void attachHandler(const std::shared_ptr<Part>& part, int code, const Value& handler) {
    if (handler.isClosure()) part->setClosure(code, handler);
}

// The part a window-and-id pair names: the window itself when it is that part, else the part with
// that id below it.
std::shared_ptr<Part> named(const Value& where, const Value& id) {
    std::shared_ptr<Part> w = partOf(where);
    if (!w) return nullptr;
    const int n = idOf(id);
    if (n != 0 && w->id() == n) return w;
    return findPart(w, n);
}

}  // namespace

void NEWXBPBEGIN(const Value& window, const Value& controls1, const Value& controls2) {
    context() = {partOf(window), controls1, controls2};
}

void NEWXBPEND() { context() = {}; }

void DRAW_BOX(double width, double height, int style, const Value& lines) {
    (void)style;
    // A flat line across the drawing area at every depth the list names, counted down from
    // `height`: the programs pass their top line nH and place their rows at nH less so much, so
    // a line at depth 270 falls between the rows they place above and below it (0 draws none).
    if (!lines.isArray()) return;
    for (const Value& d : lines.items()) {
        const double depth = d.toNumber();
        if (depth <= 0 || depth >= height) continue;
        made(GroupBox::create(target(), 0, {5, height - depth, std::max(0.0, width - 10), 3}, {},
                              GroupBox::Style::Line));
    }
}

Value NEWLABEL(const Value& id, const Value& pos, const Value& size, const Value& text, const Value& style) {
    auto label = Label::create(target(), idOf(id), rectOf(pos, size), textOrEmpty(text));
    // Style 1: a caption (bold); 2: a status text aligned to the right.
    const int s = static_cast<int>(style.toNumber());
    if (s == 1) {
        QFont f = label->widget()->font();
        f.setBold(true);
        label->widget()->setFont(f);
    } else if (s == 2) {
        label->setAlignment(Label::Align::Right);
    }
    return made(label);
}

Value NEWTEXTBOX(const Value& id, const Value& pos, const Value& size, const Value& length) {
    return made(TextBox::create(target(), idOf(id), rectOf(pos, size), static_cast<int>(length.toNumber())));
}

Value NEWPASSWORD(const Value& id, const Value& pos, const Value& size, const Value& length) {
    return made(PasswordBox::create(target(), idOf(id), rectOf(pos, size), static_cast<int>(length.toNumber())));
}

Value NEWCHECKBOX(const Value& id, const Value& pos, const Value& size, const Value& caption, const Value& handler) {
    auto box = CheckBox::create(target(), idOf(id), rectOf(pos, size), textOrEmpty(caption));
    attachHandler(box, kSelection, handler);
    return made(box);
}

Value NEWBUTTON(const Value& id, const Value& pos, const Value& size, const Value& caption, const Value& handler) {
    auto button = PushButton::create(target(), idOf(id), rectOf(pos, size), textOrEmpty(caption));
    attachHandler(button, kActivate, handler);
    return made(button);
}

Value NEWTREEVIEW(const Value& id, const Value& pos, const Value& size, const Value& handler, const Value& lines) {
    auto tree = TreeView::create(target(), idOf(id), rectOf(pos, size));
    // True: the tree shows its branch lines and expand buttons at the root level too.
    if (auto* w = qobject_cast<QTreeWidget*>(tree->widget()))
        w->setRootIsDecorated(lines.isLogical() && lines.logical());
    attachHandler(tree, kItemSelected, handler);
    return made(tree);
}

Value NEWLISTBOX(const Value& id, const Value& pos, const Value& size, const Value& handler) {
    auto list = ListBox::create(target(), idOf(id), rectOf(pos, size));
    attachHandler(list, kSelection, handler);
    return made(list);
}

Value NEWGROUPBUTTONS(const Value& buttons, const Value& pos) {
    // Buttons {id, {w, h}, caption, handler} side by side from the position, 5 pixels apart.
    Value all = Value::array();
    if (!buttons.isArray()) return all;
    double x = num(pos, 0);
    const double y = num(pos, 1);
    for (const Value& b : buttons.items()) {
        if (!b.isArray() || b.items().size() < 3) continue;
        const auto& d = b.items();
        const Value size = d[1];
        const Value at = Value::array({Value(x), Value(y)});
        all.items().push_back(NEWBUTTON(d[0], at, size, d[2], d.size() > 3 ? d[3] : Value()));
        x += num(size, 0) + 5;
    }
    return all;
}

Value NEWGROUPBOX(const Value& id, const Value& pos, const Value& size, const Value& caption) {
    return made(GroupBox::create(target(), idOf(id), rectOf(pos, size), textOrEmpty(caption)));
}

Value GETOBJECTXBP(const Value& window, const Value& id) { return toValue(named(window, id)); }

Value GETDATAXBP(const Value& window, const Value& id) {
    auto part = named(window, id);
    return part ? part->value() : Value();
}

void SETDATAXBP(const Value& window, const Value& id, const Value& value) {
    if (auto part = named(window, id)) part->setValue(value);
}

void SETDATAOBJ(const Value& control, const Value& value) {
    if (auto part = partOf(control)) part->setValue(value);
}

void ENABLEXBP(const Value& window, const Value& id, bool enable) {
    if (auto part = named(window, id)) part->setEnabled(enable);
}

void SETFOCUSXBP(const Value& window, const Value& id) {
    if (auto part = named(window, id)) part->setFocus();
}

void DELCHILDLIST(const Value& window) {
    std::shared_ptr<Part> w = partOf(window);
    if (auto app = std::dynamic_pointer_cast<AppWindow>(w)) w = app->drawingArea();
    if (w) w->destroyChildren();
}

void SETXBPDLGBG(const Value& window, std::string_view file) {
    if (auto app = std::dynamic_pointer_cast<AppWindow>(partOf(window))) app->setBackgroundPicture(file);
}

namespace {
// Entries attached to controls, held by weak reference so a removed control takes its own along.
struct AttachedEntries {
    std::weak_ptr<Part> part;
    std::vector<ContextEntry> entries;
};
std::vector<AttachedEntries>& attached() {
    static std::vector<AttachedEntries> list;
    return list;
}
std::vector<ContextEntry>& entriesFor(const std::shared_ptr<Part>& part) {
    auto& list = attached();
    std::erase_if(list, [](const AttachedEntries& a) { return a.part.expired(); });
    for (auto& a : list)
        if (a.part.lock() == part) return a.entries;
    list.push_back({part, {}});
    return list.back().entries;
}
}  // namespace

bool CREATECONTEXTMENU(const Value& window, const Value& control, std::string_view program, std::string_view menu) {
    (void)window;
    std::shared_ptr<Part> part = partOf(control);
    if (!part) return false;
    std::vector<ContextEntry> entries = contextMenuEntries(program, menu);
    if (entries.empty()) return false;
    auto& extra = entriesFor(part);
    extra.insert(extra.end(), entries.begin(), entries.end());
    // A control without a right-click menu of its own gets one with these entries; a control that
    // has one shows them at its end (see contextEntriesOf).
    if (!part->hasHandler(kRightClick)) {
        std::weak_ptr<Part> weak = part;
        part->setHandler(kRightClick, [weak](const Event& e) {
            auto p = weak.lock();
            if (!p) return;
            auto popup = PopupMenu::create(p);
            for (const ContextEntry& entry : contextEntriesOf(p)) {
                const std::string command = entry.command;
                popup->addEntry(entry.caption, [command] { EVALEXP(command); });
            }
            popup->popup(p, num(e.mp1, 0), num(e.mp1, 1));
        });
    }
    return true;
}

std::vector<ContextEntry> contextEntriesOf(const std::shared_ptr<Part>& part) {
    if (!part || part->isDestroyed()) return {};
    return entriesFor(part);
}

}  // namespace varnik
