// The personal shortcut list: list box kShortcutList with the array aUserMenu beside it, filled
// from the shortcut store (rules/shortcut_store.h), the add and remove buttons, and the launch of
// the selected shortcut.
//
// aUserMenu: element k describes line k of the list box as {line text, KEY of the shortcut record,
// record number of the shortcut record}. Every step that adds or removes a line adds or removes
// the element at the same position.
#include <algorithm>
#include <string>
#include <vector>

#include "contracts/message_ids.h"
#include "contracts/varnik.h"
#include "gui/gui.h"
#include "orbdesk.h"
#include "orbdesk_internal.h"
#include "rules/launch.h"
#include "rules/shortcut_store.h"
#include "symbols/session_globals.h"
#include "symbols/symbols.h"
#include "table/table.h"

namespace orbdesk {

using namespace rt::gui;

namespace {

// The program-wide shortcut array; made when missing, so that it is always the one shared array.
Value userMenu() {
    Value a = rt::vars().get("aUserMenu");
    if (!a.isArray()) {
        a = Value::array();
        rt::vars().set("aUserMenu", a);
    }
    return a;
}

// The position of the selected line of the list when it has an element of aUserMenu, else 0.
size_t selectedLine(const Value& oDlg) {
    const double n = varnik::GETDATAXBP(oDlg, Value(kShortcutList)).toNumber();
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

// Appends a line to the list and its element to aUserMenu; without the list box neither (they
// stay in step).
void appendLine(const ShortcutLine& line) {
    auto list = partAs<ListBox>(varnik::GETOBJECTXBP(toValue(appWindow()), Value(kShortcutList)));
    if (!list) return;
    list->append(line.text);
    userMenu().items().push_back(Value::array({Value(line.text), line.key, line.recno}));
}

// Says why a change of the store was not made.
void sayStoreFailure(const StoreResult& result) {
    if (result.kind == StoreResult::Kind::LockFailed) varnik::SHOWMESS("DelErr", varnik::MessageKind::Warning);
    if (result.kind == StoreResult::Kind::WriteFailed) varnik::SHOWWRITEERR(result.reason);
}

// The record numbers of the list's lines.
std::vector<int64_t> listedRecnos() {
    std::vector<int64_t> recnos;
    for (size_t n = 1; n <= userMenu().items().size(); ++n) recnos.push_back(recnoOfLine(n));
    return recnos;
}

// The KEY of the menu record (APPMENU); "" when there is none.
std::string menuKey(long long recno) {
    auto& areas = rt::table::areas();
    if (recno <= 0 || !areas.select("APPMENU")) return {};
    rt::table::Table& menu = areas.table();
    menu.goTo(recno);
    return menu.eof() ? std::string() : rt::text::trim(menu.get("KEY").text());
}

// After a change whose answer the server never sent: the connection is made again and the list
// built again from what the table holds, so the user sees what is stored. True when the list was
// read again; false when the database cannot be reached (the user has been told, and the
// launcher ends as for any database lost).
bool readListAgain(const Value& oDlg) {
    if (!varnik::reconnectSession()) {
        varnik::SHOWMESS("ShortcutUnknown", varnik::MessageKind::Error);
        EndIfDatabaseLost();
        return false;
    }
    if (auto list = partAs<ListBox>(varnik::GETOBJECTXBP(oDlg, Value(kShortcutList)))) list->clear();
    BuildUserMenu(oDlg);
    ShortcutMarked(oDlg);
    SearchShortcutsChanged();
    return true;
}

}  // namespace

void BuildUserMenu(const Value&) {
    userMenu().items().clear();
    for (const ShortcutLine& line : userShortcutLines(rt::vars().text(rt::session::kUser))) appendLine(line);
}

void AddtoList(const std::string& cPrefix) {
    ShortcutLine line;
    if (currentShortcutLine(cPrefix, line)) appendLine(line);
}

void ZA_BTN_ADD(const Value& oDlg) {
    const long long entry = ItemRecno(varnik::GETDATAXBP(oDlg, Value(kTree)));
    const std::vector<int64_t> before = listedRecnos();
    const StoreResult added = addShortcut(entry, rt::vars().text(rt::session::kUser));
    if (added.kind == StoreResult::Kind::Unknown) {
        // Stored when the list read again has a line the list before had not (the new record
        // is the user's, with this entry's key).
        if (!readListAgain(oDlg)) return;
        const std::string key = menuKey(entry);
        const rt::ValueList& items = userMenu().items();
        for (size_t n = 1; n <= items.size(); ++n)
            if (std::find(before.begin(), before.end(), recnoOfLine(n)) == before.end() &&
                rt::text::trim(items[n - 1].items()[1].text()) == key)
                return;
        varnik::SHOWWRITEERR(added.reason);
        return;
    }
    sayStoreFailure(added);
    if (added.kind != StoreResult::Kind::Done) return;
    AddtoList(kAddedPrefix);
    SearchShortcutsChanged();
}

void ZA_BTN_DEL(const Value& oDlg) {
    const size_t n = selectedLine(oDlg);
    if (n == 0) return;
    if (!varnik::SHOWMESSYN("*UD*" + varnik::SLL(varnik::msg::kRemoveShortcutAsk))) return;
    const int64_t recno = recnoOfLine(n);
    const StoreResult removed = removeShortcut(recno);
    if (removed.kind == StoreResult::Kind::Unknown) {
        // Removed when the list read again has no line of the record.
        if (!readListAgain(oDlg)) return;
        const std::vector<int64_t> after = listedRecnos();
        if (std::find(after.begin(), after.end(), recno) != after.end()) varnik::SHOWWRITEERR(removed.reason);
        return;
    }
    sayStoreFailure(removed);
    if (removed.kind != StoreResult::Kind::Done) return;
    rt::ValueList& items = userMenu().items();
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(n - 1));
    if (auto list = partAs<ListBox>(varnik::GETOBJECTXBP(oDlg, Value(kShortcutList))))
        list->remove(static_cast<int>(n));
    ShortcutMarked(oDlg);
    SearchShortcutsChanged();
}

void ShortcutMarked(const Value& oDlg) { varnik::ENABLEXBP(oDlg, Value(kButtonRemove), selectedLine(oDlg) > 0); }

void ShortcutKey(const Value& oDlg, const Value& nKey) {
    if (nKey.toNumber() == kKeyDelete) ZA_BTN_DEL(oDlg);
}

void ShortcutSelected(const Value& oDlg, const Value& nLang) {
    const size_t n = selectedLine(oDlg);
    if (n == 0) return;
    const Value lang = nLang.isNil() ? rt::vars().get(rt::session::kLanguage) : nLang;
    if (!goToShortcutEntry(recnoOfLine(n))) return;
    // The entry must be one the user's tree offers: a shortcut record names any entry, and the
    // user's rights may have changed since it was added.
    if (!TreeHoldsProgram(rt::table::areas().table().recno())) {
        varnik::SHOWMESS("ShortcutNoRight", varnik::MessageKind::Warning);
        return;
    }
    LaunchEntry(lang);
}

}  // namespace orbdesk
