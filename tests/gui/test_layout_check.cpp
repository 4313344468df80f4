// The tests' layout check (tests/support/layout_check.h) on plain Qt controls, made and sized here
// without the runtime's fitting: a text the control shows whole passes, a clipped one is found,
// and controls that cover each other or reach out of their window are named.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "layout_check.h"

namespace {

const QString kText = QStringLiteral("A text of some length to fit");

struct ControlCase {
    const char* what;
    std::function<QWidget*(QWidget*)> make;  // the control, on the given window
};

std::vector<ControlCase> controls() {
    return {
        {"push button", [](QWidget* w) { return new QPushButton(kText, w); }},
        {"push button with an access key", [](QWidget* w) { return new QPushButton("&" + kText, w); }},
        {"push button with an icon",
         [](QWidget* w) {
             auto* b = new QPushButton(kText, w);
             b->setIcon(QApplication::style()->standardIcon(QStyle::SP_DialogOkButton));
             return b;
         }},
        {"check box", [](QWidget* w) { return new QCheckBox(kText, w); }},
        {"radio button", [](QWidget* w) { return new QRadioButton(kText, w); }},
        {"label", [](QWidget* w) { return new QLabel(kText, w); }},
        {"label with a margin and an indent",
         [](QWidget* w) {
             auto* l = new QLabel(kText, w);
             l->setMargin(6);
             l->setIndent(12);
             return l;
         }},
        {"framed label",
         [](QWidget* w) {
             auto* l = new QLabel(kText, w);
             l->setFrameStyle(QFrame::Box | QFrame::Plain);
             l->setLineWidth(3);
             return l;
         }},
        {"group box", [](QWidget* w) { return new QGroupBox(kText, w); }},
        {"combo box",
         [](QWidget* w) {
             auto* c = new QComboBox(w);
             c->addItem(kText);
             return c;
         }},
    };
}

TEST(LayoutCheck, FindsATextCutShortInEveryKindOfControl) {
    for (const ControlCase& c : controls()) {
        SCOPED_TRACE(c.what);
        QWidget window;
        window.resize(800, 200);
        QWidget* control = c.make(&window);
        window.show();
        // At the size the control asks for, its text shows whole.
        const QSize whole = control->sizeHint().expandedTo(control->minimumSizeHint());
        control->setGeometry(10, 10, whole.width(), whole.height());
        EXPECT_EQ(testutil::layoutFaults(&window), std::vector<std::string>{});
        // A third narrower, the end of the text is cut off.
        control->setGeometry(10, 10, whole.width() * 2 / 3, whole.height());
        const std::vector<std::string> faults = testutil::layoutFaults(&window);
        ASSERT_EQ(faults.size(), 1u);
        EXPECT_NE(faults[0].find(kText.toStdString()), std::string::npos) << faults[0];
    }
}

TEST(LayoutCheck, ALargerFontOnTheControlItselfNeedsMoreRoom) {
    // Sized for its text in the window's font, then given a font twice the size: the check
    // measures in the control's own font.
    for (const ControlCase& c : controls()) {
        SCOPED_TRACE(c.what);
        QWidget window;
        window.resize(1600, 200);
        QWidget* control = c.make(&window);
        window.show();
        const QSize whole = control->sizeHint().expandedTo(control->minimumSizeHint());
        control->setGeometry(10, 10, whole.width(), whole.height() * 2);
        ASSERT_EQ(testutil::layoutFaults(&window), std::vector<std::string>{});
        QFont large = control->font();
        large.setPointSizeF(large.pointSizeF() * 2);
        control->setFont(large);
        EXPECT_EQ(testutil::layoutFaults(&window).size(), 1u);
    }
}

TEST(LayoutCheck, NamesControlsThatOverlapOrReachOutOfTheirParent) {
    QWidget window;
    window.resize(300, 100);
    auto* left = new QLabel(QStringLiteral("L"), &window);
    auto* right = new QLabel(QStringLiteral("R"), &window);
    window.show();
    left->setGeometry(10, 10, 50, 20);
    right->setGeometry(70, 10, 50, 20);
    EXPECT_EQ(testutil::layoutFaults(&window), std::vector<std::string>{});
    right->setGeometry(55, 10, 50, 20);
    std::vector<std::string> faults = testutil::layoutFaults(&window);
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_NE(faults[0].find("overlap"), std::string::npos) << faults[0];
    right->setGeometry(280, 10, 50, 20);
    faults = testutil::layoutFaults(&window);
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_NE(faults[0].find("reaches out of its parent"), std::string::npos) << faults[0];
}

}  // namespace
