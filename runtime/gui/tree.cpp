#include <QHeaderView>
#include <QKeyEvent>
#include <QSignalBlocker>
#include <QTreeWidget>

#include "gui/internal.h"
#include "gui/parts.h"

namespace rt::gui {

using detail::qs;
using detail::ss;

namespace {
rt::Value itemValue(const std::shared_ptr<TreeItem>& item) {
    return item ? rt::Value(std::static_pointer_cast<rt::Object>(item)) : rt::Value();
}
}  // namespace

// ---- TreeItem ------------------------------------------------------------------------------------

std::string TreeItem::caption() const { return item_ && !root_ ? ss(item_->text(0)) : std::string(); }

void TreeItem::setCaption(std::string_view caption) {
    if (item_ && !root_) item_->setText(0, qs(caption));
}

void TreeItem::setIcons(const Icons& icons) {
    icons_ = icons;
    refreshIcon();
}

int TreeItem::shownIcon() const {
    if (isExpanded() && icons_.expanded != 0) return icons_.expanded;
    if (isMarked() && icons_.marked != 0) return icons_.marked;
    return icons_.plain;
}

void TreeItem::refreshIcon() {
    if (!item_ || root_) return;
    item_->setIcon(0, iconFor(shownIcon()));
}

std::shared_ptr<TreeItem> TreeItem::parent() const {
    std::shared_ptr<TreeView> view = tree();
    if (!item_ || root_ || !view) return nullptr;
    QTreeWidgetItem* up = item_->parent();
    // Qt gives top-level items no parent; here they have the invisible root.
    return up ? view->itemFor(up) : view->rootItem();
}

std::vector<std::shared_ptr<TreeItem>> TreeItem::children() const {
    std::vector<std::shared_ptr<TreeItem>> kids;
    std::shared_ptr<TreeView> view = tree();
    if (!item_ || !view) return kids;
    for (int i = 0; i < item_->childCount(); ++i)
        if (auto kid = view->itemFor(item_->child(i))) kids.push_back(kid);
    return kids;
}

std::shared_ptr<TreeItem> TreeItem::addItem(std::string_view caption, const Icons& icons, rt::Value data) {
    std::shared_ptr<TreeView> view = tree();
    if (!item_ || !view) return nullptr;
    auto* qt = new QTreeWidgetItem;
    qt->setText(0, qs(caption));
    item_->addChild(qt);
    std::shared_ptr<TreeItem> added = view->registerItem(qt, false);
    added->data_ = std::move(data);
    added->setIcons(icons);
    return added;
}

void TreeItem::expand(bool expanded) {
    if (item_ && !root_) item_->setExpanded(expanded);
    refreshIcon();
}

bool TreeItem::isExpanded() const { return item_ && !root_ && item_->isExpanded(); }

bool TreeItem::isMarked() const {
    if (!item_ || root_) return false;
    QTreeWidget* w = item_->treeWidget();
    return w && w->currentItem() == item_;
}

void TreeItem::mark() {
    if (!item_ || root_) return;
    if (QTreeWidget* w = item_->treeWidget()) w->setCurrentItem(item_);
}

// ---- TreeView ------------------------------------------------------------------------------------

std::shared_ptr<TreeView> TreeView::create(const std::shared_ptr<Part>& parent, int id, const Rect& rect) {
    std::shared_ptr<Part> box = containerFor(parent);
    auto* w = new QTreeWidget(box->widget());
    w->setColumnCount(1);
    w->setHeaderHidden(true);
    w->setSelectionMode(QAbstractItemView::SingleSelection);
    w->setRootIsDecorated(true);
    std::shared_ptr<TreeView> part(new TreeView(w));
    part->root_ = part->registerItem(w->invisibleRootItem(), true);
    part->attach(box, id, rect);
    part->connectSignals();
    return part;
}

void TreeView::connectSignals() {
    QTreeWidget* w = treeWidget();
    std::weak_ptr<TreeView> weak = std::static_pointer_cast<TreeView>(shared_from_this());
    QObject::connect(w, &QTreeWidget::currentItemChanged, w,
                     [weak](QTreeWidgetItem* current, QTreeWidgetItem* previous) {
                         auto self = weak.lock();
                         if (!self) return;
                         // The icons are the view's own business; the program only hears of it.
                         if (auto before = self->itemFor(previous)) before->refreshIcon();
                         auto now = self->itemFor(current);
                         if (!now) return;
                         now->refreshIcon();
                         self->postFromQt(kItemMarked, itemValue(now));
                     });
    QObject::connect(w, &QTreeWidget::itemDoubleClicked, w, [weak](QTreeWidgetItem* item, int) {
        auto self = weak.lock();
        if (!self) return;
        if (auto chosen = self->itemFor(item)) self->postFromQt(kItemSelected, itemValue(chosen));
    });
    auto refresh = [weak](QTreeWidgetItem* item) {
        if (auto self = weak.lock())
            if (auto it = self->itemFor(item)) it->refreshIcon();
    };
    QObject::connect(w, &QTreeWidget::itemExpanded, w, refresh);
    QObject::connect(w, &QTreeWidget::itemCollapsed, w, refresh);
}

bool TreeView::filterQtEvent(QObject* watched, QEvent* event) {
    if (watched == widget() && event->type() == QEvent::KeyPress) {
        int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter)
            if (auto item = markedItem()) postFromQt(kItemSelected, itemValue(item));
    }
    return false;
}

