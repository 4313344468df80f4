// The dialog presenter of Varnik's messages: the runtime's message box and Yes/No box, installed
// when the UI library is loaded (see core/messages.h), and the texts of the dialogs' own buttons
// and labels from the message catalogue, in the session language.
#include <cstdint>
#include <mutex>

#include "contracts/message_ids.h"
#include "contracts/varnik.h"
#include "gui/dialogs.h"
#include "gui/event.h"
#include "messages.h"

namespace varnik {
namespace {

rt::gui::MessageIcon iconOf(MessageKind kind) {
    switch (kind) {
        case MessageKind::Warning: return rt::gui::MessageIcon::Warning;
        case MessageKind::Error: return rt::gui::MessageIcon::Error;
        case MessageKind::Information: break;
    }
    return rt::gui::MessageIcon::Information;
}

// The message shown last and how many events the program had taken then. A message said once
// (Message::once: a plug-in missing for the start-up hook and again for the session's set-up)
// is not shown again right after itself; after the user has done something it shows again.
struct LastShown {
    std::mutex mutex;
    bool any = false;
    std::uint64_t eventsTaken = 0;
    std::string text, detail, title;
};

LastShown& lastShown() {
    static LastShown l;
    return l;
}

bool shownJustNow(const Message& m) {
    LastShown& last = lastShown();
    std::lock_guard lock(last.mutex);
    const std::uint64_t taken = rt::gui::eventsTaken();
    const bool repeat = last.any && last.eventsTaken == taken && last.text == m.text && last.detail == m.detail &&
                        last.title == m.title;
    last.any = true;
    last.eventsTaken = taken;
    last.text = m.text;
    last.detail = m.detail;
    last.title = m.title;
    return repeat;
}

void showInBox(const Message& m) {
    if (shownJustNow(m) && m.once) return;
    rt::gui::messageBox(nullptr, m.text, m.title, iconOf(m.kind), m.detail);
}

bool askInBox(const std::string& text, const std::string& title) { return rt::gui::confirmYesNo(nullptr, text, title); }

void noticeInBox(const std::string& text, const std::string& title) { rt::gui::noticeBox(text, title); }

// The catalogue's text of an id; "" (Qt's own text stays) when the catalogue lacks it.
std::string known(const char* id) {
    std::string text = SLL(id);
    return text == id ? std::string() : text;
}

std::string catalogueText(rt::gui::DialogText which) {
    using T = rt::gui::DialogText;
    switch (which) {
        case T::Ok: return known("BtnOk");
        case T::Cancel: return known("Cancel");
        case T::Yes: return known("BtnYes");
        case T::No: return known("BtnNo");
        case T::Open: return known("BtnOpen");
        case T::Save: return known(msg::kSave);
        case T::LookIn: return known("FileLookIn");
        case T::FileName: return known("FileNameLabel");
        case T::FileType: return known("FileTypeLabel");
        case T::ProgramError: return known("ProgramError");
    }
    return {};
}

// Runs as the library is loaded, before any code of a program that links it.
[[maybe_unused]] const bool installed = [] {
    setMessagePresenter({showInBox, askInBox, noticeInBox});
    rt::gui::setDialogTextSource(catalogueText);
    return true;
}();

}  // namespace
}  // namespace varnik
