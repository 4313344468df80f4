#include "gui/parts.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStyledItemDelegate>
#include <algorithm>
#include <map>

#include "gui/internal.h"

namespace rt::gui {

using detail::qs;
using detail::ss;

// ---- icons ---------------------------------------------------------------------------------------

namespace {

std::map<int, QIcon>& icons() {
    static auto* registry = new std::map<int, QIcon>;
    static bool seeded = false;
    if (!seeded && qobject_cast<QApplication*>(QCoreApplication::instance())) {
        seeded = true;
        QStyle* style = QApplication::style();
        registry->try_emplace(kIconOpenFolder, style->standardIcon(QStyle::SP_DirOpenIcon));
        registry->try_emplace(kIconClosedFolder, style->standardIcon(QStyle::SP_DirClosedIcon));
        registry->try_emplace(kIconForm, style->standardIcon(QStyle::SP_FileIcon));
    }
    return *registry;
}

}  // namespace

void registerIcon(int id, const QIcon& icon) { icons()[id] = icon; }

bool hasIcon(int id) { return icons().count(id) != 0; }

QIcon iconFor(int id) {
    auto& map = icons();
    auto it = map.find(id);
    return it == map.end() ? QIcon() : it->second;
}

namespace {

// The width a button's text needs: the text (an access key's "&" not counted) and its icon, with
// what the style adds around them. The style's share is measured at a width where no minimum
// width of the style applies: a short caption in a narrow button is the program's choice.
int buttonTextWidth(const QAbstractButton* b, QStyle::ContentsType type) {
    if (b->text().isEmpty()) return 0;
    QStyleOptionButton opt;
    opt.initFrom(b);
    if (auto* p = qobject_cast<const QPushButton*>(b)) {
        if (p->autoDefault()) opt.features |= QStyleOptionButton::AutoDefaultButton;
        if (p->isDefault()) opt.features |= QStyleOptionButton::DefaultButton;
        if (p->isFlat()) opt.features |= QStyleOptionButton::Flat;
    }
    opt.iconSize = b->iconSize();
    // With a text the style adds the spacing between indicator and label.
    opt.text = b->text();
    QSize contents = b->fontMetrics().size(Qt::TextShowMnemonic, b->text());
    if (!b->icon().isNull()) contents.rwidth() += b->iconSize().width() + 4;
    constexpr int kWide = 1000;
    const int margins = b->style()->sizeFromContents(type, &opt, QSize(kWide, contents.height()), b).width() - kWide;
    return contents.width() + margins;
}

}  // namespace

std::string valueAsText(const rt::Value& value) {
    if (value.isNil()) return {};
    if (value.isText()) return value.text();
    return value.toText();
}

// ---- Label ---------------------------------------------------------------------------------------

std::shared_ptr<Label> Label::create(const std::shared_ptr<Part>& parent, int id, const Rect& rect,
                                     std::string_view text) {
    std::shared_ptr<Part> box = containerFor(parent);
    auto* w = new QLabel(box->widget());
    w->setTextFormat(Qt::PlainText);
    w->setText(qs(text));
    std::shared_ptr<Label> part(new Label(w));
    part->attach(box, id, rect);
    return part;
}

QLabel* Label::label() const { return static_cast<QLabel*>(widget()); }

std::string Label::text() const { return label() ? ss(label()->text()) : std::string(); }

void Label::setText(std::string_view text) {
    if (!label()) return;
    label()->setText(qs(text));
    refit();
}

void Label::setWordWrap(bool wrap) {
    if (!label()) return;
    label()->setWordWrap(wrap);
    if (wrap) label()->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    refit();
}

int Label::textWidth() const {
    const QLabel* l = label();
    if (!l || l->text().isEmpty()) return 0;
    // A wrapped text takes the lines it needs within the width given.
    if (l->wordWrap()) return 0;
    // Measured as the label measures its size hint, but from the font of this moment: the label
    // renews its hint only after the font change has reached it.
    const QFontMetrics fm = l->fontMetrics();
    int flags = Qt::AlignLeft | Qt::TextExpandTabs;
    if (l->buddy()) flags |= Qt::TextShowMnemonic;
    const QMargins m = l->contentsMargins();
    int width =
        fm.boundingRect(QRect(0, 0, 2000, 2000), flags, l->text()).width() + m.left() + m.right() + 2 * l->margin();
    if (l->indent() > 0)
        width += l->indent();
    else if (l->indent() < 0 && l->frameWidth() > 0)
        width += fm.horizontalAdvance(QLatin1Char('x')) / 2;
    return width;
}

void Label::setAlignment(Align align) {
    if (!label()) return;
    Qt::Alignment h = align == Align::Left ? Qt::AlignLeft : align == Align::Centre ? Qt::AlignHCenter : Qt::AlignRight;
    label()->setAlignment(h | Qt::AlignVCenter);
}

// ---- TextBox, PasswordBox ------------------------------------------------------------------------

namespace {
constexpr int kQtUnlimitedLength = 32767;  // QLineEdit's own maximum: no limit of ours
}  // namespace

QLineEdit* TextBox::makeEdit(const std::shared_ptr<Part>& container, int maxLength) {
    auto* w = new QLineEdit(container->widget());
    if (maxLength > 0) w->setMaxLength(maxLength);
    return w;
}

std::shared_ptr<TextBox> TextBox::create(const std::shared_ptr<Part>& parent, int id, const Rect& rect, int maxLength) {
    std::shared_ptr<Part> box = containerFor(parent);
    std::shared_ptr<TextBox> part(new TextBox(makeEdit(box, maxLength)));
    part->attach(box, id, rect);
    return part;
}

std::shared_ptr<PasswordBox> PasswordBox::create(const std::shared_ptr<Part>& parent, int id, const Rect& rect,
                                                 int maxLength) {
    std::shared_ptr<Part> box = containerFor(parent);
    QLineEdit* edit = makeEdit(box, maxLength);
    edit->setEchoMode(QLineEdit::Password);
    std::shared_ptr<PasswordBox> part(new PasswordBox(edit));
    part->attach(box, id, rect);
    return part;
}

std::shared_ptr<SearchField> SearchField::create(const std::shared_ptr<Part>& parent, int id, const Rect& rect,
                                                 int maxLength) {
    std::shared_ptr<Part> box = containerFor(parent);
    QLineEdit* edit = makeEdit(box, maxLength);
    std::shared_ptr<SearchField> part(new SearchField(edit));
    part->attach(box, id, rect);
    std::weak_ptr<SearchField> weak = part;
    // textEdited: the user's changes only, not the program's setText.
    QObject::connect(edit, &QLineEdit::textEdited, edit, [weak](const QString& text) {
        if (auto self = weak.lock()) self->postFromQt(kEdited, ss(text));
    });
    return part;
}

std::string SearchField::placeholder() const { return lineEdit() ? ss(lineEdit()->placeholderText()) : std::string(); }

void SearchField::setPlaceholder(std::string_view text) {
    if (lineEdit()) lineEdit()->setPlaceholderText(qs(text));
}

bool SearchField::filterQtEvent(QObject* watched, QEvent* event) {
    if (watched == widget() && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            postFromQt(kSelection, (key->modifiers() & Qt::ShiftModifier) != 0);
    }
    return false;
}

QLineEdit* TextBox::lineEdit() const { return static_cast<QLineEdit*>(widget()); }

std::string TextBox::text() const { return lineEdit() ? ss(lineEdit()->text()) : std::string(); }

void TextBox::setText(std::string_view text) {
    if (lineEdit()) lineEdit()->setText(qs(text));
}

int TextBox::maxLength() const {
    if (!lineEdit()) return 0;
    int n = lineEdit()->maxLength();
    return n == kQtUnlimitedLength ? 0 : n;
}

void TextBox::setMaxLength(int maxLength) {
    if (lineEdit()) lineEdit()->setMaxLength(maxLength > 0 ? maxLength : kQtUnlimitedLength);
}

bool TextBox::isReadOnly() const { return lineEdit() && lineEdit()->isReadOnly(); }

void TextBox::setReadOnly(bool readOnly) {
    if (lineEdit()) lineEdit()->setReadOnly(readOnly);
}

// ---- CheckBox ------------------------------------------------------------------------------------

std::shared_ptr<CheckBox> CheckBox::create(const std::shared_ptr<Part>& parent, int id, const Rect& rect,
                                           std::string_view caption) {
    std::shared_ptr<Part> box = containerFor(parent);
    auto* w = new QCheckBox(qs(caption), box->widget());
    std::shared_ptr<CheckBox> part(new CheckBox(w));
    part->attach(box, id, rect);
    std::weak_ptr<CheckBox> weak = part;
    // clicked: the user's toggles only, not the program's setChecked.
    QObject::connect(w, &QCheckBox::clicked, w, [weak](bool checked) {
        if (auto self = weak.lock()) self->postFromQt(kSelection, checked);
    });
    return part;
}

QCheckBox* CheckBox::checkBox() const { return static_cast<QCheckBox*>(widget()); }

std::string CheckBox::caption() const { return checkBox() ? ss(checkBox()->text()) : std::string(); }

void CheckBox::setCaption(std::string_view caption) {
    if (!checkBox()) return;
    checkBox()->setText(qs(caption));
    refit();
}

int CheckBox::textWidth() const { return checkBox() ? buttonTextWidth(checkBox(), QStyle::CT_CheckBox) : 0; }

bool CheckBox::isChecked() const { return checkBox() && checkBox()->isChecked(); }

void CheckBox::setChecked(bool checked) {
    if (checkBox()) checkBox()->setChecked(checked);
}

void CheckBox::setValue(const rt::Value& value) {
    if (value.isLogical())
        setChecked(value.logical());
    else if (value.isNil())
        setChecked(false);
    else if (value.isNumber())
        setChecked(value.number() != 0);
    else
        throw rt::Error("a check box takes a logical value, not " + std::string(1, value.typeLetter()));
}

// ---- PushButton ----------------------------------------------------------------------------------

std::shared_ptr<PushButton> PushButton::create(const std::shared_ptr<Part>& parent, int id, const Rect& rect,
                                               std::string_view caption) {
    std::shared_ptr<Part> box = containerFor(parent);
    auto* w = new QPushButton(qs(caption), box->widget());
    w->setAutoDefault(false);
    std::shared_ptr<PushButton> part(new PushButton(w));
    part->attach(box, id, rect);
    std::weak_ptr<PushButton> weak = part;
    QObject::connect(w, &QPushButton::clicked, w, [weak] {
        if (auto self = weak.lock()) self->postFromQt(kActivate);
    });
    return part;
}

QPushButton* PushButton::button() const { return static_cast<QPushButton*>(widget()); }

std::string PushButton::caption() const { return button() ? ss(button()->text()) : std::string(); }

void PushButton::setCaption(std::string_view caption) {
    if (!button()) return;
    button()->setText(qs(caption));
    refit();
}

int PushButton::textWidth() const { return button() ? buttonTextWidth(button(), QStyle::CT_PushButton) : 0; }

// ---- GroupBox ------------------------------------------------------------------------------------

std::shared_ptr<GroupBox> GroupBox::create(const std::shared_ptr<Part>& parent, int id, const Rect& rect,
                                           std::string_view caption, Style style) {
    std::shared_ptr<Part> box = containerFor(parent);
    bool line = style == Style::Line || (style == Style::Auto && caption.empty() && rect.h <= 3);
    QWidget* w;
    if (line) {
        auto* frame = new QFrame(box->widget());
        frame->setFrameShape(QFrame::HLine);
        frame->setFrameShadow(QFrame::Sunken);
        w = frame;
    } else {
        w = new QGroupBox(qs(caption), box->widget());
    }
    std::shared_ptr<GroupBox> part(new GroupBox(w, line));
    part->caption_ = std::string(caption);
    part->attach(box, id, rect);
    return part;
}

void GroupBox::setCaption(std::string_view caption) {
    caption_ = std::string(caption);
    if (auto* group = qobject_cast<QGroupBox*>(widget())) group->setTitle(qs(caption));
    refit();
}

int GroupBox::textWidth() const {
    auto* group = qobject_cast<const QGroupBox*>(widget());
    if (!group || group->title().isEmpty()) return 0;
    return group->minimumSizeHint().width();
}

// ---- ListBox -------------------------------------------------------------------------------------

std::shared_ptr<ListBox> ListBox::create(const std::shared_ptr<Part>& parent, int id, const Rect& rect) {
    std::shared_ptr<Part> box = containerFor(parent);
    auto* w = new QListWidget(box->widget());
    w->setSelectionMode(QAbstractItemView::SingleSelection);
    std::shared_ptr<ListBox> part(new ListBox(w));
    part->attach(box, id, rect);
    connectSignals(part);
    return part;
}

void ListBox::connectSignals(const std::shared_ptr<ListBox>& part) {
    QListWidget* w = part->listWidget();
    std::weak_ptr<ListBox> weak = part;
    QObject::connect(w, &QListWidget::itemDoubleClicked, w, [weak](QListWidgetItem* item) {
        auto self = weak.lock();
        if (!self || !item) return;
        self->postFromQt(kSelection, self->listWidget()->row(item) + 1);
    });
    // Qt reports a selection change in the middle of its own work (removing the selected line
    // moves the selection before the line is gone); the position is read once that is over, and a
    // burst of changes is reported once.
    QObject::connect(w, &QListWidget::itemSelectionChanged, w, [weak] {
        auto self = weak.lock();
        if (!self || self->markReportPending_) return;
        self->markReportPending_ = true;
        QMetaObject::invokeMethod(
            self->listWidget(),
            [weak] {
                auto later = weak.lock();
                if (!later) return;
                later->markReportPending_ = false;
                later->postFromQt(kItemMarked, later->selectedPosition());
            },
            Qt::QueuedConnection);
    });
}

bool ListBox::filterQtEvent(QObject* watched, QEvent* event) {
    if (watched == widget() && event->type() == QEvent::KeyPress) {
        int key = static_cast<QKeyEvent*>(event)->key();
        int position = selectedPosition();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && position > 0) postFromQt(kSelection, position);
    }
    return false;
}

