// Showing messages and asking questions: the catalogue's text or a text given as it is, handed
// to the message presenter (see messages.h).
#include "messages.h"

#include <iostream>
#include <mutex>

#include "contracts/varnik.h"

namespace varnik {
namespace {

constexpr std::string_view kUserText = "*UD*";

void printMessage(const Message& m) {
    std::cerr << m.title << ": " << m.text << "\n";
    if (!m.detail.empty()) std::cerr << m.detail << "\n";
}
bool answerNo(const std::string&, const std::string&) { return false; }
void printNotice(const std::string& text, const std::string& title) {
    printMessage({MessageKind::Information, text, {}, title, false});
}

struct Presenter {
    std::mutex mutex;
    MessagePresenter current{printMessage, answerNo, printNotice};
};

Presenter& presenter() {
    static Presenter p;
    return p;
}

MessagePresenter currentPresenter() {
    std::lock_guard lock(presenter().mutex);
    return presenter().current;
}

// The text a message stands for: after "*UD*" the text as it is, else the catalogue's text of the
// message key or id (SLL).
std::string messageText(std::string_view keyOrText) {
    if (keyOrText.substr(0, kUserText.size()) == kUserText) return std::string(keyOrText.substr(kUserText.size()));
    return SLL(keyOrText);
}

}  // namespace

void setMessagePresenter(const MessagePresenter& given) {
    std::lock_guard lock(presenter().mutex);
    presenter().current.show = given.show ? given.show : printMessage;
    presenter().current.ask = given.ask ? given.ask : answerNo;
    presenter().current.notice = given.notice ? given.notice : printNotice;
}

void showNotice(const std::string& text) { currentPresenter().notice(text, SLL("AdmNotice")); }

void SHOWMESS(std::string_view keyOrText) { SHOWMESS(keyOrText, MessageKind::Information); }

void SHOWMESS(std::string_view keyOrText, MessageKind kind, std::string_view detail) {
    currentPresenter().show({kind, messageText(keyOrText), std::string(detail), SLL("MsgTitle"), false});
}

void showMessageOnce(std::string_view keyOrText, MessageKind kind, std::string_view detail) {
    currentPresenter().show({kind, messageText(keyOrText), std::string(detail), SLL("MsgTitle"), true});
}

void SHOWWRITEERR(std::string_view reason) { SHOWMESS("WriteErr", MessageKind::Error, reason); }

bool SHOWMESSYN(std::string_view keyOrText) {
    return currentPresenter().ask(messageText(keyOrText), SLL("QuestionTitle"));
}

}  // namespace varnik
