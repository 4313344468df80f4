// The launcher's test data, without widgets: records appended to the system tables of a database,
// and the small menu (with rights and access levels) that the tree, launch and rules tests share.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "menu_records.h"
#include "table/table.h"
#include "value/value.h"

namespace orbtest {

using MenuEntry = testutil::MenuRecord;

// Appends a record with these field values to a table of the engine's database.
inline void appendRecord(rt::table::Engine& engine, const std::string& table,
                         const std::vector<std::pair<std::string, rt::Value>>& values) {
    auto t = engine.open(table, false, 1);
    ASSERT_TRUE(t->append());
    for (const auto& [f, v] : values) t->put(f, v);
    t->unlock();
}

inline void addMenuRecord(rt::table::Engine& engine, const MenuEntry& e) {
    appendRecord(engine, "SYSMENU", testutil::menuFields(e));
}

inline void addRightRecord(rt::table::Engine& engine, const std::string& user, const std::string& program, int access) {
    appendRecord(engine, "SECUREM",
                 {{"USERID", rt::Value(user)}, {"PROGRAM", rt::Value(program)}, {"ACCESS", rt::Value(access)}});
}

inline void addLevelRecord(rt::table::Engine& engine, const std::string& program, int access) {
    appendRecord(engine, "PRGCTLM", {{"PROGRAM", rt::Value(program)}, {"ACCESS", rt::Value(access)}});
}

// The menu the tree, launch and rules tests share: TESTER holds M1 and M6 at level 2 and "low" at
// level 9; PHIGH asks for 5, PLVL for 1, P2 for 2; the extension module PEXT.dll exists in the
// client directory `clientDir`.
inline void addStandardMenuData(rt::table::Engine& engine, const std::filesystem::path& clientDir) {
    const std::vector<MenuEntry> menu = {
        {"0_", "100", true, false, "M1", "", "", "Folder 1", "Ordner 1", "文件夹1"},
        {"100", "10", false, false, "M1", "PROG.EXE", "P10", "Ten", "Zehn", "十"},
        {"100", "9", false, false, "M1", "PROG.EXE", "P9", "Nine", "Neun", "九"},
        {"100", "2", false, false, "M1", "PROG.EXE", "P2", "  Two  ", "Zwei", "二"},
        {"100", "110", true, false, "", "", "", "Nested", "Verschachtelt", "嵌套"},
        {"110", "111", false, false, "M1", "PROG.EXE", "PHIGH", "High", "Hoch", "高"},
        {"100", "120", false, false, "M1", "PROG.EXE", "PEXT", "Ext", "Erw", "扩展"},
        {"100", "130", false, true, "M1", "PROG.EXE", "P2", "Withdrawn", "Gesperrt", "停用"},
        {"100", "140", false, false, "M1", "", "PEMPTY", "Empty", "Leer", "空"},
        {"0_", "200", true, true, "M1", "", "", "Gone", "Weg", "去"},
        {"200", "201", false, false, "M1", "PROG.EXE", "P2", "Under gone", "Darunter", "下"},
        {"0_", "300", true, false, "M3", "", "", "No rights", "Keine Rechte", "无权"},
        {"300", "301", false, false, "M3", "PROG.EXE", "P2", "Hidden", "Versteckt", "隐"},
        {"0_", "400", true, false, "low", "", "", "Lower", "Klein", "小"},
        {"0_", "500", false, false, "", "PROG.EXE", "P0", "Top program", "Oberstes Programm", "顶层"},
        {"0_", "510", false, false, "", "PROG.EXE", "PLVL", "Top restricted", "Oben gesperrt", "限"},
        {"0_", "600", true, false, "M6", "", "", "Cycle", "Kreis", "环"},
        {"600", "600", true, false, "", "", "", "Loop", "Schleife", "循环"},
        {"600", "610", true, false, "", "", "", "A", "A", "甲"},
        {"610", "600", true, false, "", "", "", "B", "B", "乙"},
    };
    for (const MenuEntry& e : menu) addMenuRecord(engine, e);
    addRightRecord(engine, "TESTER", "M1", 2);
    addRightRecord(engine, "TESTER", "M6", 2);
    addRightRecord(engine, "TESTER", "low", 9);
    addLevelRecord(engine, "PHIGH", 5);
    addLevelRecord(engine, "PLVL", 1);
    addLevelRecord(engine, "P2", 2);
    std::ofstream(clientDir / "PEXT.dll") << "x";
}

}  // namespace orbtest
