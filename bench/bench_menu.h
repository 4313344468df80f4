// The generated menus of the benchmarks: about n entries as sites have them, top-level folders,
// each with 10 sub-folders of 9 programs (module ORDERS.EXE), and a right of the user BENCH at
// level 5 for each top-level folder.
#pragma once

#include <functional>
#include <string>

#include "menu_records.h"
#include "table/table.h"

namespace bench {

// Where an entry stands in the generated menu: its KEY, whether it is a folder, the number of its
// top-level folder and of its sub-folder there (-1 for a top-level folder itself).
struct MenuPlace {
    int key = 0;
    bool node = false;
    int top = 0;
    int sub = -1;
};

// Fills SYSMENU and SECUREM with the menu; `texts` puts what a benchmark wants of an entry (its
// captions, PARASTR) into the record, which holds the rest already. The number of entries made.
inline int fillMenu(rt::table::Engine& engine, int n,
                    const std::function<void(testutil::MenuRecord& record, const MenuPlace& place)>& texts) {
    using rt::Value;
    auto menu = engine.open("SYSMENU", false, 1);
    auto rights = engine.open("SECUREM", false, 1);
    int made = 0, key = 1;
    auto add = [&](const std::string& parent, const MenuPlace& place, const std::string& code) {
        testutil::MenuRecord record{
            parent, std::to_string(place.key), place.node, false, code, place.node ? "" : "ORDERS.EXE", "", "", "", ""};
        texts(record, place);
        testutil::appendMenuRecord(*menu, record);
        ++made;
    };
    // add() counts the records it makes; folders follow one another until there are n.
    int top = 0;
    while (made < n) {
        const std::string code = "F" + std::to_string(top);
        const int topKey = key++;
        add("0_", {topKey, true, top, -1}, code);
        rights->append();
        rights->put("USERID", Value("BENCH"));
        rights->put("PROGRAM", Value(code));
        rights->put("ACCESS", Value(5));
        rights->unlock();
        for (int sub = 0; sub < 10 && made < n; ++sub) {
            const int subKey = key++;
            add(std::to_string(topKey), {subKey, true, top, sub}, "");
            for (int p = 0; p < 9 && made < n; ++p) add(std::to_string(subKey), {key++, false, top, sub}, code);
        }
        ++top;
    }
    return made;
}

}  // namespace bench
