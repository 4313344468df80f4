#include "layout_check.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFocusFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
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

int textWidth(const QWidget* w, const QString& text) {
    return w->fontMetrics().size(Qt::TextShowMnemonic, text).width();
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

// What the style adds to a text of a button of this kind (frame, margins, indicator and the
// spacing beside it): measured at a width where no minimum width of the style applies.
int buttonMargin(const QAbstractButton* b, QStyle::ContentsType type) {
    QStyleOptionButton opt;
    opt.initFrom(b);
    if (auto* p = qobject_cast<const QPushButton*>(b)) {
        if (p->autoDefault()) opt.features |= QStyleOptionButton::AutoDefaultButton;
        if (p->isDefault()) opt.features |= QStyleOptionButton::DefaultButton;
        if (p->isFlat()) opt.features |= QStyleOptionButton::Flat;
        if (p->menu()) opt.features |= QStyleOptionButton::HasMenu;
    }
    opt.iconSize = b->iconSize();
    // The text only decides whether the style leaves room between indicator and label; its size
    // is the contents given below.
    opt.text = b->text();
    constexpr int kWide = 1000;
    const QSize contents(kWide, b->fontMetrics().height());
    return b->style()->sizeFromContents(type, &opt, contents, b).width() - kWide;
}

// The text fault of one widget, "" when its text fits.
std::string textFault(const QWidget* w) {
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) {
        QStyle::ContentsType type;
        if (qobject_cast<const QPushButton*>(b))
            type = QStyle::CT_PushButton;
        else if (qobject_cast<const QCheckBox*>(b))
            type = QStyle::CT_CheckBox;
        else if (qobject_cast<const QRadioButton*>(b))
            type = QStyle::CT_RadioButton;
        else
            return {};
        const QString text = shownText(b->text());
        if (text.isEmpty()) return {};
        int need = textWidth(b, text);
        if (!b->icon().isNull()) need += b->iconSize().width() + 4;
        const int room = b->width() - buttonMargin(b, type);
        if (need <= room) return {};
        return describe(w) + ": its text needs " + std::to_string(need) + " px, it has room for " +
               std::to_string(room);
    }
    if (auto* l = qobject_cast<const QLabel*>(w)) {
        if (l->text().isEmpty()) return {};
        if (l->wordWrap()) {
            const int need = l->heightForWidth(l->width());
            if (need <= l->height()) return {};
            return describe(w) + ": its wrapped text needs " + std::to_string(need) + " px of height, it has " +
                   std::to_string(l->height());
        }
        const int need = l->sizeHint().width();
        if (need <= l->width()) return {};
        return describe(w) + ": its text needs " + std::to_string(need) + " px with its margins, it has " +
               std::to_string(l->width());
    }
    if (auto* g = qobject_cast<const QGroupBox*>(w)) {
        if (g->title().isEmpty()) return {};
        const int need = g->minimumSizeHint().width();
        if (need <= g->width()) return {};
        return describe(w) + ": its caption needs " + std::to_string(need) + " px, it has " +
               std::to_string(g->width());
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
        const int need = textWidth(c, text);
        if (need <= room) return {};
        return describe(w, text) + ": its text needs " + std::to_string(need) + " px, it has room for " +
               std::to_string(room);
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
