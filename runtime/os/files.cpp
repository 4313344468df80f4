// Files: existence, reading a whole file, directory listing, atomic replacement and copy.
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>

#include "os/filemode.h"
#include "os/internal.h"
#include "os/os.h"

namespace rt::os {

namespace {

using detail::errnoText;
using detail::Fd;
using detail::retryInterrupted;
using detail::setError;
using detail::writeAll;

std::string randomSuffix() {
    unsigned char bytes[6];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        const auto seed =
            static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&bytes)) ^ static_cast<unsigned long>(getpid());
        for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>((seed >> (i * 5)) ^ (i * 37));
    }
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned char b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// Temporary files of atomic replacements are named "." + the target's name + ".tmp" + 12 hex
// digits. While its writer lives, such a file carries an open-file-description write lock (taken
// right after it is made, held until it is renamed into place). A writer killed part way leaves
// its file behind with the lock gone.
constexpr const char* kTempInfix = ".tmp";
constexpr size_t kTempSuffixSize = 12;
// A temporary file younger than this is never taken for a dead writer's: its writer may not have
// taken its lock yet.
constexpr int kStaleTempSeconds = 5;

bool lockTemp(int fd, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

bool isTempName(const std::string& name, const std::string& base) {
    const std::string prefix = "." + base + kTempInfix;
    if (name.size() != prefix.size() + kTempSuffixSize || name.compare(0, prefix.size(), prefix) != 0) return false;
    return std::all_of(name.begin() + static_cast<long>(prefix.size()), name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Removes the temporary files of base in folder that dead writers left: regular files at least
// kStaleTempSeconds old whose lock is free. A live writer's file is locked and stays.
void removeStaleTemps(const std::string& folder, const std::string& base, const std::string& own) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    const time_t now = ::time(nullptr);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (!isTempName(name, base)) continue;
        const std::string path = folder + "/" + name;
        if (path == own) continue;
        const Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd) continue;
        struct stat st {};
        if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && now - st.st_mtime >= kStaleTempSeconds &&
            lockTemp(fd.get(), F_RDLCK)) {
            // Still the same file under that name (not replaced since it was opened): remove it.
            struct stat named {};
            if (::lstat(path.c_str(), &named) == 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino)
                ::unlink(path.c_str());
        }
    }
    ::closedir(dir);
}

// The file writeAtomically() replaces: its path (the link followed or not), whether it exists and
// its status then, and the folder and name the new file is made beside it with.
struct WriteTarget {
    std::string path, folder, base;
    struct stat st {};
    bool exists = false;
};

// Where target leads (see writeAtomically); false (and error) when it is a directory.
bool resolveTarget(const std::string& target, bool followLink, WriteTarget& t, std::string* error) {
    t.path = target;
    const bool isLink = ::lstat(t.path.c_str(), &t.st) == 0 && S_ISLNK(t.st.st_mode);
    if (isLink && followLink) {
        if (char* real = ::realpath(t.path.c_str(), nullptr)) {
            t.path = real;
            std::free(real);
        }
    }
    t.exists = followLink ? ::stat(t.path.c_str(), &t.st) == 0 : !isLink && ::lstat(t.path.c_str(), &t.st) == 0;
    if (t.exists && S_ISDIR(t.st.st_mode)) {
        setError(error, "cannot write " + target + ": it is a directory");
        return false;
    }
    const size_t slash = t.path.rfind('/');
    t.folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : t.path.substr(0, slash));
    t.base = slash == std::string::npos ? t.path : t.path.substr(slash + 1);
    return true;
}

// Creates the new file beside the target under a name no other file has (its path in temp): not
// open (errno says why) when that fails.
Fd createTemp(const WriteTarget& t, mode_t newMode, const PrivateMode* privateMode, std::string& temp) {
    Fd fd;
    for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
        temp = t.folder + "/." + t.base + kTempInfix + randomSuffix();
        fd.reset(privateMode
                     ? createPrivateFile(temp, O_WRONLY, *privateMode)
                     : ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, t.exists ? 0600 : newMode));
        if (!fd && errno != EEXIST) break;
    }
    return fd;
}

