// The menu search of the main window: the search field above the tree and the result list that
// opens under it while the field (or the list) has the focus, taking the upper part of the tree's
// room. The index is made from the user's tree at each build (rules/menu_search.h); the recent
// entries come from rules/recent_store.h.
//
// Keys in the field: typing searches; Up and Down (and Page Up, Page Down) move in the list;
// Return starts the marked result through TreeSelected, Shift+Return adds it to the shortcuts
// through ZA_BTN_ADD (both act on the tree's marked item, which the result marks); Escape clears
// the field and gives the tree the focus. Ctrl+F anywhere in the window, or "/" typed in the tree,
// puts the focus into the field.
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <unordered_map>

#include "contracts/varnik.h"
#include "gui/gui.h"
#include "orbdesk.h"
#include "orbdesk_internal.h"
#include "rules/menu_search.h"
#include "rules/recent_store.h"
#include "rules/shortcut_store.h"
#include "symbols/session_globals.h"
#include "symbols/symbols.h"

namespace orbdesk {

using namespace rt::gui;

namespace {

// The most results the list shows; more words find fewer.
constexpr size_t kMostResults = 200;
constexpr int kFieldLength = 100;

struct SearchState {
    MenuSearchIndex index;
    std::unordered_map<long long, std::weak_ptr<TreeItem>> items;  // menu record -> tree item
    std::vector<size_t> shown;                                     // index entries of the list's lines
    Rect treeRect;                                                 // the tree's full room
    std::string listed;                                            // the field's text the list was filled for
    bool listedValid = false;                                      // false: the list is to be filled again
    bool shortcutsKnown = false;         // false: the user's shortcuts are read again before the next filling
    std::optional<RecentStarts> recent;  // the user's recent starts, from the first use on
    bool built = false;                  // a tree with entries was indexed
    bool recentRead = false;             // the idle read of the recent starts was made
};

SearchState& state() {
    static SearchState s;
    return s;
}

RecentStarts& recentStarts() {
    SearchState& s = state();
    if (!s.recent) s.recent.emplace(rt::vars().text(rt::session::kUser));
    return *s.recent;
}

std::shared_ptr<SearchField> fieldOf(const Value& oDlg) {
    return partAs<SearchField>(varnik::GETOBJECTXBP(oDlg, Value(kSearchField)));
}
std::shared_ptr<ResultList> listOf(const Value& oDlg) {
    return partAs<ResultList>(varnik::GETOBJECTXBP(oDlg, Value(kSearchList)));
}
std::shared_ptr<TreeView> treeOf(const Value& oDlg) {
    return partAs<TreeView>(varnik::GETOBJECTXBP(oDlg, Value(kTree)));
}

// The list's room: the upper half of the tree's, right under the field.
Rect listRect(const Rect& tree) {
    const double h = std::floor(tree.h / 2);
    return {tree.x, tree.y + tree.h - h, tree.w, h};
}

// Opens or closes the list; the tree gives the list its upper part while it is open.
void showList(const Value& oDlg, bool open) {
    auto list = listOf(oDlg);
    auto tree = treeOf(oDlg);
    if (!list || !tree) return;
    if (open == list->isVisible()) return;
    const Rect full = state().treeRect;
    if (open) {
        const Rect room = listRect(full);
        tree->setGeometry({full.x, full.y, full.w, full.h - room.h - 5});
        list->setGeometry(room);
        list->show();
    } else {
        list->hide();
        tree->setGeometry(full);
    }
}

// How the list marks a line once it is filled.
enum class ListMark {
    First,       // the first line, and with it its entry in the tree (the user typed)
    TreeMarked,  // the line of the tree's marked entry, if listed, else none (the focus came in)
};

// The menu record of the tree's marked item; 0 when none is marked.
long long treeMarkedRecord(const Value& oDlg) {
    auto tree = treeOf(oDlg);
    auto item = tree ? tree->markedItem() : nullptr;
    if (!item) return 0;
    for (const auto& [recno, known] : state().items)
        if (known.lock() == item) return recno;
    return 0;
}

// Fills the list for the field's text: the results, or the recent entries while it holds no word.
// Typing marks the first line (and with it the entry in the tree); the focus coming in marks only
// the line of what the tree has marked already, so moving the focus never changes the tree's mark.
void fillList(const Value& oDlg, ListMark mark) {
    auto field = fieldOf(oDlg);
    auto list = listOf(oDlg);
    if (!field || !list) return;
    SearchState& s = state();
    const std::string query = field->text();
    const bool words = !searchWords(query).empty();
    s.shown.clear();
    // Read when the search is used, not at each change of the shortcuts: the window build and
    // the shortcut buttons cost no more round trips on a server for it.
    if (!s.shortcutsKnown) {
        s.index.setShortcuts(userShortcutEntries(rt::vars().text(rt::session::kUser)));
        s.shortcutsKnown = true;
    }
    if (words) {
        s.shown = s.index.find(query, kMostResults);
    } else {
        for (const std::string& id : recentStarts().entries())
            if (auto i = s.index.byIdentity(id)) s.shown.push_back(*i);
    }
    list->suspendRedraw();
    list->clear();
    for (size_t i : s.shown) {
        const SearchLine line = s.index.lineOf(i, query);
        std::vector<ResultList::Mark> marks;
        for (const auto& [begin, end] : line.marks) marks.push_back({begin, end});
        list->appendMarked(line.text, marks);
    }
    if (words && s.shown.empty()) list->append(varnik::SLL("SearchNone"));
    list->resumeRedraw();
    s.listed = query;
    s.listedValid = true;
    if (s.shown.empty()) return;
    if (mark == ListMark::First) {
        list->select(1);
        return;
    }
    const long long marked = treeMarkedRecord(oDlg);
    for (size_t line = 0; marked > 0 && line < s.shown.size(); ++line)
        if (s.index.entry(s.shown[line]).recno == marked) {
            list->select(static_cast<int>(line) + 1);
            break;
        }
}

// The list follows the field when its text is not the one listed.
void followField(const Value& oDlg, ListMark mark = ListMark::First) {
    auto field = fieldOf(oDlg);
    if (!field) return;
    if (!state().listedValid || state().listed != field->text()) fillList(oDlg, mark);
}

// The tree item of a menu record, its folders opened, marked; false when the tree has none.
bool markInTree(const Value& oDlg, long long recno) {
    auto it = state().items.find(recno);
    if (it == state().items.end()) return false;
    auto item = it->second.lock();
    auto tree = treeOf(oDlg);
    if (!item || !item->isValid() || !tree) return false;
    for (auto p = item->parent(); p && !p->isRoot(); p = p->parent()) p->expand();
    if (!item->isMarked()) tree->setMarkedItem(item);
    return true;
}

// The index entry of the list's selected line; nullopt when none (or the "nothing found" line).
std::optional<size_t> selectedResult(const Value& oDlg) {
    auto list = listOf(oDlg);
    if (!list || !list->isVisible()) return std::nullopt;
    const int pos = list->selectedPosition();
    if (pos < 1 || static_cast<size_t>(pos) > state().shown.size()) return std::nullopt;
    return state().shown[static_cast<size_t>(pos) - 1];
}

void resultMarked(const Value& oDlg) {
    if (auto i = selectedResult(oDlg)) markInTree(oDlg, state().index.entry(*i).recno);
}

// Return on a result: started as the tree starts its marked entry, or (Shift) added to the
// shortcuts as the add button adds it.
void resultChosen(const Value& oDlg, bool addShortcut) {
    followField(oDlg);
    auto i = selectedResult(oDlg);
    if (!i || !markInTree(oDlg, state().index.entry(*i).recno)) return;
    if (addShortcut)
        ZA_BTN_ADD(oDlg);
    else
        TreeSelected(oDlg);
}

void moveInList(const Value& oDlg, int by) {
    auto list = listOf(oDlg);
    if (!list || list->count() == 0 || state().shown.empty()) return;
    const int last = static_cast<int>(state().shown.size());
    const int pos = list->selectedPosition();
    list->select(std::clamp(pos == 0 ? (by > 0 ? 1 : last) : pos + by, 1, last));
}

// Escape: the field cleared, the list closed, the tree has the focus.
void leaveSearch(const Value& oDlg) {
    if (auto field = fieldOf(oDlg)) field->setText("");
    state().listedValid = false;
    showList(oDlg, false);
    varnik::SETFOCUSXBP(oDlg, Value(kTree));
}

// The list stays open while the field or the list has the focus.
void focusMoved(const Value& oDlg) {
    auto field = fieldOf(oDlg);
    auto list = listOf(oDlg);
    if (!field || !list) return;
    const bool searching = field->hasFocus() || list->hasFocus();
    if (searching && !list->isVisible()) {
        state().listedValid = false;  // the recent entries may have changed
        followField(oDlg, ListMark::TreeMarked);
    }
    showList(oDlg, searching);
}

void fieldKey(const Value& oDlg, const Value& nKey) {
    const int key = static_cast<int>(nKey.toNumber());
    switch (key) {
        case Qt::Key_Down: moveInList(oDlg, 1); break;
        case Qt::Key_Up: moveInList(oDlg, -1); break;
        case Qt::Key_PageDown: moveInList(oDlg, 10); break;
        case Qt::Key_PageUp: moveInList(oDlg, -10); break;
        case kKeyEscape: leaveSearch(oDlg); break;
        default: break;
    }
}

}  // namespace

void BuildSearch(const Value& oDlg, const Rect& field, const Rect& tree) {
    auto window = windowOf(oDlg);
    SearchState& s = state();
    s.treeRect = tree;
    s.listedValid = false;
    s.shown.clear();
    auto box = SearchField::create(window, kSearchField, field, kFieldLength);
    box->setPlaceholder(varnik::SLL("SearchHint"));
    auto list = ResultList::create(window, kSearchList, listRect(tree));
    list->hide();
    box->setHandler(kEdited, [oDlg](const Event&) { followField(oDlg); });
    box->setHandler(kKeyboard, [oDlg](const Event& e) { fieldKey(oDlg, e.mp1); });
    box->setHandler(kSelection, [oDlg](const Event& e) { resultChosen(oDlg, rt::isTrue(e.mp1)); });
    box->setHandler(kFocusChanged, [oDlg](const Event&) { focusMoved(oDlg); });
    list->setHandler(kFocusChanged, [oDlg](const Event&) { focusMoved(oDlg); });
    list->setHandler(kItemMarked, [oDlg](const Event&) { resultMarked(oDlg); });
    list->setHandler(kSelection, [oDlg](const Event&) { resultChosen(oDlg, false); });
    list->setHandler(kKeyboard, [oDlg](const Event& e) {
        if (e.mp1.toNumber() == kKeyEscape) leaveSearch(oDlg);
    });
}

void IndexMenuTree(const std::vector<MenuNode>& nodes) {
    SearchState& s = state();
    s.index.build(nodes);
    s.listedValid = false;
    s.shortcutsKnown = false;
    // A new window: a new log-on, perhaps of another user.
    s.recent.reset();
    s.built = !nodes.empty();
    s.recentRead = false;
}

void ReadRecentStarts() {
    SearchState& s = state();
    if (!s.built || s.recentRead) return;
    s.recentRead = true;
    recentStarts().read(false);
}

void RememberTreeItem(long long recno, const Value& item) {
    if (auto i = itemOf(item)) state().items[recno] = i;
}

void ForgetTreeItems() { state().items.clear(); }

// The list shown stays as it is (the user's marked line with it); the changed order and recent
// entries show when the list is next filled (the next keystroke, or when the search is entered).
void SearchShortcutsChanged() { state().shortcutsKnown = false; }

void EntryStarted(const std::string& parent, const std::string& key) { recentStarts().remember(parent, key); }

void FocusSearch(const Value& oDlg) { varnik::SETFOCUSXBP(oDlg, Value(kSearchField)); }

const MenuSearchIndex& searchIndex() { return state().index; }

}  // namespace orbdesk
