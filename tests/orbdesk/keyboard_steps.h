// A keyboard session typed into the real launcher: steps that type keys as the keyboard does and
// wait for what the launcher shows, run one after the other on a timer while MAIN runs.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "contracts/varnik.h"
#include "gui/gui.h"

namespace orbtest {

// One step of a keyboard session: called on every tick until it says it is done.
struct Step {
    std::string name;
    std::function<bool()> tick;
};

// Types keys as the keyboard does: into the open menu, else the window with the focus and there
// the focused control (shortcuts and access keys included). While windows change (a dialog
// closing, the next one opening) nothing takes keys: false, and nothing is typed.
inline bool keysGoSomewhere() {
    return QWidget::keyboardGrabber() || QApplication::activePopupWidget() || QGuiApplication::focusWindow() ||
           QApplication::focusWidget() || QApplication::activeWindow();
}
using Keys = std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>>;
inline bool type(const Keys& keys) {
    if (!keysGoSomewhere()) return false;
    for (const auto& [key, modifiers] : keys) QTest::keyClick(static_cast<QWidget*>(nullptr), key, modifiers);
    return true;
}
inline bool typeText(const std::string& text) {
    if (!keysGoSomewhere()) return false;
    QTest::keyClicks(static_cast<QWidget*>(nullptr), QString::fromStdString(text));
    return true;
}
inline constexpr Qt::KeyboardModifiers kNone = Qt::NoModifier;

// A step that types the keys once they have somewhere to go.
inline Step press(std::string name, Keys keys) {
    return {std::move(name), [keys] { return type(keys); }};
}

// A step that waits for a condition.
inline Step waitFor(std::string name, std::function<bool()> condition) {
    return {std::move(name), std::move(condition)};
}

// A step that presses Tab until `target` has the focus.
inline Step tabTo(std::string name, std::function<QWidget*()> target) {
    return {std::move(name), [target] {
                QWidget* t = target();
                if (!t) return false;
                if (QApplication::focusWidget() == t) return true;
                type({{Qt::Key_Tab, kNone}});
                return false;
            }};
}

inline QMessageBox* openQuestion() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    return box && box->objectName() == rt::gui::kConfirmBoxName ? box : nullptr;
}

inline QAbstractButton* yesOf(QMessageBox* box) {
    if (!box) return nullptr;
    for (QAbstractButton* b : box->buttons())
        if (box->buttonRole(b) == QMessageBox::YesRole) return b;
    return nullptr;
}

// The question answered Yes from the keyboard: Tab to the Yes button (No is the default), Space.
inline std::vector<Step> answerYes(const std::string& what) {
    return {tabTo(what + ": Tab to Yes", [] { return yesOf(openQuestion()); }),
            press(what + ": Space", {{Qt::Key_Space, kNone}})};
}

// The steps of a session from its parts in turn: lists of steps and the steps of answerYes().
inline std::vector<Step> inTurn(std::initializer_list<std::vector<Step>> parts) {
    std::vector<Step> steps;
    for (const std::vector<Step>& part : parts) steps.insert(steps.end(), part.begin(), part.end());
    return steps;
}

// How a session went: the step it stopped at ("" when none) and the steps done.
struct StepsRun {
    std::string stuck;
    std::vector<std::string> done;
    size_t at = 0;
};

// Runs `body` (MAIN) while a timer runs the steps in turn. A step that is not done within 30 s
// stops the session: open menus and dialogs are closed and the launcher is asked to quit.
inline StepsRun runSteps(std::vector<Step>& steps, const std::function<void()>& body) {
    StepsRun run;
    auto stepStarted = std::chrono::steady_clock::now();
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (run.at == steps.size()) return;
        if (steps[run.at].tick()) {
            run.done.push_back(steps[run.at].name);
            ++run.at;
            stepStarted = std::chrono::steady_clock::now();
            return;
        }
        if (std::chrono::steady_clock::now() - stepStarted < std::chrono::seconds(30)) return;
        // Stuck: end the launcher so the test can say where.
        run.stuck = steps[run.at].name;
        run.at = steps.size();
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
        varnik::quitChannel()->setCargo("QUIT");
        rt::gui::postEvent(rt::gui::kUserEvent);
    });
    ticker.start(20);
    body();
    ticker.stop();
    return run;
}

}  // namespace orbtest
