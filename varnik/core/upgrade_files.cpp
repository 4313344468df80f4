// The choice of the files a system upgrade copies: newer or missing files of the upgrade folder,
// never the client's configuration, site key or database (see upgrade.h).
#include "upgrade.h"

#include <algorithm>
#include <filesystem>

#include "client.h"
#include "contracts/varnik.h"
#include "crypto.h"
#include "table/sqlite/sqlite_engine.h"

namespace varnik {
namespace {

namespace fs = std::filesystem;

// One file under two spellings: the same device and inode when both exist, else the same path once
// made absolute, with symbolic links resolved and "." and ".." taken out.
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

}  // namespace

// The files an upgrade never replaces: the client's configuration and site key (and the new one
// of a change of site key), and the database
// with its write-ahead log, shared-memory index, rollback journal and lock file.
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

}  // namespace

std::vector<std::string> upgradeCandidates(const std::string& upgradeDir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(upgradeDir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fileEc;
        if (!it->is_regular_file(fileEc)) continue;  // folders and the like are not copied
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

}  // namespace varnik
