// The kinds of parts: label, text box, password box, check box, push button, group box, list box,
// drop-down list, tree view (with its items), popup menu; and the registry of icons by numeric id.
//
// Every create() takes the parent (a window, its drawing area, a group box; nullptr for the
// application window's drawing area), the id (0 for none) and the rectangle in the parent's
// coordinates (origin bottom-left, y upwards; see part.h).
#pragma once

#include <QIcon>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gui/part.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace rt::gui {

// ---- icons ---------------------------------------------------------------------------------------

inline constexpr int kIconOpenFolder = 102;
inline constexpr int kIconClosedFolder = 103;
inline constexpr int kIconForm = 104;

// Icons by numeric id (0 means no icon). 102, 103 and 104 are there from the start (the style's
// open folder, closed folder and file icons); registering an id again replaces its icon.
ORB_EXPORT void registerIcon(int id, const QIcon& icon);
ORB_EXPORT bool hasIcon(int id);
ORB_EXPORT QIcon iconFor(int id);  // a null icon for an unknown id

// ---- focus frame ---------------------------------------------------------------------------------

// The control with the keyboard focus, in the application window and in every dialog, shows a ring
// in the highlight colour just outside its edges (from the moment the application window is
// made). The ring is a widget of this object name beside the control; it takes no input.
inline constexpr const char* kFocusFrameName = "orbFocusFrame";

// ---- simple parts --------------------------------------------------------------------------------

// Text to Qt and back; a nil value sets an empty text, other values their text form.
ORB_EXPORT std::string valueAsText(const rt::Value& value);

class ORB_EXPORT Label : public Part {
public:
    enum class Align { Left, Centre, Right };
    static std::shared_ptr<Label> create(const std::shared_ptr<Part>& parent, int id, const Rect& rect,
                                         std::string_view text = {});
    std::string typeName() const override { return "label"; }
    std::string text() const;
    void setText(std::string_view text);
    void setAlignment(Align align);
    // Wrapped, the text is broken into lines within the label's width, from its top left; the
    // label then keeps the width it was given (a label on one line grows to its text's width).
    void setWordWrap(bool wrap);
    rt::Value value() const override { return text(); }  // the text
    void setValue(const rt::Value& value) override { setText(valueAsText(value)); }
    QLabel* label() const;

protected:
    int textWidth() const override;
    bool showsText() const override { return true; }

private:
    using Part::Part;
};

class ORB_EXPORT TextBox : public Part {
public:
    // maxLength 0: no limit of its own.
    static std::shared_ptr<TextBox> create(const std::shared_ptr<Part>& parent, int id, const Rect& rect,
                                           int maxLength = 0);
    std::string typeName() const override { return "textbox"; }
    std::string text() const;
    void setText(std::string_view text);  // cut to the length limit
    int maxLength() const;                // 0: no limit
    void setMaxLength(int maxLength);
    bool isReadOnly() const;
    void setReadOnly(bool readOnly);
    rt::Value value() const override { return text(); }  // the text
    void setValue(const rt::Value& value) override { setText(valueAsText(value)); }
    QLineEdit* lineEdit() const;

protected:
    using Part::Part;
    static QLineEdit* makeEdit(const std::shared_ptr<Part>& container, int maxLength);
};

// A text box that hides what is typed.
class ORB_EXPORT PasswordBox : public TextBox {
public:
    static std::shared_ptr<PasswordBox> create(const std::shared_ptr<Part>& parent, int id, const Rect& rect,
                                               int maxLength = 0);
    std::string typeName() const override { return "passwordbox"; }

private:
    using TextBox::TextBox;
};

// A text box to search with: it shows a hint while it is empty (placeholder), reports kEdited (mp1
// the text) when the user changes the text (not when the program sets it), and kSelection (mp1
// true when Shift was held) when Return or Enter is pressed in it. Keys go on as keyboard events
// as in every part (Up, Down, Escape ... for the program to act on).
class ORB_EXPORT SearchField : public TextBox {
public:
    static std::shared_ptr<SearchField> create(const std::shared_ptr<Part>& parent, int id, const Rect& rect,
                                               int maxLength = 0);
    std::string typeName() const override { return "searchfield"; }
    std::string placeholder() const;
    void setPlaceholder(std::string_view text);

private:
    using TextBox::TextBox;
    bool filterQtEvent(QObject* watched, QEvent* event) override;
};

