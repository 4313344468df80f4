// Where the locks of a table lie: table number t owns the keys (the embedded engine: the bytes of
// the lock file) from t << 40; the key of the table itself is the open lock, the key t << 40
// plus a record number that record's lock.
#pragma once

#include <cstdint>

namespace rt::table {

inline constexpr int kLockKeyShift = 40;
inline constexpr int64_t kLockRecnoMask = (int64_t(1) << kLockKeyShift) - 1;

// The lock key of a record of a table; of the table's open lock when recno is 0.
constexpr int64_t lockKey(int64_t tableId, int64_t recno = 0) { return (tableId << kLockKeyShift) + recno; }
// The table number and the record number of a lock key.
constexpr int64_t lockKeyTable(int64_t key) { return key >> kLockKeyShift; }
constexpr int64_t lockKeyRecno(int64_t key) { return key & kLockRecnoMask; }

}  // namespace rt::table