QPoint ListBox::keyboardMenuPoint() const {
    return listWidget() ? detail::currentItemPoint(*listWidget()) : Part::keyboardMenuPoint();
}

QListWidget* ListBox::listWidget() const { return static_cast<QListWidget*>(widget()); }

int ListBox::append(std::string_view line) {
    if (!listWidget()) return 0;
    listWidget()->addItem(qs(line));
    return listWidget()->count();
}

bool ListBox::remove(int position) {
    if (!listWidget() || position < 1 || position > count()) return false;
    delete listWidget()->takeItem(position - 1);
    return true;
}

void ListBox::clear() {
    if (listWidget()) listWidget()->clear();
}

int ListBox::count() const { return listWidget() ? listWidget()->count() : 0; }

std::string ListBox::line(int position) const {
    if (!listWidget() || position < 1 || position > count()) return {};
    return ss(listWidget()->item(position - 1)->text());
}

std::vector<std::string> ListBox::lines() const {
    std::vector<std::string> all;
    for (int i = 1; i <= count(); ++i) all.push_back(line(i));
    return all;
}

int ListBox::selectedPosition() const {
    if (!listWidget()) return 0;
    const QList<QListWidgetItem*> selected = listWidget()->selectedItems();
    return selected.isEmpty() ? 0 : listWidget()->row(selected.first()) + 1;
}