// Reports kSelection with its new state when the user toggles it (not when the program sets it).
class ORB_EXPORT CheckBox : public Part {
public:
    static std::shared_ptr<CheckBox> create(const std::shared_ptr<Part>& parent, int id, const Rect& rect,
                                            std::string_view caption = {});
    std::string typeName() const override { return "checkbox"; }
    std::string caption() const;
    void setCaption(std::string_view caption);
    bool isChecked() const;
    void setChecked(bool checked);
    rt::Value value() const override { return isChecked(); }  // the state
    // Logical, nil (false) or a number (non-zero is true); other values are an rt::Error.
    void setValue(const rt::Value& value) override;
    QCheckBox* checkBox() const;

protected:
    int textWidth() const override;
    bool showsText() const override { return true; }

private:
    using Part::Part;
};

// Reports kActivate when pressed.
class ORB_EXPORT PushButton : public Part {
public:
    static std::shared_ptr<PushButton> create(const std::shared_ptr<Part>& parent, int id, const Rect& rect,
                                              std::string_view caption = {});
    std::string typeName() const override { return "pushbutton"; }
    std::string caption() const;
    void setCaption(std::string_view caption);
    rt::Value value() const override { return caption(); }  // the caption
    void setValue(const rt::Value& value) override { setCaption(valueAsText(value)); }
    QPushButton* button() const;

protected:
    int textWidth() const override;
    bool showsText() const override { return true; }

private:
    using Part::Part;
};

// A captioned frame that can hold parts, or a flat separator line. Auto draws a line when the box
// has no caption and is at most 3 pixels high (a separator), else a frame.
class ORB_EXPORT GroupBox : public Part {
public:
    enum class Style { Auto, Box, Line };
    static std::shared_ptr<GroupBox> create(const std::shared_ptr<Part>& parent, int id, const Rect& rect,
                                            std::string_view caption = {}, Style style = Style::Auto);
    std::string typeName() const override { return "groupbox"; }
    bool isLine() const { return line_; }
    std::string caption() const { return caption_; }
    void setCaption(std::string_view caption);
    rt::Value value() const override { return caption(); }
    void setValue(const rt::Value& value) override { setCaption(valueAsText(value)); }

protected:
    int textWidth() const override;
    bool showsText() const override { return !line_; }

private:
    GroupBox(QWidget* widget, bool line) : Part(widget), line_(line) {}
    bool line_;
    std::string caption_;
};

// ---- list box ------------------------------------------------------------------------------------

// Lines of text; positions count from 1. Reports kSelection (mp1 the position) when the user
// chooses a line by double-click or Enter, and kItemMarked (mp1 the selected position, 0 for none)
// when the selection changes (reported when Qt's event processing next runs, with the position
// as it is then). Removing the selected line selects the line that moves into its place.
class ORB_EXPORT ListBox : public Part {
public:
    static std::shared_ptr<ListBox> create(const std::shared_ptr<Part>& parent, int id, const Rect& rect);
    std::string typeName() const override { return "listbox"; }
    int append(std::string_view line);  // returns its position
    bool remove(int position);          // false when there is no such line
    void clear();
    int count() const;
    std::string line(int position) const;  // "" when there is no such line
    std::vector<std::string> lines() const;
    int selectedPosition() const;  // 0 when no line is selected
    void select(int position);     // 0 (or a position without a line) clears the selection
    rt::Value value() const override { return selectedPosition(); }
    void setValue(const rt::Value& value) override { select(static_cast<int>(value.toNumber())); }
    QListWidget* listWidget() const;

protected:
    using Part::Part;
    // Made with its widget: reports the user's choices and the selection's changes.
    static void connectSignals(const std::shared_ptr<ListBox>& part);

private:
    bool filterQtEvent(QObject* watched, QEvent* event) override;
    QPoint keyboardMenuPoint() const override;
    bool markReportPending_ = false;
};

