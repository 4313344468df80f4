// Checks what a user sees of a window: every control's text fits the room the control has for it,
// no two controls of one parent cover each other, and no control reaches out of its parent. The
// check walks every child widget of a window, whoever made it, so new windows and controls are
// covered without a list of them.
//
// A text's need is measured in the control's own font (QFontMetrics of its font), with its icon and
// the style's space beside it; its room is taken from the control as it paints itself, not from
// the size it asked for, so a fitting rule that gets a width wrong fails here:
//   push buttons, check boxes, radio buttons: the rectangle the style draws the label in
//     (subElementRect of the control's own style option), less, for a push button, the style's
//     button margin and a menu's arrow;
//   labels: the contents rectangle less margin and indent; a word-wrapped label needs the height
//     its text takes at its width;
//   group boxes: the rectangle the style draws the caption in lies within the box;
//   combo boxes: the edit field of the style, for the text shown.
// An access key's "&" is not counted. Text boxes, lists and trees hold data and are not checked.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace testutil {

// The faults of one window and of every widget below it, each as one line naming the window, the
// control and its text.
std::vector<std::string> layoutFaults(const QWidget* window);

// The faults of every visible top-level window of the application.
std::vector<std::string> layoutFaultsOfAllWindows();

// Watches for modal dialogs while a test runs (a message box, a question, the log-on dialog):
// each one that appears is checked once with layoutFaults, then handed to `answer`, which closes
// it as a user would. The faults found are collected in faults().
class ModalDialogChecker : public QObject {
public:
    explicit ModalDialogChecker(std::function<void(QWidget*)> answer);
    const std::vector<std::string>& faults() const { return faults_; }
    int seen() const { return seen_; }

private:
    void poll();
    std::function<void(QWidget*)> answer_;
    QTimer timer_;
    QPointer<QWidget> last_;
    std::vector<std::string> faults_;
    int seen_ = 0;
};

}  // namespace testutil
