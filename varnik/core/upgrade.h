// The files a system upgrade copies into the client directory, and the ones it never replaces.
// The runner's upgrade form (ui/method_upgrade.cpp) copies what upgradeCandidates names.
#pragma once

#include <string>
#include <vector>

#include "value/value.h"

namespace varnik {

// The client configuration entry naming the upgrade folder (a plain path).
inline constexpr const char* kUpgradeDirKey = "UPGRADE_DIR";

// The files of the upgrade folder that the system upgrade copies: plain files of its top level
// that the client directory lacks or holds with an older modification time, in name order. The
// client configuration and the site key are never among them.
ORB_EXPORT std::vector<std::string> upgradeCandidates(const std::string& upgradeDir);

}  // namespace varnik
