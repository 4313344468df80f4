#include "table/reclock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "table/table.h"

namespace rt::table {

RecordLocks::RecordLocks(const std::string& lockFile, int64_t tableNumber) : base_(tableNumber << 40) {
    if (tableNumber < 1 || tableNumber >= (int64_t(1) << 22)) throw Error("table number out of range for record locks");
    fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) throw Error("cannot open the lock file " + lockFile + ": " + std::strerror(errno));
}

RecordLocks::~RecordLocks() {
    if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases every lock it holds
}

bool RecordLocks::tryLock(int64_t offset, short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(base_ + offset);
    fl.l_len = 1;
    fl.l_pid = 0;
    return ::fcntl(fd_, F_OFD_SETLK, &fl) == 0;
}

void RecordLocks::release(int64_t offset) {
    struct flock fl {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(base_ + offset);
    fl.l_len = 1;
    fl.l_pid = 0;
    ::fcntl(fd_, F_OFD_SETLK, &fl);
}

namespace {
bool withAttempts(int attempts, const std::function<bool()>& attempt) {
    if (attempts < 1) attempts = 1;
    for (int i = 0; i < attempts; ++i) {
        if (attempt()) return true;
        if (i + 1 < attempts) std::this_thread::sleep_for(std::chrono::milliseconds(kLockPauseMs));
    }
    return false;
}
}  // namespace

bool RecordLocks::open(bool exclusive, int attempts) {
    return withAttempts(attempts, [&] { return tryLock(0, exclusive ? F_WRLCK : F_RDLCK); });
}

bool RecordLocks::lock(int64_t recno, int attempts) {
    if (recno < 1) return false;
    if (held_.count(recno)) return true;
    if (!withAttempts(attempts, [&] { return tryLock(recno, F_WRLCK); })) return false;
    held_.insert(recno);
    return true;
}

void RecordLocks::unlock(int64_t recno) {
    if (held_.erase(recno)) release(recno);
}

void RecordLocks::unlockAll() {
    for (int64_t r : held_) release(r);
    held_.clear();
}

}  // namespace rt::table
