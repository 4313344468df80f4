// Import and export of the connection settings (CFG_IMPORT, CFG_EXPORT). The file dialogs that
// name their files are in cfgdialogs.cpp, the quit procedure and the start-up hooks in apphooks.cpp.
#include <QTemporaryDir>

#include "cfgdialogs.h"
#include "contracts/message_ids.h"
#include "contracts/varnik.h"
#include "keystead.h"
#include "os/os.h"
#include "symbols/symbols.h"

namespace keystead {

using rt::Value;

namespace {

bool isEmptyName(const Value& v) { return !v.isText() || rt::text::trim(v.text()).empty(); }

void exportFailed(const std::string& reason) { varnik::SHOWMESS("CfgExportErr", varnik::MessageKind::Error, reason); }


// The entries an import takes from a file; a file with none of them is no configuration.
constexpr const char* kImportedKeys[] = {"FS_HOST",        "FS_SOURCE", "FS_UID",   "FS_PWD",
                                         "DEFA_FSUSER_YN", "FS_TLS",    "FS_TLS_CA"};

}  // namespace

void CFG_IMPORT(const Value& oDlg) {
    const Value cIniFile = LoadFile(Value("ini"), iniFilters(),
                                    Value(varnik::withoutAccessKey(varnik::SLL(varnik::msg::kImport))), Value(false));
    if (isEmptyName(cIniFile)) return;
    bool hasEntry = false;
    for (const char* key : kImportedKeys) hasEntry = hasEntry || varnik::HASCFG(key, cIniFile);
    if (!hasEntry) {
        varnik::SHOWMESS("*UD*" + varnik::SLL("CfgNoEntries") + "\n" + cIniFile.text());
        return;
    }
    CFG_RESTORE(oDlg, cIniFile);
    varnik::SHOWMESS("*UD*" + varnik::SLL(varnik::msg::kDone) + " " + varnik::SLL("CfgImported") + "\n" +
                     cIniFile.text());
}

void CFG_EXPORT(const Value& oDlg) {
    const std::string cIniFile_s = varnik::CLIENTPATH("SysCFG.Dat");
    const Value cIniFile_t = Saveas(Value("SysCFG.ini"), Value("ini"), iniFilters(),
                                    Value(varnik::withoutAccessKey(varnik::SLL(varnik::msg::kExport))), Value(true));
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
    varnik::SHOWMESS("*UD*" + varnik::SLL(varnik::msg::kDone) + " " + varnik::SLL("CfgExported") + "\n" +
                     cIniFile_t.text());
}

}  // namespace keystead