// Writes a new file beside target through fill, then renames it over target. newMode is the
// permission of a target that does not exist yet (the umask applies); an existing target keeps its
// own permissions and, where allowed, its owner. With followLink, a symbolic link as target is
// followed and the file it points at is replaced; without, the link itself is replaced (the new
// file then gets newMode) and what it points at stays untouched. With a private mode, the new file
// has that mode (and its group) whatever the target had.
bool writeAtomically(const std::string& target, mode_t newMode, const std::function<bool(int, std::string*)>& fill,
                     std::string* error, bool followLink = true, const PrivateMode* privateMode = nullptr) {
    if (target.empty()) {
        setError(error, "no file name given");
        return false;
    }
    WriteTarget t;
    if (!resolveTarget(target, followLink, t, error)) return false;
    const std::string& path = t.path;
    const std::string& folder = t.folder;
    const struct stat& st = t.st;
    const bool exists = t.exists;

    std::string temp;
    Fd fd = createTemp(t, newMode, privateMode, temp);
    if (!fd) {
        setError(error, "cannot write " + target + ": " + errnoText(errno));
        return false;
    }
    // The lock marks the file as a live writer's until it is renamed into place. It lives on the
    // open file description, so a duplicate of the descriptor keeps it past the checked close.
    Fd guard(lockTemp(fd.get(), F_WRLCK) ? ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0) : -1);
    // A failure leaves the target as it was: the new file goes, then its lock.
    auto fail = [&](const std::string& what, const std::string& why) {
        fd.reset();
        ::unlink(temp.c_str());
        guard.reset();
        setError(error, what + " " + target + ": " + why);
        return false;
    };
    removeStaleTemps(folder, t.base, temp);
    if (exists && !privateMode) {
        if (::fchown(fd.get(), st.st_uid, st.st_gid) != 0) {
            // Not allowed for other users' files: the new file stays ours.
        }
        if (::fchmod(fd.get(), st.st_mode & 07777) != 0) return fail("cannot write", errnoText(errno));
    }
    std::string fillError;
    if (!fill(fd.get(), &fillError)) return fail("cannot write", fillError.empty() ? errnoText(errno) : fillError);
    if (::fsync(fd.get()) != 0) return fail("cannot write", errnoText(errno));
    if (fd.close() != 0) return fail("cannot write", errnoText(errno));
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail("cannot replace", errnoText(errno));
    guard.reset();
    // Make the rename itself durable.
    const Fd dirFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd) ::fsync(dirFd.get());
    return true;
}

bool hasWildcard(const QString& name) {
    return name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?')) || name.contains(QLatin1Char('['));
}

}  // namespace

