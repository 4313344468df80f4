// The choice of the files a system upgrade copies: newer or missing files of the upgrade folder,
// never the client's configuration, site key or database (see upgrade.h).
#include "upgrade.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include "client.h"
#include "contracts/varnik.h"
#include "crypto.h"
#include "table/sqlite/sqlite_engine.h"

namespace varnik {

namespace fs = std::filesystem;

bool sameFile(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::equivalent(a, b, ec) && !ec) return true;
    auto canonical = [](const fs::path& p) {
        std::error_code e;
        fs::path c = fs::weakly_canonical(fs::absolute(p, e), e);
        if (e) c = fs::absolute(p, e).lexically_normal();
        // A trailing separator names the same folder.
        return c.has_filename() ? c : c.parent_path();
    };
    return canonical(a) == canonical(b);
}

// The files an upgrade never replaces: the client's configuration and site key (and the new one
// of a change of site key), and the database with its write-ahead log, shared-memory index,
// rollback journal and lock file.
std::vector<fs::path> protectedFiles() {
    std::vector<fs::path> files = {clientConfigFile(), siteKeyFile(), clientDir() / kSiteKeyFileName,
                                   pendingSiteKeyFile(),
                                   clientDir() / (std::string(kSiteKeyFileName) + kPendingKeySuffix)};
    const std::string database = rt::table::sqlite::databasePath();
    if (!database.empty())
        for (const char* suffix : {"", "-wal", "-shm", "-journal", ".lck"}) files.emplace_back(database + suffix);
    return files;
}

namespace {

// Whether a name of the client directory is never replaced. Its target is compared with the
// protected files as a file (so no spelling of the client directory or the database path, and no
// link, lets one through); names that begin with the configuration's name, or with the database's
// when the database is kept in the client directory, are kept too (its journals, left-over copies).
bool protectedName(const std::string& name, const fs::path& target) {
    const std::string config = kConfigFileName;
    if (name.compare(0, config.size(), config) == 0 || name == kSiteKeyFileName) return true;
    for (const fs::path& file : protectedFiles())
        if (sameFile(target, file)) return true;
    std::error_code ec;
    const std::string databaseText = rt::table::sqlite::databasePath();
    const fs::path database = databaseText.empty() ? fs::path() : fs::absolute(databaseText, ec);
    if (!database.empty() && sameFile(database.parent_path(), clientDir())) {
        const std::string base = database.filename().string();
        if (name.compare(0, base.size(), base) == 0) return true;
    }
    return false;
}

// Whether an entry belongs to an account the upgrade trusts: root or the one it runs as.
bool trustedOwner(const struct stat& st) { return st.st_uid == 0 || st.st_uid == ::geteuid(); }

// Whether accounts other than the owner may change an entry: writable by its group or by others.
bool othersMayWrite(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// A descriptor closed when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// The reason of a failed open: a link where none may be, or anything else.
const char* openFailure(int error) { return error == ELOOP || error == ENOTDIR ? "UpgUnsafeLink" : "UpgUnsafeOpen"; }

// Opens the upgrade folder for reading, walking its real path from the root one folder at a time
// without following a link, and checks each folder on its open descriptor (see upgradeRefusals).
// Adds what is wrong to refusals; *trusted says whether nothing was. The descriptor of the folder,
// or -1 when it cannot be reached.
int openUpgradeFolder(const std::string& upgradeDir, std::vector<UpgradeRefusal>& refusals, bool* trusted) {
    *trusted = false;
    char* real = ::realpath(upgradeDir.c_str(), nullptr);
    if (!real) {
        refusals.push_back({upgradeDir, "UpgUnsafeOpen"});
        return -1;
    }
    const std::string path = real;
    std::free(real);
    bool clean = true;
    std::string at = "/";
    size_t next = 1;  // where the name of the folder below begins
    // Folders above are opened only to be looked at and passed through; the last to be read.
    auto flags = [&](bool last) { return (last ? O_RDONLY : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC; };
    Descriptor fd(::open("/", flags(path == "/")));
    if (fd.get() < 0) {
        refusals.push_back({at, "UpgUnsafeOpen"});
        return -1;
    }
    for (;;) {
        const bool last = next >= path.size();
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) {
            refusals.push_back({at, "UpgUnsafeOpen"});
            return -1;
        }
        if (!trustedOwner(st)) {
            refusals.push_back({at, "UpgUnsafeOwner"});
            clean = false;
        } else if (othersMayWrite(st) && (last || (st.st_mode & S_ISVTX) == 0)) {
            // A sticky folder above lets others add entries, but not rename or remove ours.
            refusals.push_back({at, "UpgUnsafeWrite"});
            clean = false;
        }
        if (last) break;
        size_t end = path.find('/', next);
        if (end == std::string::npos) end = path.size();
        const std::string name = path.substr(next, end - next);
        at = path.substr(0, end);
        next = end + 1;
        const int child = ::openat(fd.get(), name.c_str(), flags(next >= path.size()));
        if (child < 0) {
            refusals.push_back({at, openFailure(errno)});
            return -1;
        }
        fd.reset(child);
    }
    *trusted = clean;
    return fd.release();
}

}  // namespace

std::vector<std::string> upgradeCandidates(const std::string& upgradeDir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(upgradeDir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fileEc;
        // Folders, links and the like are not copied.
        if (it->symlink_status(fileEc).type() != fs::file_type::regular) continue;
        const std::string name = it->path().filename().string();
        fs::path target;
        try {
            target = clientPath(name);
        } catch (const rt::Error&) {
            continue;
        }
        if (protectedName(name, target)) continue;
        std::error_code targetEc;
        const auto targetTime = fs::last_write_time(target, targetEc);
        if (targetEc || fs::last_write_time(it->path(), fileEc) > targetTime) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<UpgradeRefusal> upgradeRefusals(const std::string& upgradeDir) {
    std::vector<UpgradeRefusal> refusals;
    bool trusted = false;
    const Descriptor folder(openUpgradeFolder(upgradeDir, refusals, &trusted));
    if (folder.get() < 0) return refusals;
    // The files are named under the folder as configured; those of a folder that is refused too,
    // so that the administrator sees everything that was planted.
    Descriptor listing(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0));
    DIR* dir = listing.get() < 0 ? nullptr : ::fdopendir(listing.get());
    if (!dir) {
        refusals.push_back({upgradeDir, "UpgUnsafeOpen"});
        return refusals;
    }
    listing.release();  // closedir closes it
    std::vector<UpgradeRefusal> files;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = (fs::path(upgradeDir) / name).string();
        struct stat st {};
        if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            files.push_back({path, "UpgUnsafeOpen"});
        } else if (S_ISLNK(st.st_mode)) {
            files.push_back({path, "UpgUnsafeLink"});
        } else if (S_ISREG(st.st_mode)) {
            if (!trustedOwner(st))
                files.push_back({path, "UpgUnsafeOwner"});
            else if (othersMayWrite(st))
                files.push_back({path, "UpgUnsafeWrite"});
        }
    }
    ::closedir(dir);
    std::sort(files.begin(), files.end(),
              [](const UpgradeRefusal& a, const UpgradeRefusal& b) { return a.path < b.path; });
    refusals.insert(refusals.end(), files.begin(), files.end());
    return refusals;
}