void ListBox::select(int position) {
    QListWidget* w = listWidget();
    if (!w) return;
    if (position < 1 || position > count()) {
        w->clearSelection();
        w->setCurrentRow(-1);
        return;
    }
    w->setCurrentRow(position - 1, QItemSelectionModel::ClearAndSelect);
}

// ---- ResultList ----------------------------------------------------------------------------------

namespace {

// The marks of a line, as UTF-16 ranges of its text, kept with the line's item.
constexpr int kMarksRole = Qt::UserRole + 1;

// Draws a line as the style does (background, selection, focus), then its text in stretches: the
// marked ones bold, in the highlight colour (the highlighted text colour on a selected line).
class MarkedLineDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QVariantList marks = index.data(kMarksRole).toList();
        if (marks.isEmpty()) return QStyledItemDelegate::paint(painter, option, index);
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QString text = opt.text;
        opt.text.clear();
        const QWidget* w = opt.widget;
        QStyle* style = w ? w->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, w);
        const QRect area = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, w).adjusted(2, 0, -2, 0);
        const bool selected = opt.state & QStyle::State_Selected;
        const QColor plainColour = opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
        const QColor markColour = selected ? plainColour : opt.palette.color(QPalette::Highlight);
        QFont bold = opt.font;
        bold.setBold(true);
        painter->save();
        painter->setClipRect(area);
        int x = area.left();
        int at = 0;
        auto draw = [&](int from, int to, bool marked) {
            if (to <= from) return;
            const QString part = text.mid(from, to - from);
            const QFont& font = marked ? bold : opt.font;
            painter->setFont(font);
            painter->setPen(marked ? markColour : plainColour);
            painter->drawText(QRect(x, area.top(), area.right() - x + 1, area.height()),
                              Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, part);
            x += QFontMetrics(font).horizontalAdvance(part);
        };
        for (const QVariant& m : marks) {
            const QPoint range = m.toPoint();  // x: begin, y: end
            const int begin = std::clamp(range.x(), at, static_cast<int>(text.size()));
            const int end = std::clamp(range.y(), begin, static_cast<int>(text.size()));
            draw(at, begin, false);
            draw(begin, end, true);
            at = end;
        }
        draw(at, static_cast<int>(text.size()), false);
        painter->restore();
    }
};

