#include "table/reclock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

#include "os/filemode.h"
#include "table/lock_key.h"
#include "table/table.h"

namespace rt::table {

namespace {

std::string modeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// True when the name (followed, as open follows it) no longer leads to the file st describes.
bool replaced(const std::string& name, const struct stat& st) {
    struct stat named {};
    return ::stat(name.c_str(), &named) != 0 || named.st_dev != st.st_dev || named.st_ino != st.st_ino;
}

// Takes (or tries) the write lock on the whole file: granted only while no descriptor holds any
// lock on it.
bool lockWhole(int fd) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

}  // namespace

// The lock file decides who may write, so only accounts that may write the database may lock it:
// it is made with the data files' mode, and one that grants more (made by an older version, or by
// another account) is replaced with a private one, under the write lock on the whole old file so
// that nobody holds a lock on it while it goes. One that some descriptor holds a lock on cannot be
// replaced safely; it is refused until the programs using it have ended.
// Over the complexity bound: left for the clean-up of runtime/table.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
RecordLocks::RecordLocks(const std::string& lockFile, int64_t tableNumber) : base_(lockKey(tableNumber)) {
    if (tableNumber < 1 || tableNumber >= (int64_t(1) << 22)) throw Error("table number out of range for record locks");
    const os::PrivateMode mode = os::privateModeFor(lockFile);
    for (int attempt = 0; attempt < 10; ++attempt) {
        fd_ = os::createPrivateFile(lockFile, O_RDWR, mode);
        if (fd_ >= 0) return;
        if (errno != EEXIST) break;
        fd_ = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
        if (fd_ < 0) {
            if (errno == ENOENT) continue;  // replaced right now: open the new one
            break;
        }
        struct stat st {};
        if (::fstat(fd_, &st) != 0) break;
        if (os::grantsOnly(st, mode)) return;

        // A lock file other accounts could open, and so lock: replace it while nobody holds a lock.
        bool whole = lockWhole(fd_);
        for (int wait = 0; !whole && wait < 3 && !replaced(lockFile, st); ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kLockPauseMs));
            whole = lockWhole(fd_);
        }
        if (!whole && replaced(lockFile, st)) {
            // Another process of the database made it private meanwhile: open that one.
            ::close(fd_);
            fd_ = -1;
            continue;
        }
        if (!whole) {
            ::close(fd_);
            fd_ = -1;
            throw Error("the lock file " + lockFile + " can be opened by other accounts (mode " + modeText(st.st_mode) +
                        ") and is in use, so its locks cannot be trusted: end every program that uses the database, "
                        "then open it again (the lock file is then made private)");
        }
        if (replaced(lockFile, st)) {
            // Another process replaced it first.
            ::close(fd_);
            fd_ = -1;
            continue;
        }
        const std::string fresh = lockFile + ".new-" + std::to_string(::getpid());
        ::unlink(fresh.c_str());
        std::string why;
        const int fd = os::createPrivateFile(fresh, O_RDWR, mode, &why);
        if (fd < 0 || ::rename(fresh.c_str(), lockFile.c_str()) != 0) {
            if (fd >= 0) why = "cannot replace " + lockFile + ": " + std::strerror(errno);
            if (fd >= 0) ::close(fd);
            ::unlink(fresh.c_str());
            ::close(fd_);
            fd_ = -1;
            throw Error("the lock file " + lockFile + " can be opened by other accounts (mode " + modeText(st.st_mode) +
                        ") and cannot be made private: " + why);
        }
        ::close(fd_);  // lets go of the old file with its whole-file lock
        fd_ = fd;
        return;
    }
    const int failure = errno;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    throw Error("cannot open the lock file " + lockFile + ": " + std::strerror(failure));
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
