// A second client for the lock and concurrency tests: a real process on the same database.
//   table_worker lock DB TABLE RECNO     lock the record, say "locked" (or "busy"), then hold it
//                                        until standard input closes or the process is killed
//   table_worker append DB TABLE N TAG   append N records (TAG, 1..N), each locked, written, unlocked
#include <cstdio>
#include <iostream>
#include <string>

#include "table/sqlite/sqlite_engine.h"
#include "table/table.h"

using namespace rt::table;

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: table_worker lock|append DB TABLE ...\n";
        return 2;
    }
    const std::string cmd = argv[1];
    std::string error;
    if (!sqlite::connect(argv[2], false, &error)) {
        std::cerr << error << "\n";
        return 1;
    }
    Engine& engine = sqlite::registerEngine();
    if (!areas().use(engine, argv[3], "", false, 5)) {
        std::cerr << areas().lastError() << "\n";
        return 1;
    }
    Table& t = areas().table();
    try {
        if (cmd == "lock" && argc == 5) {
            const bool ok = t.lock(std::stoll(argv[4]), 1);
            std::cout << (ok ? "locked" : "busy") << std::endl;
            std::string line;
            while (std::getline(std::cin, line)) {
            }
            return 0;
        }
        if (cmd == "append" && argc == 6) {
            const int n = std::stoi(argv[4]);
            for (int i = 1; i <= n; ++i) {
                if (!t.append()) {
                    std::cerr << t.lastError() << "\n";
                    return 1;
                }
                t.put("TAG", rt::Value(argv[5]));
                t.put("SEQ", rt::Value(i));
                t.commit();
                t.unlock();
            }
            std::cout << "done" << std::endl;
            return 0;
        }
    } catch (const rt::Error& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    std::cerr << "unknown command\n";
    return 2;
}
