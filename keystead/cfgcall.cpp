// Import and export of the connection settings, the file dialogs that name their files, the quit
// procedure and the start-up hooks.
#include <QTemporaryDir>
#include <optional>

#include "contracts/varnik.h"
#include "gui/gui.h"
#include "keystead.h"
#include "os/os.h"
#include "symbols/symbols.h"

namespace keystead {

using rt::Value;

namespace {

// The filters of both file dialogs, in the order they are offered.
Value iniFilters() {
    return Value::array({Value::array({Value("ini files"), Value("*.ini")}),
                         Value::array({Value("All Files"), Value("*.*")})});
}

bool isOn(const Value& v) { return v.isLogical() ? v.logical() : (v.isNumber() && v.number() != 0); }
std::string textOf(const Value& v) { return v.isText() ? v.text() : std::string(); }

// The shared set-up of both dialogs: owned by the application window (the runtime centres it on
// its owner and gives the current directory back when it closes), the default extension, the
// filters {description, pattern} in their order, the title.
rt::gui::FileDialogOptions dialogOptions(const Value& cDefExtension, const Value& aFileFilters, const Value& cTitle) {
    rt::gui::FileDialogOptions options;
    options.owner = rt::gui::appWindow();
    options.defaultExtension = textOf(cDefExtension);
    options.title = textOf(cTitle);
    if (aFileFilters.isArray())
        for (const Value& f : aFileFilters.items())
            if (f.isArray() && f.items().size() >= 2)
                options.filters.push_back({textOf(f.items()[0]), textOf(f.items()[1])});
    return options;
}

Value chosen(const std::optional<std::string>& file) { return file ? Value(*file) : Value(); }

// An open-file dialog; only an existing file can be chosen unless lCreateNewFiles is true. The
// chosen file's full name, nil when cancelled.
Value LoadFile(const Value& cDefExtension, const Value& aFileFilters, const Value& cTitle, const Value& lCreateNewFiles) {
    rt::gui::FileDialogOptions options = dialogOptions(cDefExtension, aFileFilters, cTitle);
    options.existingOnly = !isOn(lCreateNewFiles);
    const Value cFileName = chosen(rt::gui::openFileDialog(options));
    return cFileName;
}

// A save-as dialog offering cDefaultFile. lCreateNewFiles has no effect here. The chosen file's
// full name, nil when cancelled.
Value Saveas(const Value& cDefaultFile, const Value& cDefExtension, const Value& aFileFilters, const Value& cTitle,
             const Value& lCreateNewFiles) {
    (void)lCreateNewFiles;
    rt::gui::FileDialogOptions options = dialogOptions(cDefExtension, aFileFilters, cTitle);
    options.fileName = textOf(cDefaultFile);
    options.existingOnly = false;
    const Value cFileName = chosen(rt::gui::saveFileDialog(options));
    return cFileName;
}

bool isEmptyName(const Value& v) { return !v.isText() || rt::text::trim(v.text()).empty(); }

void exportFailed(const std::string& reason) {
    varnik::SHOWMESS("*UD*" + varnik::SLL("CfgExportErr") + "\n" + reason);
}

}  // namespace

void CFG_IMPORT(const Value& oDlg) {
    const Value cIniFile = LoadFile(Value("ini"), iniFilters(), Value(varnik::SLL("L004652A")), Value(false));
    if (isEmptyName(cIniFile)) return;
    CFG_RESTORE(oDlg, cIniFile);
    varnik::SHOWMESS("*UD*" + varnik::SLL("L003279A"));
}

void CFG_EXPORT(const Value& oDlg) {
    const std::string cIniFile_s = varnik::CLIENTPATH("SysCFG.Dat");
    const Value cIniFile_t =
        Saveas(Value("SysCFG.ini"), Value("ini"), iniFilters(), Value(varnik::SLL("L004653A")), Value(true));
    if (isEmptyName(cIniFile_t)) return;

    // The copy is finished in a private folder first and only then put in place as a whole: a
    // missing source, a failed write of the entries or a target that cannot be written leaves
    // the target as it was.
    QTemporaryDir work;
    if (!work.isValid()) {
        exportFailed(work.errorString().toStdString());
        return;
    }
    const std::string draft = work.filePath("SysCFG.ini").toStdString();
    std::string error;
    if (!rt::os::copyFile(cIniFile_s, draft, &error)) {
        exportFailed(error);
        return;
    }
    if (!CFG_SAVE(oDlg, Value(draft))) {
        exportFailed(cIniFile_t.text());
        return;
    }
    if (!rt::os::copyFile(draft, cIniFile_t.text(), &error)) {
        exportFailed(error);
        return;
    }
    varnik::SHOWMESS("*UD*" + varnik::SLL("L003279A"));
}

void MyAppQuit(const Value& lAtuo_Exit) {
    const bool yes = (lAtuo_Exit.isNumber() && lAtuo_Exit.number() == 1) ||
                     rt::gui::confirmYesNo(nullptr, varnik::SLL("L004952A"), varnik::SLL("L005165A"));
    if (yes) varnik::QUITAPP();
}

void AppSys() { varnik::CALLDLLFUNC("KVEX0010", "RunAppSet", {Value(2), Value(false)}); }

void dbeSys() {
    // The tool opens no tables.
}

}  // namespace keystead