bool fileExists(std::string_view path) {
    struct stat st {};
    return !path.empty() && ::stat(std::string(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> readFile(std::string_view path, std::string* error, bool* missing) {
    const std::string name(path);
    if (missing) *missing = false;
    const Fd fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        const int e = errno;
        if (missing) *missing = e == ENOENT;
        setError(error, "cannot read " + name + ": " + errnoText(e));
        return std::nullopt;
    }
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = detail::readSome(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            setError(error, "cannot read " + name + ": " + errnoText(errno));
            return std::nullopt;
        }
        if (n == 0) break;
        content.append(buffer, static_cast<size_t>(n));
    }
    return content;
}

namespace {

// The folder a listing of the path pattern `full` reads and the name filter there: a pattern's
// own, every name for a folder or a pattern without a name, or a file's name taken literally.
// False when the pattern names nothing that exists.
bool folderAndFilter(const QString& full, QString& folder, QString& filter) {
    const qsizetype slash = full.lastIndexOf(QLatin1Char('/'));
    folder = slash < 0 ? QStringLiteral(".") : (slash == 0 ? QStringLiteral("/") : full.left(slash));
    const QString name = slash < 0 ? full : full.mid(slash + 1);
    if (name.isEmpty()) {
        filter = QStringLiteral("*");
    } else if (hasWildcard(name)) {
        filter = name == QLatin1String("*.*") ? QStringLiteral("*") : name;
    } else {
        const QFileInfo info(full);
        if (info.isDir()) {
            folder = full;
            filter = QStringLiteral("*");
        } else if (info.exists()) {
            // The file alone: its name taken literally.
            filter = QString(name).replace(QLatin1Char('['), QLatin1String("[[]"));
        } else {
            return false;
        }
    }
    return true;
}

DirEntry entryOf(const QFileInfo& info) {
    DirEntry e;
    e.name = QFile::encodeName(info.fileName()).toStdString();
    const bool isDir = info.isDir();
    e.size = isDir ? 0 : info.size();
    const QDateTime modified = info.lastModified().toLocalTime();
    const QDate day = modified.date();
    if (day.isValid()) e.date = rt::Date::fromYmd(day.year(), day.month(), day.day());
    e.time = modified.time().toString(QStringLiteral("HH:mm:ss")).toStdString();
    if (isDir) e.attributes += 'D';
    if (!e.name.empty() && e.name[0] == '.') e.attributes += 'H';
    return e;
}

}  // namespace

std::vector<DirEntry> directoryList(std::string_view pathPattern, std::string_view include) {
    const bool wantDirs = include.find_first_of("Dd") != std::string_view::npos;
    const bool wantHidden = include.find_first_of("Hh") != std::string_view::npos;

    const QString full = QFile::decodeName(QByteArray(pathPattern.data(), static_cast<qsizetype>(pathPattern.size())));
    QString folder, filter;
    if (!folderAndFilter(full, folder, filter)) return {};

    QDir dir(folder);
    if (!dir.exists()) return {};
    QDir::Filters filters = QDir::Files | QDir::NoDotAndDotDot;
    if (wantDirs) filters |= QDir::Dirs;
    if (wantHidden) filters |= QDir::Hidden;
    dir.setFilter(filters);
    dir.setNameFilters({filter});
    dir.setSorting(QDir::Unsorted);

    std::vector<DirEntry> entries;
    for (const QFileInfo& info : dir.entryInfoList())
        if (wantDirs || !info.isDir()) entries.push_back(entryOf(info));
    std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return entries;
}

bool replaceFile(std::string_view path, std::string_view content, std::string* error) {
    return writeAtomically(
        std::string(path), 0666, [content](int fd, std::string*) { return writeAll(fd, content); }, error);
}

namespace {

// Copies the bytes of the file open as from (from its start, whatever its offset) to out,
// reporting progress against total; false with why set when from cannot be read (named as what).
bool copyBytes(int from, int out, std::uint64_t total, const CopyProgress& progress, const std::string& what,
               std::string* why) {
    char buffer[65536];
    std::uint64_t copied = 0;
    for (;;) {
        const ssize_t n =
            retryInterrupted([&] { return ::pread(from, buffer, sizeof buffer, static_cast<off_t>(copied)); });
        if (n == 0) return true;
        if (n < 0) {
            *why = "cannot read " + what + ": " + errnoText(errno);
            return false;
        }
        if (!writeAll(out, std::string_view(buffer, static_cast<size_t>(n)))) return false;
        copied += static_cast<std::uint64_t>(n);
        if (progress) progress(copied, total);
    }
}

}  // namespace

bool copyOpenFile(int from, std::string_view to, std::string* error, const CopyProgress& progress) {
    struct stat st {};
    if (from < 0 || ::fstat(from, &st) != 0 || !S_ISREG(st.st_mode)) {
        setError(error, "cannot copy to " + std::string(to) + ": the source is not a regular file");
        return false;
    }
    return writeAtomically(
        std::string(to), st.st_mode & 0777,
        [from, &progress, &st](int out, std::string* why) {
            if (!copyBytes(from, out, static_cast<std::uint64_t>(st.st_size), progress, "the source", why))
                return false;
            // The copy carries the source's modification time.
            const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
            return ::futimens(out, times) == 0;
        },
        error, false);
}

bool replacePrivateFile(std::string_view path, std::string_view content, std::string* error) {
    const std::string target(path);
    const PrivateMode mode = privateModeFor(target);
    return writeAtomically(
        target, 0600, [content](int fd, std::string*) { return writeAll(fd, content); }, error, true, &mode);
}

bool copyFile(std::string_view from, std::string_view to, std::string* error, const CopyProgress& progress) {
    const std::string source(from);
    if (source.empty()) {
        setError(error, "no source file given");
        return false;
    }
    const Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) {
        setError(error, "cannot open " + source + ": " + errnoText(errno));
        return false;
    }
    struct stat st {};
    if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        setError(error, "cannot copy " + source + ": not a regular file");
        return false;
    }
    return writeAtomically(
        std::string(to), st.st_mode & 0777,
        [in = in.get(), &source, &progress, total = static_cast<std::uint64_t>(st.st_size)](int out, std::string* why) {
            return copyBytes(in, out, total, progress, source, why);
        },
        error);
}

}  // namespace rt::os