// The UTF-16 position of a byte offset of a UTF-8 text.
int utf16Position(std::string_view utf8, size_t offset) {
    return static_cast<int>(qs(utf8.substr(0, std::min(offset, utf8.size()))).size());
}

}  // namespace

std::shared_ptr<ResultList> ResultList::create(const std::shared_ptr<Part>& parent, int id, const Rect& rect) {
    std::shared_ptr<Part> box = containerFor(parent);
    auto* w = new QListWidget(box->widget());
    w->setSelectionMode(QAbstractItemView::SingleSelection);
    w->setItemDelegate(new MarkedLineDelegate(w));
    w->setUniformItemSizes(true);
    std::shared_ptr<ResultList> part(new ResultList(w));
    part->attach(box, id, rect);
    connectSignals(part);
    return part;
}

int ResultList::appendMarked(std::string_view line, const std::vector<Mark>& marks) {
    const int position = append(line);
    if (position == 0) return 0;
    QVariantList ranges;
    for (const Mark& m : marks) {
        if (m.end <= m.begin) continue;
        ranges.push_back(QPoint(utf16Position(line, m.begin), utf16Position(line, m.end)));
    }
    listWidget()->item(position - 1)->setData(kMarksRole, ranges);
    return position;
}

std::vector<std::string> ResultList::markedTexts(int position) const {
    std::vector<std::string> texts;
    if (!listWidget() || position < 1 || position > count()) return texts;
    const QListWidgetItem* item = listWidget()->item(position - 1);
    for (const QVariant& m : item->data(kMarksRole).toList()) {
        const QPoint range = m.toPoint();
        texts.push_back(ss(item->text().mid(range.x(), range.y() - range.x())));
    }
    return texts;
}

