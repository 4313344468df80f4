// The personal shortcuts: the shortcut table USERMENU and list box 202 with the array aUserMenu
// beside it, adding and removing shortcuts, launching them, the right-click menus of the tree and
// the list, and the keyboard hook that moves the focus between them.
//
// aUserMenu: element k describes line k of list box 202 as {line text, KEY of the shortcut
// record, record number of the shortcut record}. Every step that adds or removes a line adds or
// removes the element at the same position.
#include <algorithm>
#include <string>
#include <vector>

#include "contracts/engine_ops.h"
#include "contracts/varnik.h"
#include "gui/gui.h"
#include "orbdesk.h"
#include "symbols/symbols.h"
#include "table/table.h"

namespace orbdesk {

using namespace rt::gui;
namespace tbl = rt::table;

namespace {

constexpr int kTreeId = 201;
constexpr int kListId = 202;
constexpr int kLockAttempts = 5;
constexpr const char* kMenuTitle = "Extension User Menu(RightClick)";
constexpr const char* kAddedPrefix = "*** -";


std::string trimmed(const tbl::Table& t, const char* field) { return rt::text::trim(t.get(field).text()); }

Value appWindowValue() { return toValue(appWindow()); }

// The program-wide shortcut array; made when missing, so that it is always the one shared array.
Value userMenu() {
    Value a = rt::vars().get("aUserMenu");
    if (!a.isArray()) {
        a = Value::array();
        rt::vars().set("aUserMenu", a);
    }
    return a;
}

// The position of the selected line of list box 202 when it has an element of aUserMenu, else 0.
size_t selectedLine(const Value& oDlg) {
    const double n = varnik::GETDATAXBP(oDlg, Value(kListId)).toNumber();
    const size_t count = userMenu().items().size();
    if (!(n > 0) || n > static_cast<double>(count)) return 0;
    return static_cast<size_t>(n);
}

// The record number of element n (1-based) of aUserMenu.
int64_t recnoOfLine(size_t n) {
    const rt::ValueList& items = userMenu().items();
    const Value& element = items[n - 1];
    if (!element.isArray() || element.items().size() < 3) return 0;
    return static_cast<int64_t>(element.items()[2].toNumber());
}

// The prefix of line i of a list build: the number with at least two digits between blanks, then
// "- ". A number above 99 keeps all its digits.
std::string buildPrefix(size_t i) {
    std::string digits = std::to_string(i);
    if (digits.size() < 2) digits.insert(0, 2 - digits.size(), '0');
    return " " + digits + " - ";
}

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

// Writes all changes and releases the locks of the current work area. False, after the message
// that says why, when a change could not be written.
bool commitAndUnlock() {
    const bool written = tbl::callSessionEngineOp(contracts::kDbCommitAll).truth();
    const std::string reason = tbl::areas().lastError();
    tbl::callAreaEngineOp(contracts::kDbUnlock);
    if (!written) varnik::SHOWWRITEERR(reason);
    return written;
}

}  // namespace

// ---- the list -----------------------------------------------------------------------------------

void BuildUserMenu(const Value&) {
    auto& v = rt::vars();
    userMenu().items().clear();
    if (!tbl::areas().select("USERMENU")) return;
    tbl::Table& shortcuts = tbl::areas().table();
    // A user's records are those whose USERID equals ZZUSER apart from trailing blanks. The seek
    // value is the id padded to the field's width, so the first key found is the user's own and
    // not a longer id that merely begins with it.
    const std::string user = rt::text::trimRight(v.text("ZZUSER"));
    const int pos = shortcuts.fieldPos("USERID");
    const size_t width = pos >= 0 ? static_cast<size_t>(shortcuts.structure()[static_cast<size_t>(pos)].width) : 0;
    const std::string key = rt::text::length(user) <= width ? rt::text::padRight(user, width) : user;
    const Value k[] = {Value(key), Value()};
    tbl::callAreaEngineOp(contracts::kSeek, rt::Args(k, 2));
    size_t i = 1;
    while (!shortcuts.eof() && rt::text::trimRight(shortcuts.get("USERID").text()) == user) {
        AddtoList(buildPrefix(i));
        ++i;
        tbl::areas().select("USERMENU");
        shortcuts.skip(1);
    }
}

void AddtoList(const std::string& cPrefix) {
    auto list = partAs<ListBox>(varnik::GETOBJECTXBP(appWindowValue(), Value(kListId)));
    // Without the list box no line can be added, so no element is either: they stay in step.
    if (!list) return;
    tbl::Table* current = tbl::areas().find();
    if (!current || current->eof()) return;
    const tbl::Table& t = *current;
    const std::string remark = trimmed(t, "REMARK");
    const std::string line =
        " " + cPrefix + trimmed(t, CaptionField(t).c_str()) + " (" + remark + ")" + ExtMark(remark);
    list->append(line);
    const Value recno = tbl::callAreaEngineOp(contracts::kRecNo);
    userMenu().items().push_back(Value::array({Value(line), t.get("KEY"), recno}));
}

// ---- adding and removing ------------------------------------------------------------------------

void ZA_BTN_ADD(const Value& oDlg) {
    const long long recno = ItemRecno(varnik::GETDATAXBP(oDlg, Value(kTreeId)));
    if (recno <= 0) return;
    if (!tbl::areas().select("APPMENU")) return;
    tbl::Table& menu = tbl::areas().table();
    menu.goTo(recno);
    // A record number beyond the table reads blank fields: nothing to copy.
    if (menu.eof()) return;
    const Value key = menu.get("KEY"), parent = menu.get("PARENT"), lang0 = menu.get("LANG0"),
                lang1 = menu.get("LANG1"), lang2 = menu.get("LANG2"), code = menu.get("PARASTR");
    if (!tbl::areas().select("USERMENU")) return;
    if (!varnik::ADDREC(kLockAttempts)) return;
    tbl::Table& shortcuts = tbl::areas().table();
    // The new record is written whole at the commit: other launchers see it complete or not at
    // all, and a launcher that dies before leaves none. The user id is put last all the same: a
    // record whose other fields could not all be put joins no user's list.
    try {
        shortcuts.put("PARENT", parent);
        shortcuts.put("KEY", key);
        shortcuts.put("LANG0", lang0);
        shortcuts.put("LANG1", lang1);
        shortcuts.put("LANG2", lang2);
        shortcuts.put("REMARK", code);
        shortcuts.put("USERID", Value(rt::vars().text("ZZUSER")));
    } catch (const rt::Error& e) {
        // A database gone gives the record up (nothing is stored); see above for the rest.
        tbl::callAreaEngineOp(contracts::kDbUnlock);
        varnik::SHOWWRITEERR(e.what());
        return;
    }
    if (!commitAndUnlock()) return;
    AddtoList(kAddedPrefix);
}

void ZA_BTN_DEL(const Value& oDlg) {
    const size_t n = selectedLine(oDlg);
    if (n == 0) return;
    if (!varnik::SHOWMESSYN("*UD*" + varnik::SLL("L000399A"))) return;
    if (!tbl::areas().select("USERMENU")) return;
    tbl::Table& shortcuts = tbl::areas().table();
    shortcuts.goTo(recnoOfLine(n));
    if (!varnik::REC_LOCK(kLockAttempts)) {
        varnik::SHOWMESS("DelErr");
        tbl::callAreaEngineOp(contracts::kDbUnlock);
        return;
    }
    try {
        shortcuts.markDeleted();
    } catch (const rt::Error& e) {
        tbl::callAreaEngineOp(contracts::kDbUnlock);
        varnik::SHOWWRITEERR(e.what());
        return;
    }
    if (!commitAndUnlock()) return;
    rt::ValueList& items = userMenu().items();
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(n - 1));
    if (auto list = partAs<ListBox>(varnik::GETOBJECTXBP(oDlg, Value(kListId)))) list->remove(static_cast<int>(n));
}

