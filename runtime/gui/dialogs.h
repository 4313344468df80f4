// Modal dialogs: open and save-as file dialogs, the Yes/No confirmation box and the message box.
// They are Qt's own (non-native) dialogs, so that a test can find them as the active modal widget
// and answer them with key presses and clicks as a user would.
//
// One seam for tests of the programs: a dialog hook. When set, every dialog first asks it; when it
// returns a value, that value is the answer and no dialog is shown:
//   open / save-as   a text: the chosen file; nil or "": cancelled
//   confirmation     logical true: Yes; anything else: No
//   message, notice  any value: the message counts as shown
// When it returns std::nullopt, the real dialog runs.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/part.h"

class QDialog;

namespace rt::gui {

struct FileFilter {
    std::string description;  // "Config files"
    std::string pattern;      // "*.ini"; several patterns separated by ';' or ' '; "*.*" is every file
};

struct FileDialogOptions {
    std::string title;
    std::string defaultExtension;     // "ini" (a leading dot is allowed): added to a name without one
    std::vector<FileFilter> filters;  // offered in this order; the first is chosen at the start
    std::string fileName;             // offered file name, may include a folder
    bool existingOnly = true;         // open: only an existing file can be chosen
    std::shared_ptr<Part> owner;      // nullptr: the application window, when it exists
};

enum class DialogKind { OpenFile, SaveFile, Confirm, Message, Notice };

// The kind of a message, shown by its box's icon.
enum class MessageIcon { Information, Warning, Error };

// What a dialog was asked to show, as the hook sees it.
struct DialogRequest {
    DialogKind kind = DialogKind::Message;
    std::string title;
    std::string text;        // the message of a confirmation or message box
    FileDialogOptions file;  // open and save-as only
    std::shared_ptr<Part> owner;
    MessageIcon icon = MessageIcon::Information;  // message box only
    std::string detail;                           // message box only: the line below the message
};

using DialogHook = std::function<std::optional<rt::Value>(const DialogRequest&)>;
// Sets the hook (an empty function removes it).
ORB_EXPORT void setDialogHook(DialogHook hook);

// The chosen file with its full path, nullopt when cancelled. The process's current directory is
// the same after the dialog as before it.
ORB_EXPORT std::optional<std::string> openFileDialog(const FileDialogOptions& options);
ORB_EXPORT std::optional<std::string> saveFileDialog(const FileDialogOptions& options);

// Yes/No question; only Yes gives true (No is the default button and Escape answers No). Without
// an owner the box belongs to no window and blocks the whole application.
ORB_EXPORT bool confirmYesNo(const std::shared_ptr<Part>& owner, std::string_view text, std::string_view title);
// A message box that does not wait: it shows and returns; the user closes it when they like.
ORB_EXPORT void noticeBox(std::string_view text, std::string_view title);
// A message with the icon of its kind. A detail (another program's or library's own words, a
// file) stands apart below the message, in the box's informative text.
ORB_EXPORT void messageBox(const std::shared_ptr<Part>& owner, std::string_view text, std::string_view title,
                           MessageIcon icon = MessageIcon::Information, std::string_view detail = {});

// The texts of the dialogs' own parts, in the program's language: the program's library sets a
// source, which is asked each time a dialog is made. A text the source leaves empty (or no
// source) keeps Qt's own.
enum class DialogText {
    Ok,
    Cancel,
    Yes,
    No,
    Open,    // the accept button of the open dialog
    Save,    // the accept button of the save-as dialog
    LookIn,  // file dialog labels
    FileName,
    FileType,
    ProgramError  // the message of an error that ends the program (its own words go below)
};
using DialogTextSource = std::function<std::string(DialogText)>;
ORB_EXPORT void setDialogTextSource(DialogTextSource source);
// The source's text; "" when there is none.
ORB_EXPORT std::string dialogText(DialogText which);

// Runs a modal dialog (QDialog::exec) to its answer. SIGTERM or SIGINT (rt::installQuitSignals)
// closes it, before or while it shows, and ends the program: rt::QuitApp is thrown once the dialog
// is gone. Every modal dialog of the runtime, Varnik and the plug-ins runs through this. When the
// dialog is gone and no window is active, the window that was active before it (else its owner's)
// is activated again, so the keyboard goes on working without a window manager.
ORB_EXPORT int execModal(QDialog& dialog);

// Object names of the dialogs, for finding them among the application's widgets.
inline constexpr const char* kOpenDialogName = "orbOpenFileDialog";
inline constexpr const char* kSaveDialogName = "orbSaveFileDialog";
inline constexpr const char* kConfirmBoxName = "orbConfirmBox";
inline constexpr const char* kMessageBoxName = "orbMessageBox";
inline constexpr const char* kNoticeBoxName = "orbNoticeBox";

}  // namespace rt::gui
