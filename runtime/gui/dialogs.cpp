#include "gui/dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>

#include "gui/internal.h"
#include "gui/window.h"

namespace rt::gui {

using detail::qs;
using detail::ss;

namespace {

DialogHook& hook() {
    static auto* h = new DialogHook;
    return *h;
}

DialogTextSource& textSource() {
    static auto* s = new DialogTextSource;
    return *s;
}

// Gives a button the source's text, when it has one.
void relabel(QAbstractButton* button, DialogText which) {
    const std::string text = dialogText(which);
    if (button && !text.empty()) button->setText(qs(text));
}

// The texts of a box come from data, servers, libraries and administrators: shown as they are,
// never as markup (an image from a local file, links, fonts).
void showPlain(QMessageBox& box) {
    box.setTextFormat(Qt::PlainText);
    for (QLabel* label : box.findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
}

QMessageBox::Icon boxIcon(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Warning: return QMessageBox::Warning;
        case MessageIcon::Error: return QMessageBox::Critical;
        case MessageIcon::Information: break;
    }
    return QMessageBox::Information;
}

std::optional<rt::Value> askHook(const DialogRequest& request) {
    DialogHook h = hook();  // a copy: the hook may replace itself
    if (!h) return std::nullopt;
    return h(request);
}

// The window that owns a dialog; nullptr for none.
QWidget* ownerWidget(const std::shared_ptr<Part>& owner) {
    if (!owner || !owner->widget()) return nullptr;
    return owner->widget()->window();
}

// Puts the process's current directory back when the dialog is over, whatever it did to it.
class CurrentDirectoryKeeper {
public:
    CurrentDirectoryKeeper() : saved_(QDir::currentPath()) {}
    ~CurrentDirectoryKeeper() {
        if (QDir::currentPath() != saved_) QDir::setCurrent(saved_);
    }
    CurrentDirectoryKeeper(const CurrentDirectoryKeeper&) = delete;
    CurrentDirectoryKeeper& operator=(const CurrentDirectoryKeeper&) = delete;

private:
    QString saved_;
};

QString nameFilter(const FileFilter& filter) {
    QStringList patterns;
    for (const QString& p : qs(filter.pattern).split(QRegularExpression("[;\\s]+"), Qt::SkipEmptyParts))
        patterns << (p == "*.*" ? QStringLiteral("*") : p);  // every file, with a dot in its name or not
    if (patterns.isEmpty()) patterns << QStringLiteral("*");
    return qs(filter.description) + " (" + patterns.join(' ') + ")";
}

std::optional<std::string> runFileDialog(DialogKind kind, const FileDialogOptions& options) {
    DialogRequest request{kind, options.title, {}, options, options.owner, MessageIcon::Information, {}};
    if (std::optional<rt::Value> answer = askHook(request)) {
        if (answer->isNil()) return std::nullopt;
        std::string file = answer->isText() ? answer->text() : answer->toText();
        if (file.empty()) return std::nullopt;
        return file;
    }

    CurrentDirectoryKeeper keeper;
    std::shared_ptr<Part> owner = options.owner;
    if (!owner && qobject_cast<QApplication*>(QCoreApplication::instance())) owner = appWindow();
    QFileDialog dialog(ownerWidget(owner), qs(options.title));
    bool open = kind == DialogKind::OpenFile;
    dialog.setObjectName(open ? kOpenDialogName : kSaveDialogName);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dialog.setFileMode(open && options.existingOnly ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    QString suffix = qs(options.defaultExtension);
    if (suffix.startsWith('.')) suffix.remove(0, 1);
    if (!suffix.isEmpty()) dialog.setDefaultSuffix(suffix);
    QStringList filters;
    for (const FileFilter& f : options.filters) filters << nameFilter(f);
    if (!filters.isEmpty()) dialog.setNameFilters(filters);
    dialog.setDirectory(QDir::current());
    if (!options.fileName.empty()) dialog.selectFile(qs(options.fileName));
    const std::pair<QFileDialog::DialogLabel, DialogText> labels[] = {{QFileDialog::LookIn, DialogText::LookIn},
                                                                      {QFileDialog::FileName, DialogText::FileName},
                                                                      {QFileDialog::FileType, DialogText::FileType},
                                                                      {QFileDialog::Accept,
                                                                       open ? DialogText::Open : DialogText::Save},
                                                                      {QFileDialog::Reject, DialogText::Cancel}};
    for (const auto& [label, which] : labels)
        if (const std::string text = dialogText(which); !text.empty()) dialog.setLabelText(label, qs(text));

    if (execModal(dialog) != QDialog::Accepted) return std::nullopt;
    QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.first().isEmpty()) return std::nullopt;
    return ss(chosen.first());
}

}  // namespace

void setDialogHook(DialogHook h) { hook() = std::move(h); }

void setDialogTextSource(DialogTextSource source) { textSource() = std::move(source); }

std::string dialogText(DialogText which) {
    DialogTextSource source = textSource();  // a copy: the source may replace itself
    return source ? source(which) : std::string();
}

std::optional<std::string> openFileDialog(const FileDialogOptions& options) {
    return runFileDialog(DialogKind::OpenFile, options);
}

std::optional<std::string> saveFileDialog(const FileDialogOptions& options) {
    return runFileDialog(DialogKind::SaveFile, options);
}

bool confirmYesNo(const std::shared_ptr<Part>& owner, std::string_view text, std::string_view title) {
    DialogRequest request{
        DialogKind::Confirm, std::string(title), std::string(text), {}, owner, MessageIcon::Information, {}};
    if (std::optional<rt::Value> answer = askHook(request)) return answer->isLogical() && answer->logical();

    QMessageBox box(QMessageBox::Question, qs(title), qs(text), QMessageBox::Yes | QMessageBox::No, ownerWidget(owner));
    box.setObjectName(kConfirmBoxName);
    showPlain(box);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    relabel(box.button(QMessageBox::Yes), DialogText::Yes);
    relabel(box.button(QMessageBox::No), DialogText::No);
    return execModal(box) == QMessageBox::Yes;
}

void messageBox(const std::shared_ptr<Part>& owner, std::string_view text, std::string_view title, MessageIcon icon,
                std::string_view detail) {
    DialogRequest request{DialogKind::Message, std::string(title), std::string(text), {}, owner, icon,
                          std::string(detail)};
    if (askHook(request)) return;

    QMessageBox box(boxIcon(icon), qs(title), qs(text), QMessageBox::Ok, ownerWidget(owner));
    box.setObjectName(kMessageBoxName);
    if (!detail.empty()) box.setInformativeText(qs(detail));
    showPlain(box);
    relabel(box.button(QMessageBox::Ok), DialogText::Ok);
    execModal(box);
}

void noticeBox(std::string_view text, std::string_view title) {
    DialogRequest request{
        DialogKind::Notice, std::string(title), std::string(text), {}, nullptr, MessageIcon::Information, {}};
    if (askHook(request)) return;

    // Owned by no window and not modal: the program's loop goes on, and the box goes with the
    // application when the program ends.
    auto* box = new QMessageBox(QMessageBox::Information, qs(title), qs(text), QMessageBox::Ok);
    box->setObjectName(kNoticeBoxName);
    showPlain(*box);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->setWindowModality(Qt::NonModal);
    box->show();
    box->raise();
}

}  // namespace rt::gui