std::string upgradeRefusalText(const std::vector<UpgradeRefusal>& refusals) {
    std::string text;
    for (const UpgradeRefusal& r : refusals) {
        if (!text.empty()) text += '\n';
        text += r.path + ": " + SLL(r.reason);
    }
    return text;
}

bool upgradeFile(const std::string& upgradeDir, const std::string& name, std::string* reason,
                 const rt::os::CopyProgress& progress) {
    auto fail = [reason](std::string why) {
        if (reason) *reason = std::move(why);
        return false;
    };
    fs::path target;
    try {
        target = clientPath(name);
    } catch (const rt::Error& e) {
        return fail(e.what());
    }
    std::vector<UpgradeRefusal> refusals;
    bool trusted = false;
    const Descriptor folder(openUpgradeFolder(upgradeDir, refusals, &trusted));
    if (folder.get() < 0 || !trusted) return fail(upgradeRefusalText(refusals));
    // The file is checked on the descriptor that is copied: nothing can be swapped in between.
    const Descriptor in(::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (in.get() < 0) {
        const int error = errno;
        return fail(error == ELOOP ? SLL("UpgUnsafeLink") : std::strerror(error));
    }
    struct stat st {};
    if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(SLL("UpgUnsafeOpen"));
    if (!trustedOwner(st)) return fail(SLL("UpgUnsafeOwner"));
    if (othersMayWrite(st)) return fail(SLL("UpgUnsafeWrite"));
    return rt::os::copyOpenFile(in.get(), target.string(), reason, progress);
}

}  // namespace varnik
