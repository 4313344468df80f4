// The right-click menus of the tree and the shortcut list (a language entry per language, then add
// or remove, then the entries a site adds), and the keyboard hook that moves the focus between
// them (Ctrl+T the tree, Ctrl+U the list).
#include <algorithm>
#include <string>
#include <vector>

#include "contracts/message_ids.h"
#include "contracts/varnik.h"
#include "gui/gui.h"
#include "orbdesk.h"

namespace orbdesk {

using namespace rt::gui;

namespace {

constexpr const char* kMenuTitle = "Extension User Menu(RightClick)";

Value appWindowValue() { return toValue(appWindow()); }

// The language list split at every comma, each item as it is; "" gives one empty item.
std::vector<std::string> splitLanguages(const std::string& list) {
    std::vector<std::string> items(1);
    for (char c : list) {
        if (c == ',')
            items.emplace_back();
        else
            items.back() += c;
    }
    return items;
}

}  // namespace

Value CreateStdMenu(const Value& oDlg, const Value& oParent, int nMode) {
    return MakeStdMenu(oDlg, oParent, nMode, varnik::GETLANGLIST());
}

Value MakeStdMenu(const Value& oDlg, const Value& oParent, int nMode, const std::string& cLangList) {
    std::shared_ptr<Part> owner = partOf(oParent);
    if (!owner || owner->isDestroyed()) return {};
    auto menu = PopupMenu::create(owner);
    const std::vector<std::string> languages = splitLanguages(cLangList);
    menu->setTitle(kMenuTitle);
    // The last item of the list gets no entry; each entry's language number is fixed here.
    for (size_t i = 1; i < languages.size(); ++i) {
        const Value lang(static_cast<double>(i - 1));
        if (nMode == 1)
            menu->addEntry(languages[i - 1], [lang] { TreeSelected(appWindowValue(), lang); });
        else
            menu->addEntry(languages[i - 1], [lang] { ShortcutSelected(appWindowValue(), lang); });
    }
    menu->addSeparator();
    if (nMode == 1)
        menu->addEntry(varnik::SLL(varnik::msg::kAddToShortcuts), [oDlg] { ZA_BTN_ADD(oDlg); });
    else
        menu->addEntry(varnik::SLL(varnik::msg::kRemoveFromShortcuts), [oDlg] { ZA_BTN_DEL(oDlg); });

    // The entries a site adds for the control (CREATECONTEXTMENU) follow the menu's own, each
    // added once, when the menu is next shown.
    std::weak_ptr<PopupMenu> weakMenu = menu;
    std::weak_ptr<Part> weakOwner = owner;
    auto siteEntries = std::make_shared<size_t>(0);
    owner->setHandler(kRightClick, [weakMenu, weakOwner, siteEntries](const Event& e) {
        auto m = weakMenu.lock();
        auto p = weakOwner.lock();
        if (!m || !p || m->isDestroyed()) return;
        const std::vector<varnik::ContextEntry> extra = varnik::contextEntriesOf(p);
        for (size_t i = *siteEntries; i < extra.size(); ++i) {
            if (i == 0) m->addSeparator();
            const std::string command = extra[i].command;
            m->addEntry(extra[i].caption, [command] { varnik::EVALEXP(command); });
        }
        *siteEntries = std::max(*siteEntries, extra.size());
        const Value& at = e.mp1;
        const double x = at.isArray() && at.items().size() >= 2 ? at.items()[0].toNumber() : 0;
        const double y = at.isArray() && at.items().size() >= 2 ? at.items()[1].toNumber() : 0;
        m->popup(e.source ? e.source : p, x, y);
    });
    return toValue(menu);
}

void FrmShutCut(const Value& oDlg, int& nEvent, Value& mp1, Value&, Value& oXbp) {
    if (nEvent != kKeyboard) return;
    const double key = mp1.toNumber();
    if (key == ctrlKey('T'))
        varnik::SETFOCUSXBP(oDlg, Value(kTree));
    else if (key == ctrlKey('U'))
        varnik::SETFOCUSXBP(oDlg, Value(kShortcutList));
    else if (key == ctrlKey('F'))
        FocusSearch(oDlg);
    else if (key == '/' && partOf(oXbp) && partOf(oXbp)->id() == kTree)
        FocusSearch(oDlg);
}

}  // namespace orbdesk