QPoint TreeView::keyboardMenuPoint() const {
    return treeWidget() ? detail::currentItemPoint(*treeWidget()) : Part::keyboardMenuPoint();
}

std::shared_ptr<TreeItem> TreeView::registerItem(QTreeWidgetItem* item, bool root) {
    std::weak_ptr<TreeView> self = std::static_pointer_cast<TreeView>(shared_from_this());
    std::shared_ptr<TreeItem> made(new TreeItem(self, item, root));
    items_[item] = made;
    return made;
}

QTreeWidget* TreeView::treeWidget() const { return static_cast<QTreeWidget*>(widget()); }

std::shared_ptr<TreeItem> TreeView::itemFor(const QTreeWidgetItem* item) const {
    if (!item) return nullptr;
    auto it = items_.find(item);
    return it == items_.end() ? nullptr : it->second;
}

std::shared_ptr<TreeItem> TreeView::addItem(const std::shared_ptr<TreeItem>& under, std::string_view caption,
                                            const TreeItem::Icons& icons, rt::Value data) {
    std::shared_ptr<TreeItem> parentItem = under ? under : root_;
    if (!parentItem || parentItem->tree().get() != this) throw rt::Error("the item belongs to another tree");
    return parentItem->addItem(caption, icons, std::move(data));
}

std::shared_ptr<TreeItem> TreeView::markedItem() const {
    return treeWidget() ? itemFor(treeWidget()->currentItem()) : nullptr;
}

void TreeView::setMarkedItem(const std::shared_ptr<TreeItem>& item) {
    QTreeWidget* w = treeWidget();
    if (!w) return;
    if (!item || item->isRoot()) {
        w->setCurrentItem(nullptr);
        return;
    }
    if (item->tree().get() != this) throw rt::Error("the item belongs to another tree");
    item->mark();
}

void TreeView::invalidateItems() {
    for (auto& [qt, item] : items_) item->item_ = nullptr;
    items_.clear();
}

void TreeView::clear() {
    QTreeWidget* w = treeWidget();
    if (!w) return;
    for (auto& [qt, item] : items_)
        if (!item->root_) item->item_ = nullptr;
    std::erase_if(items_, [](const auto& entry) { return !entry.second->root_; });
    // The removed items are invalid now; the view must not report them.
    QSignalBlocker quiet(w);
    w->clear();
}

rt::Value TreeView::value() const { return itemValue(markedItem()); }

void TreeView::setValue(const rt::Value& value) {
    if (value.isNil()) {
        setMarkedItem(nullptr);
        return;
    }
    std::shared_ptr<TreeItem> item = value.isObject() ? std::dynamic_pointer_cast<TreeItem>(value.object()) : nullptr;
    if (!item) throw rt::Error("a tree view takes a tree item as its value");
    setMarkedItem(item);
}

}  // namespace rt::gui
