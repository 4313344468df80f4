// A second client for the lock and concurrency tests: a real process on the same database.
// DB is a database file (embedded engine) or "pg:NAME", a database of the cluster named in the
// environment (ORB_PG_HOST ...; the password never travels on a command line).
//   table_worker lock DB TABLE RECNO        lock the record, say "locked" (or "busy"), then hold
//                                           it until standard input closes or it is killed
//   table_worker append DB TABLE N TAG [R]  append N records (TAG, 1..N), each locked, written,
//                                           unlocked; with R, remove each record whose SEQ is a
//                                           multiple of R again (lock, delete mark, unlock)
//   table_worker churn DB TABLE             on a table of keys "B0000", "B0002" ... "B0598"
//                                           (index T1 on K): delete the keys of i % 10 == 1, say
//                                           "phase1", then append the odd keys one by one and
//                                           delete those of i % 10 == 2 or 3 between them; "done"
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "engine_target.h"
#include "table/table.h"

using namespace rt::table;

namespace {

std::string key(int n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "B%04d", n);
    return buf;
}

// Finds the record of a key and marks it deleted.
void removeKey(Table& t, const std::string& k) {
    if (!t.seek(rt::Value(k))) throw rt::Error("key " + k + " not found");
    if (!t.lock(t.recno(), 20)) throw rt::Error("record of " + k + " stays locked");
    t.markDeleted();
    t.unlock();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: table_worker lock|append|churn DB TABLE ...\n";
        return 2;
    }
    const std::string cmd = argv[1];
    std::string error;
    Engine* engine = testutil::connectTo(argv[2], error);
    if (!engine) {
        std::cerr << error << "\n";
        return 1;
    }
    if (!areas().use(*engine, argv[3], "", false, 5)) {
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
        if (cmd == "append" && (argc == 6 || argc == 7)) {
            const int n = std::stoi(argv[4]);
            const int removeEvery = argc == 7 ? std::stoi(argv[6]) : 0;
            for (int i = 1; i <= n; ++i) {
                if (!t.append()) {
                    std::cerr << t.lastError() << "\n";
                    return 1;
                }
                const int64_t recno = t.recno();
                t.put("TAG", rt::Value(argv[5]));
                t.put("SEQ", rt::Value(i));
                t.commit();
                t.unlock();
                if (removeEvery > 0 && i % removeEvery == 0) {
                    t.goTo(recno);
                    if (!t.lock(recno, 20)) {
                        std::cerr << "record " << recno << " stays locked\n";
                        return 1;
                    }
                    t.markDeleted();
                    t.commit();
                    t.unlock();
                }
            }
            std::cout << "done" << std::endl;
            return 0;
        }
        if (cmd == "churn" && argc == 4) {
            t.setIndexes({"T1"});
            for (int i = 0; i < 300; ++i)
                if (i % 10 == 1) removeKey(t, key(2 * i));
            std::cout << "phase1" << std::endl;
            for (int i = 0; i < 300; ++i) {
                if (!t.append()) {
                    std::cerr << t.lastError() << "\n";
                    return 1;
                }
                t.put("K", rt::Value(key(2 * i + 1)));
                t.unlock();
                if (i % 10 == 2 || i % 10 == 3) removeKey(t, key(2 * i));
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
