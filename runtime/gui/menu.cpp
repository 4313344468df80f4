#include <QAction>
#include <QMenu>
#include <cmath>

#include "gui/internal.h"
#include "gui/parts.h"
#include "gui/window.h"

namespace rt::gui {

using detail::qs;
using detail::ss;

std::shared_ptr<PopupMenu> PopupMenu::create(const std::shared_ptr<Part>& owner, std::string_view title) {
    std::shared_ptr<Part> by = owner ? owner : std::static_pointer_cast<Part>(appWindow());
    if (by->isDestroyed() || !by->widget()) throw rt::Error("a destroyed part cannot own a menu");
    // A parent widget ties the menu's life to its owner's; it stays a popup window.
    auto* menu = new QMenu(qs(title), by->widget());
    std::shared_ptr<PopupMenu> part(new PopupMenu(menu));
    part->attach(by, 0, std::nullopt, false);
    return part;
}

QMenu* PopupMenu::menu() const { return static_cast<QMenu*>(widget()); }

std::string PopupMenu::title() const { return menu() ? ss(menu()->title()) : std::string(); }

void PopupMenu::setTitle(std::string_view title) {
    if (menu()) menu()->setTitle(qs(title));
}

int PopupMenu::addEntry(std::string_view caption, std::function<void()> action) {
    if (!menu()) return 0;
    QAction* qa = menu()->addAction(qs(caption));
    entries_.push_back(Entry{qa, std::move(action)});
    int number = entryCount();
    std::weak_ptr<Part> weak = weak_from_this();
    QObject::connect(qa, &QAction::triggered, qa, [weak, number] {
        if (auto self = std::static_pointer_cast<PopupMenu>(weak.lock())) self->postFromQt(kMenuChosen, number);
    });
    return number;
}

int PopupMenu::addClosureEntry(std::string_view caption, const rt::Value& closure) {
    if (closure.isNil()) return addEntry(caption, {});
    std::shared_ptr<rt::Closure> fn = closure.closure();  // rt::Error for a value of another type
    return addEntry(caption, [fn] { fn->call({}); });
}

void PopupMenu::addSeparator() {
    if (menu()) menu()->addSeparator();
}

std::string PopupMenu::entryCaption(int number) const {
    QAction* qa = entryAction(number);
    return qa ? ss(qa->text()) : std::string();
}

QAction* PopupMenu::entryAction(int number) const {
    if (!menu() || number < 1 || number > entryCount()) return nullptr;
    return entries_[static_cast<size_t>(number - 1)].action;
}

void PopupMenu::popup(const std::shared_ptr<Part>& at, double x, double y) {
    if (!menu()) return;
    std::shared_ptr<Part> where = at ? at : parent();
    QWidget* w = where && where->widget() ? where->widget() : menu()->parentWidget();
    if (!w) return;
    QPoint local(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(w->height() - y)));
    menu()->popup(w->mapToGlobal(local));
}

bool PopupMenu::isShown() const { return menu() && menu()->isVisible(); }

bool PopupMenu::handleEvent(int code, const rt::Value& mp1, const rt::Value& mp2) {
    if (isDestroyed()) return false;
    bool ran = false;
    if (code == kMenuChosen) {
        double n = mp1.toNumber();
        if (n >= 1 && n <= entryCount()) {
            // A copy: the action may destroy the menu while it runs.
            std::function<void()> run = entries_[static_cast<size_t>(n - 1)].run;
            if (run) {
                run();
                ran = true;
            }
        }
    }
    if (isDestroyed()) return ran;
    return Part::handleEvent(code, mp1, mp2) || ran;
}

}  // namespace rt::gui
