// The files a system upgrade copies into the client directory, and the ones it never replaces.
// The runner's upgrade form (ui/method_upgrade.cpp) copies what upgradeCandidates names.
#pragma once

#include <string>
#include <vector>

#include "os/os.h"
#include "value/value.h"

namespace varnik {

// The client configuration entry naming the upgrade folder (a plain path).
inline constexpr const char* kUpgradeDirKey = "UPGRADE_DIR";

// The files of the upgrade folder that the system upgrade copies: plain files of its top level
// (never a link) that the client directory lacks or holds with an older modification time, in name
// order. The client configuration and the site key are never among them.
ORB_EXPORT std::vector<std::string> upgradeCandidates(const std::string& upgradeDir);

// What the upgrade refuses to copy from: a path and the message key of the reason.
struct UpgradeRefusal {
    std::string path;
    std::string reason;  // "UpgUnsafeOwner", "UpgUnsafeWrite", "UpgUnsafeLink" or "UpgUnsafeOpen"
};

// Whether the upgrade folder may be copied from: empty when it may, else what is wrong, in order.
// The folder (its real path) and every folder above it must belong to root or the running account
// and be writable by no group and no other account; a folder above that has the sticky bit may be
// writable by others (its entries can be renamed or removed only by their owners). Each plain file
// of its top level must belong to root or the running account and be writable by no group and no
// other account; every link of its top level is refused. Sub-folders are not looked at (they are
// never copied).
ORB_EXPORT std::vector<UpgradeRefusal> upgradeRefusals(const std::string& upgradeDir);

// The refusals as lines for the user: each path, a colon and the reason in the current language.
ORB_EXPORT std::string upgradeRefusalText(const std::vector<UpgradeRefusal>& refusals);

// Copies the file name (one of upgradeCandidates) of the upgrade folder into the client directory.
// The folder is checked as upgradeRefusals checks it, and the file is opened without following a
// link and checked on the open descriptor, which is what is copied, so nothing can be swapped in
// between. The client directory's own entry is replaced (a link there gives way to the copy, what
// it pointed at stays untouched), keeping the permissions of a plain file there; the copy carries
// the source's modification time. False with *reason when the file is refused or cannot be
// copied; the client directory is then unchanged.
ORB_EXPORT bool upgradeFile(const std::string& upgradeDir, const std::string& name, std::string* reason,
                            const rt::os::CopyProgress& progress = {});

}  // namespace varnik
