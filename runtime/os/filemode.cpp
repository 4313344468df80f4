// The permissions of data files (filemode.h).
#include "os/filemode.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace rt::os {

namespace {

std::string folderOf(std::string_view path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

// The permission bits mode allows a file with st's group.
mode_t allowedBits(const struct stat& st, const PrivateMode& mode) {
    mode_t allowed = mode.mode & 0777;
    if (!mode.shared() || st.st_gid != mode.group) allowed &= ~mode_t(070);
    return allowed;
}

}  // namespace

PrivateMode privateModeIn(std::string_view folder) {
    const std::string name = folder.empty() ? std::string(".") : std::string(folder);
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kOwnerOnly;
    if ((st.st_mode & S_ISGID) == 0 || (st.st_mode & S_IWOTH) != 0) return kOwnerOnly;
    return PrivateMode{0660, st.st_gid};
}

PrivateMode privateModeFor(std::string_view path) { return privateModeIn(folderOf(path)); }

int createPrivateFile(std::string_view path, int accessFlags, const PrivateMode& mode, std::string* error) {
    const std::string name(path);
    // Made owner-only first: no other account can open it before its group and mode are set. A
    // file made in a shared folder has the folder's group already (set-group-id); when it cannot
    // be given that group, it stays owner-only.
    const int fd = ::open(name.c_str(), accessFlags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int failure = errno;
        if (error) *error = "cannot create " + name + ": " + std::strerror(failure);
        errno = failure;
        return -1;
    }
    const bool group = mode.shared() && ::fchown(fd, static_cast<uid_t>(-1), mode.group) == 0;
    if (::fchmod(fd, group ? mode.mode & 0777 : kOwnerOnly.mode) != 0) {
        const int failure = errno;
        ::close(fd);
        ::unlink(name.c_str());
        if (error) *error = "cannot create " + name + ": " + std::strerror(failure);
        errno = failure;
        return -1;
    }
    return fd;
}

bool grantsOnly(const struct stat& st, const PrivateMode& mode) {
    if ((st.st_mode & 0777 & ~allowedBits(st, mode)) != 0) return false;
    return st.st_uid == ::geteuid() || st.st_uid == 0 || (mode.shared() && st.st_gid == mode.group);
}

bool restrictFile(std::string_view path, const PrivateMode& mode) {
    const std::string name(path);
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) return errno == ENOENT;
    const mode_t keep = st.st_mode & 07777 & ~(0777 & ~allowedBits(st, mode));
    if (keep == (st.st_mode & 07777)) return true;
    if (st.st_uid != ::geteuid() && ::geteuid() != 0) return false;
    return ::chmod(name.c_str(), keep) == 0;
}

}  // namespace rt::os