// A list box whose lines show marked stretches (the parts of a line that matched a search) in a
// bold face in the highlight colour. Marks are byte ranges of the line's UTF-8 text; a line
// changed or appended again has none.
class ORB_EXPORT ResultList : public ListBox {
public:
    struct Mark {
        size_t begin = 0;  // byte offsets in the line's UTF-8 text, end not included
        size_t end = 0;
    };
    static std::shared_ptr<ResultList> create(const std::shared_ptr<Part>& parent, int id, const Rect& rect);
    std::string typeName() const override { return "resultlist"; }
    // Appends a line with its marks; returns its position.
    int appendMarked(std::string_view line, const std::vector<Mark>& marks);
    // The marked stretches of a line as text, in order; empty when there is no such line.
    std::vector<std::string> markedTexts(int position) const;

private:
    using ListBox::ListBox;
};

// ---- drop-down list ------------------------------------------------------------------------------

// A closed list of texts of which one is shown; positions count from 1. Reports kSelection (mp1 the
// position) when the user chooses an entry (not when the program selects one).
class ORB_EXPORT ComboBox : public Part {
public:
    static std::shared_ptr<ComboBox> create(const std::shared_ptr<Part>& parent, int id, const Rect& rect);
    std::string typeName() const override { return "combobox"; }
    int append(std::string_view entry);  // returns its position
    void clear();
    int count() const;
    std::string entry(int position) const;  // "" when there is no such entry
    void setEntry(int position, std::string_view text);
    int selectedPosition() const;  // 0 when none is chosen
    void select(int position);     // 0 (or a position without an entry) chooses none
    rt::Value value() const override { return selectedPosition(); }
    void setValue(const rt::Value& value) override { select(static_cast<int>(value.toNumber())); }
    QComboBox* comboBox() const;

private:
    using Part::Part;
};

// ---- tree view -----------------------------------------------------------------------------------

class TreeView;

// Icon ids of a tree item: shown when plain, when marked (the current item), when expanded. An
// expanded item shows its expanded icon, else a marked item its marked icon, else the plain one;
// an id of 0 falls back to the plain icon.
struct TreeIcons {
    int plain = 0;
    int marked = 0;
    int expanded = 0;
};

// An item of a tree view; an rt::Object so that it travels in events and Values. Every tree has an
// invisible root item; the items the program adds at the top are its children.
class ORB_EXPORT TreeItem : public rt::Object, public std::enable_shared_from_this<TreeItem> {
public:
    using Icons = TreeIcons;

    std::string typeName() const override { return "treeitem"; }
    bool isRoot() const { return root_; }
    // False once the item's tree is cleared or destroyed; such an item does nothing.
    bool isValid() const { return item_ != nullptr; }
    std::shared_ptr<TreeView> tree() const { return tree_.lock(); }

    std::string caption() const;
    void setCaption(std::string_view caption);
    Icons icons() const { return icons_; }
    void setIcons(const Icons& icons);
    int shownIcon() const;  // the id of the icon the item shows now
    const rt::Value& data() const { return data_; }
    void setData(rt::Value data) { data_ = std::move(data); }

    // The parent item. For an item at the top this is the tree's invisible root item (test
    // isRoot()); the root item itself has none (nullptr).
    std::shared_ptr<TreeItem> parent() const;
    std::vector<std::shared_ptr<TreeItem>> children() const;
    // Adds an item as the last child of this one; nullptr when this item is no longer valid.
    std::shared_ptr<TreeItem> addItem(std::string_view caption, const Icons& icons = {}, rt::Value data = {});

    void expand(bool expanded = true);
    bool isExpanded() const;
    bool isMarked() const;
    void mark();  // makes it the current item (reports kItemMarked)

    QTreeWidgetItem* qtItem() const { return item_; }

private:
    friend class TreeView;
    TreeItem(std::weak_ptr<TreeView> tree, QTreeWidgetItem* item, bool root)
        : tree_(std::move(tree)), item_(item), root_(root) {}
    void refreshIcon();

