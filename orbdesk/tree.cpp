// The menu tree view: filled from the user's menu tree (rules/menu_tree.h), the record number an
// item stands for, and the launch of the marked entry when the user selects it.
#include <memory>
#include <unordered_set>

#include "contracts/varnik.h"
#include "gui/gui.h"
#include "orbdesk.h"
#include "orbdesk_internal.h"
#include "rules/launch.h"
#include "rules/menu_tree.h"
#include "symbols/session_globals.h"
#include "symbols/symbols.h"

namespace orbdesk {

using namespace rt::gui;

namespace {

constexpr TreeIcons kFolderIcons{kIconFolder, kIconFolder, kIconFolderExpanded};
constexpr TreeIcons kProgramIcons{kIconProgram, kIconProgram, kIconProgram};

// Adds an item under a tree item or, when `under` is a tree view, under its root item.
Value addItem(const Value& under, const std::string& caption, const TreeIcons& icons, long long recno) {
    const Value data(Value(static_cast<double>(recno)).toText());
    std::shared_ptr<TreeItem> added;
    if (auto item = itemOf(under))
        added = item->addItem(caption, icons, data);
    else if (auto tree = partAs<TreeView>(under))
        added = tree->addItem(nullptr, caption, icons, data);
    return added ? Value(std::static_pointer_cast<rt::Object>(added)) : Value();
}

// The menu records of the program entries the tree of this window shows.
std::unordered_set<long long>& treePrograms() {
    static std::unordered_set<long long> programs;
    return programs;
}

// Adds the nodes (and everything below them) under `under`.
void addNodes(const Value& under, const std::vector<MenuNode>& nodes) {
    for (const MenuNode& node : nodes) {
        const Value item = addItem(under, node.caption, node.folder ? kFolderIcons : kProgramIcons, node.recno);
        RememberTreeItem(node.recno, item);
        if (!node.folder) treePrograms().insert(node.recno);
        addNodes(item, node.children);
    }
}

}  // namespace

Value BuildTreeRoot(const Value& oTree) {
    treePrograms().clear();
    const std::vector<MenuNode> nodes = userMenuTree();
    addNodes(oTree, nodes);
    IndexMenuTree(nodes);
    return oTree;
}

void BuildTree(const Value& oFather, const std::string& cKey, double nAccess) {
    addNodes(oFather, menuSubtree(cKey, nAccess));
}

long long ItemRecno(const Value& oItem) {
    auto item = itemOf(oItem);
    if (!item) return 0;
    // Item data too large for a record number (or no finite number) names no record; converting
    // it unchecked would be undefined.
    const double n = item->data().toNumber();
    if (!(n > -9.2e18 && n < 9.2e18)) return 0;
    return static_cast<long long>(n);
}

bool TreeHoldsProgram(long long recno) { return treePrograms().count(recno) != 0; }

void TreeSelected(const Value& oDlg, const Value& nLang) {
    const Value item = varnik::GETDATAXBP(oDlg, Value(kTree));
    const Value lang = nLang.isNil() ? rt::vars().get(rt::session::kLanguage) : nLang;
    if (goToTreeEntry(ItemRecno(item))) LaunchEntry(lang);
}

}  // namespace orbdesk
