#include "layout_check.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFocusFrame>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QWidget>

namespace testutil {
namespace {

// The text as shown: an access key's "&" dropped, "&&" shown as one "&".
QString shownText(const QString& text) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

// The width text takes in the widget's own font, as the style draws it (an access key's "&" not
// counted when flags show it).
int textWidth(const QWidget* w, const QString& text, int flags = Qt::TextShowMnemonic) {
    return QFontMetrics(w->font()).size(flags, text).width();
}

// The style option the widget itself paints with (its text, icon, features and rectangle).
template <class Widget, class Option>
Option paintedOption(const Widget* w) {
    struct Access : Widget {
        using Widget::initStyleOption;
    };
    Option option;
    (w->*(&Access::initStyleOption))(&option);
    return option;
}

std::string describe(const QWidget* w, const QString& text) {
    const QRect g = w->geometry();
    return std::string(w->metaObject()->className()) + " \"" + text.toStdString() + "\" at " + std::to_string(g.x()) +
           "," + std::to_string(g.y()) + " " + std::to_string(g.width()) + "x" + std::to_string(g.height());
}

std::string describe(const QWidget* w) {
    QString text;
    if (auto* b = qobject_cast<const QAbstractButton*>(w))
        text = b->text();
    else if (auto* l = qobject_cast<const QLabel*>(w))
        text = l->text();
    else if (auto* g = qobject_cast<const QGroupBox*>(w))
        text = g->title();
    return describe(w, text);
}

// The room a button has for its text: the rectangle the style draws the label in (inside the
// frame and the default button's indicator), less the style's margin around a push button's
// label and, on a button with a menu, the menu's arrow. Measured from the button as it paints
// itself, not from the width it asked for.
template <class Button>
int buttonRoom(const Button* b, QStyle::SubElement contents) {
    const QStyleOptionButton opt = paintedOption<Button, QStyleOptionButton>(b);
    int room = b->style()->subElementRect(contents, &opt, b).width();
    if (contents == QStyle::SE_PushButtonContents) {
        room -= b->style()->pixelMetric(QStyle::PM_ButtonMargin, &opt, b);
        if (opt.features & QStyleOptionButton::HasMenu)
            room -= b->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &opt, b);
    }
    return room;
}

// The room a label has for its text: its contents rectangle less its margin and its indent on
// the sides the text is aligned to, as the label lays its text out.
int labelRoom(const QLabel* l) {
    int room = l->contentsRect().width() - 2 * l->margin();
    int indent = l->indent();
    if (indent < 0 && l->frameWidth() > 0)
        indent = QFontMetrics(l->font()).horizontalAdvance(QLatin1Char('x')) / 2 - l->margin();
    const Qt::Alignment align = QStyle::visualAlignment(l->layoutDirection(), l->alignment());
    if (indent > 0 && (align & Qt::AlignLeft)) room -= indent;
    if (indent > 0 && (align & Qt::AlignRight)) room -= indent;
    return room;
}

std::string textFault(const std::string& what, int need, int room) {
    if (need <= room) return {};
    return what + ": its text needs " + std::to_string(need) + " px, it has room for " + std::to_string(room);
}

// The text fault of one widget, "" when its text fits.
std::string textFault(const QWidget* w) {
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) {
        const QString text = shownText(b->text());
        if (text.isEmpty()) return {};
        int need = textWidth(b, b->text());
        if (!b->icon().isNull()) need += b->iconSize().width() + 4;  // the style's space beside an icon
        if (auto* p = qobject_cast<const QPushButton*>(b))
            return textFault(describe(w), need, buttonRoom(p, QStyle::SE_PushButtonContents));
        if (auto* c = qobject_cast<const QCheckBox*>(b))
            return textFault(describe(w), need, buttonRoom(c, QStyle::SE_CheckBoxContents));
        if (auto* r = qobject_cast<const QRadioButton*>(b))
            return textFault(describe(w), need, buttonRoom(r, QStyle::SE_RadioButtonContents));
        return {};
    }
    if (auto* l = qobject_cast<const QLabel*>(w)) {
        if (l->text().isEmpty()) return {};
        if (l->wordWrap()) {
            const int need = l->heightForWidth(l->width());
            if (need <= l->height()) return {};
            return describe(w) + ": its wrapped text needs " + std::to_string(need) + " px of height, it has " +
                   std::to_string(l->height());
        }
        const int flags = Qt::TextExpandTabs | (l->buddy() ? Qt::TextShowMnemonic : 0);
        return textFault(describe(w), textWidth(l, l->text(), flags), labelRoom(l));
    }
    if (auto* g = qobject_cast<const QGroupBox*>(w)) {
        if (g->title().isEmpty()) return {};
        // Where the style draws the caption, which must lie within the box.
        const QStyleOptionGroupBox opt = paintedOption<QGroupBox, QStyleOptionGroupBox>(g);
        const QRect caption = g->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, g);
        if (g->rect().contains(caption)) return {};
        return describe(w) + ": its caption takes " + std::to_string(caption.x()) + ".." +
               std::to_string(caption.x() + caption.width()) + " px, it has " + std::to_string(g->width());
    }
    if (auto* c = qobject_cast<const QComboBox*>(w)) {
        const QString text = c->currentText();
        if (text.isEmpty()) return {};
        QStyleOptionComboBox opt;
        opt.initFrom(c);
        opt.editable = c->isEditable();
        opt.frame = c->hasFrame();
        opt.currentText = text;
        opt.iconSize = c->iconSize();
        const int room = c->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, c).width();
        return textFault(describe(w, text), textWidth(c, text), room);
    }
    return {};
}