// ---- ComboBox ------------------------------------------------------------------------------------

std::shared_ptr<ComboBox> ComboBox::create(const std::shared_ptr<Part>& parent, int id, const Rect& rect) {
    std::shared_ptr<Part> box = containerFor(parent);
    auto* w = new QComboBox(box->widget());
    w->setEditable(false);
    std::shared_ptr<ComboBox> part(new ComboBox(w));
    part->attach(box, id, rect);
    std::weak_ptr<ComboBox> weak = part;
    // activated: the user's choices only, not the program's select().
    QObject::connect(w, &QComboBox::activated, w, [weak](int index) {
        if (auto self = weak.lock()) self->postFromQt(kSelection, index + 1);
    });
    return part;
}

QComboBox* ComboBox::comboBox() const { return static_cast<QComboBox*>(widget()); }

int ComboBox::append(std::string_view entry) {
    if (!comboBox()) return 0;
    comboBox()->addItem(qs(entry));
    return comboBox()->count();
}

void ComboBox::clear() {
    if (comboBox()) comboBox()->clear();
}

int ComboBox::count() const { return comboBox() ? comboBox()->count() : 0; }

std::string ComboBox::entry(int position) const {
    if (!comboBox() || position < 1 || position > count()) return {};
    return ss(comboBox()->itemText(position - 1));
}

void ComboBox::setEntry(int position, std::string_view text) {
    if (comboBox() && position >= 1 && position <= count()) comboBox()->setItemText(position - 1, qs(text));
}

int ComboBox::selectedPosition() const { return comboBox() ? comboBox()->currentIndex() + 1 : 0; }

void ComboBox::select(int position) {
    if (comboBox()) comboBox()->setCurrentIndex(position >= 1 && position <= count() ? position - 1 : -1);
}

}  // namespace rt::gui