    std::weak_ptr<TreeView> tree_;
    QTreeWidgetItem* item_;
    bool root_;
    Icons icons_;
    rt::Value data_;
};

// Reports kItemMarked (mp1 the item) when the current item changes and kItemSelected (mp1 the item)
// on double-click or Enter.
class ORB_EXPORT TreeView : public Part {
public:
    static std::shared_ptr<TreeView> create(const std::shared_ptr<Part>& parent, int id, const Rect& rect);
    std::string typeName() const override { return "treeview"; }
    std::shared_ptr<TreeItem> rootItem() const { return root_; }
    // Adds under `under` (nullptr: the root item).
    std::shared_ptr<TreeItem> addItem(const std::shared_ptr<TreeItem>& under, std::string_view caption,
                                      const TreeItem::Icons& icons = {}, rt::Value data = {});
    std::shared_ptr<TreeItem> markedItem() const;               // nullptr when none is marked
    void setMarkedItem(const std::shared_ptr<TreeItem>& item);  // nullptr: none
    // Removes every item; handles to them become invalid.
    void clear();
    // The item object of a Qt item of this tree; nullptr for a foreign one.
    std::shared_ptr<TreeItem> itemFor(const QTreeWidgetItem* item) const;
    rt::Value value() const override;                // the marked item, nil when none
    void setValue(const rt::Value& value) override;  // a TreeItem of this tree, or nil
    QTreeWidget* treeWidget() const;

private:
    using Part::Part;
    friend class TreeItem;
    void connectSignals();
    void invalidateItems();
    bool filterQtEvent(QObject* watched, QEvent* event) override;
    QPoint keyboardMenuPoint() const override;
    void onDestroy() override { invalidateItems(); }
    std::shared_ptr<TreeItem> registerItem(QTreeWidgetItem* item, bool root);

    std::shared_ptr<TreeItem> root_;
    std::unordered_map<const QTreeWidgetItem*, std::shared_ptr<TreeItem>> items_;
};

// ---- popup menu ----------------------------------------------------------------------------------

// A popup menu owned by a part (it goes when its owner goes). Entries are numbered from 1 in the
// order they were added, separators not counted. Choosing an entry reports kMenuChosen with the
// menu as source and the entry's number; the menu's handleEvent() runs the entry's action (and
// then a kMenuChosen handler of the menu, if one is set). Showing it does not wait.
class ORB_EXPORT PopupMenu : public Part {
public:
    static std::shared_ptr<PopupMenu> create(const std::shared_ptr<Part>& owner, std::string_view title = {});
    std::string typeName() const override { return "popupmenu"; }
    std::string title() const;
    void setTitle(std::string_view title);
    // Returns the entry's number. An empty action makes an entry that does nothing.
    int addEntry(std::string_view caption, std::function<void()> action);
    // The closure is called without arguments; nil makes an entry that does nothing.
    int addClosureEntry(std::string_view caption, const rt::Value& closure);
    void addSeparator();
    int entryCount() const { return static_cast<int>(entries_.size()); }
    std::string entryCaption(int number) const;  // "" when there is no such entry
    QAction* entryAction(int number) const;      // nullptr when there is no such entry
    // Shows the menu at (x, y) in the coordinates of `at` (origin bottom-left; nullptr: the owner),
    // such as the position a kRightClick event carries.
    void popup(const std::shared_ptr<Part>& at, double x, double y);
    bool isShown() const;
    bool handleEvent(int code, const rt::Value& mp1 = {}, const rt::Value& mp2 = {}) override;
    QMenu* menu() const;
    // A menu has no place of its own; popup() says where it shows.
    void setGeometry(const Rect&) override {}

private:
    using Part::Part;
    std::shared_ptr<Part> container() override { return nullptr; }
    struct Entry {
        QAction* action;
        std::function<void()> run;
    };
    std::vector<Entry> entries_;
};

}  // namespace rt::gui
