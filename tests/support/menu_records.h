// Records of the launcher's menu table SYSMENU as the tests and the benchmarks write them: one
// entry's fields in one place, so that a field added to the table is added once.
// Header only; needs the runtime (orbrt), which orb_testsupport brings.
#pragma once

#include <string>

#include "table/table.h"
#include "value/value.h"

namespace testutil {

// One menu entry: the folder it is in (PARENT, "0_" the top level) and its KEY there, whether it
// is a folder (ISNODE) or withdrawn (ISSTOP), the code its rights name (MAIN_CODE), the command
// (CMDSTR) and its parameter (PARASTR), and the captions in languages 0, 1 and 2.
struct MenuRecord {
    std::string parent, key;
    bool node = false, stop = false;
    std::string mainCode, command, code, en, de, zh;
};

// Every field of the entry, as Table::addRecord and the tests' record writers take them.
inline rt::table::Table::FieldValues menuFields(const MenuRecord& r) {
    using rt::Value;
    return {{"PARENT", Value(r.parent)},      {"KEY", Value(r.key)},
            {"ISNODE", Value(r.node)},        {"ISSTOP", Value(r.stop)},
            {"MAIN_CODE", Value(r.mainCode)}, {"CMDSTR", Value(r.command)},
            {"PARASTR", Value(r.code)},       {"LANG0", Value(r.en)},
            {"LANG1", Value(r.de)},           {"LANG2", Value(r.zh)}};
}

// Appends the entry to `menu` (SYSMENU opened by the caller) and stores it: false, nothing
// written, when the record could not be appended (menu.lastError() says why).
inline bool appendMenuRecord(rt::table::Table& menu, const MenuRecord& r) {
    if (!menu.append()) return false;
    for (const auto& [field, value] : menuFields(r)) menu.put(field, value);
    menu.unlock();
    return true;
}

}  // namespace testutil
