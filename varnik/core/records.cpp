// Record helpers of the current work area: locking the current record, appending a blank one.
#include <algorithm>
#include <chrono>
#include <thread>

#include "contracts/varnik.h"
#include "table/table.h"

namespace varnik {

bool REC_LOCK(int attempts) {
    rt::table::Table* t = rt::table::areas().find();
    if (!t) return false;
    return t->lockCurrent(attempts);
}

bool ADDREC(int attempts) {
    rt::table::Table* t = rt::table::areas().find();
    if (!t) return false;
    // A busy database is mended by a retry; try as asked. A failure is said (a full disk, a
    // database gone): the caller stops without a message of its own.
    for (int i = 0; i < std::max(1, attempts); ++i) {
        if (t->append()) return true;
        if (i + 1 < std::max(1, attempts))
            std::this_thread::sleep_for(std::chrono::milliseconds(rt::table::kLockPauseMs));
    }
    SHOWWRITEERR(t->name() + ": " + t->lastError());
    return false;
}

}  // namespace varnik
