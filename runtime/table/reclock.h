// Record locks between processes: open-file-description byte-range locks on a lock file beside
// the database. Each open table has its own descriptor, so two work areas conflict like two
// processes do, and every lock vanishes when its descriptor is closed or its process dies.
//
// Layout of the lock file: table number t owns the bytes from t << 40; the byte at offset 0 of
// that range is the open lock (shared opens hold it for reading, an exclusive open for writing),
// the byte at offset recno is the lock of record recno.
#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace rt::table {

class RecordLocks {
public:
    // Opens the lock file (created when missing); throws rt::Error when it cannot.
    RecordLocks(const std::string& lockFile, int64_t tableNumber);
    ~RecordLocks();
    RecordLocks(const RecordLocks&) = delete;
    RecordLocks& operator=(const RecordLocks&) = delete;

    // Takes the open lock; attempts tries with kLockPauseMs between them.
    bool open(bool exclusive, int attempts);
    bool lock(int64_t recno, int attempts);
    void unlock(int64_t recno);
    void unlockAll();
    bool holds(int64_t recno) const { return held_.count(recno) != 0; }
    const std::set<int64_t>& held() const { return held_; }

private:
    bool tryLock(int64_t offset, short type);
    void release(int64_t offset);
    int fd_ = -1;
    int64_t base_ = 0;
    std::set<int64_t> held_;
};

}  // namespace rt::table