QString windowName(const QWidget* window) {
    QString name = window->windowTitle();
    if (name.isEmpty()) name = window->objectName();
    if (name.isEmpty()) name = window->metaObject()->className();
    return name;
}

void check(const QWidget* w, const std::string& where, std::vector<std::string>& faults) {
    if (std::string f = textFault(w); !f.empty()) faults.push_back(where + ": " + f);
    std::vector<const QWidget*> shown;
    for (const QObject* o : w->children()) {
        auto* child = qobject_cast<const QWidget*>(o);
        if (!child || child->isWindow() || !child->isVisible()) continue;
        if (child->width() <= 0 || child->height() <= 0) continue;
        // The focus ring is drawn around the focused control on purpose and takes no input.
        if (qobject_cast<const QFocusFrame*>(child)) continue;
        shown.push_back(child);
    }
    for (size_t i = 0; i < shown.size(); ++i) {
        if (!w->rect().contains(shown[i]->geometry()))
            faults.push_back(where + ": " + describe(shown[i]) + " reaches out of its parent " + describe(w));
        for (size_t j = i + 1; j < shown.size(); ++j)
            if (shown[i]->geometry().intersects(shown[j]->geometry()))
                faults.push_back(where + ": " + describe(shown[i]) + " and " + describe(shown[j]) + " overlap");
    }
    for (const QWidget* child : shown) check(child, where, faults);
}

}  // namespace

std::vector<std::string> layoutFaults(const QWidget* window) {
    std::vector<std::string> faults;
    if (!window) return faults;
    check(window, "window \"" + windowName(window).toStdString() + "\"", faults);
    return faults;
}

std::vector<std::string> layoutFaultsOfAllWindows() {
    std::vector<std::string> faults;
    for (const QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible()) continue;
        std::vector<std::string> more = layoutFaults(w);
        faults.insert(faults.end(), more.begin(), more.end());
    }
    return faults;
}

ModalDialogChecker::ModalDialogChecker(std::function<void(QWidget*)> answer) : answer_(std::move(answer)) {
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
    timer_.start(10);
}

void ModalDialogChecker::poll() {
    QWidget* w = QApplication::activeModalWidget();
    if (!w || w == last_ || !w->isVisible()) return;
    last_ = w;
    ++seen_;
    std::vector<std::string> more = layoutFaults(w);
    faults_.insert(faults_.end(), more.begin(), more.end());
    answer_(w);
}

}  // namespace testutil