// ---- launching ----------------------------------------------------------------------------------

void ShortcutSelected(const Value& oDlg, const Value& nLang) {
    const size_t n = selectedLine(oDlg);
    if (n == 0) return;
    const Value lang = nLang.isNil() ? rt::vars().get("ZZLANG") : nLang;
    if (!tbl::areas().select("USERMENU")) return;
    tbl::Table& shortcuts = tbl::areas().table();
    shortcuts.goTo(recnoOfLine(n));
    if (shortcuts.eof()) return;
    // The menu index's key of the entry: PARENT as stored, KEY without blanks padded with zeros.
    const std::string seekValue =
        shortcuts.get("PARENT").text() + rt::text::padLeft(trimmed(shortcuts, "KEY"), 10, '0');
    if (!tbl::areas().select("APPMENU")) return;
    const Value k[] = {Value(seekValue), Value()};
    tbl::callAreaEngineOp(contracts::kSeek, rt::Args(k, 2));
    tbl::Table& menu = tbl::areas().table();
    if (menu.eof()) return;
    if (rt::isTrue(menu.get("ISNODE")) || rt::isTrue(menu.get("ISSTOP"))) return;
    LaunchEntry(lang);
}

// ---- right-click menus and keyboard hook -------------------------------------------------------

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
        menu->addEntry(varnik::SLL("L005318A"), [oDlg] { ZA_BTN_ADD(oDlg); });
    else
        menu->addEntry(varnik::SLL("L005319A"), [oDlg] { ZA_BTN_DEL(oDlg); });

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

void FrmShutCut(const Value& oDlg, int& nEvent, Value& mp1, Value&, Value&) {
    if (nEvent != kKeyboard) return;
    const double key = mp1.toNumber();
    if (key == ctrlKey('T'))
        varnik::SETFOCUSXBP(oDlg, Value(kTreeId));
    else if (key == ctrlKey('U'))
        varnik::SETFOCUSXBP(oDlg, Value(kListId));
}

}  // namespace orbdesk
