// The client directory: the folder of the installed programs, their configuration "SysCFG.Dat",
// the message catalogue, the skin settings, the plug-ins and the module programs.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "value/value.h"

namespace varnik {

// The environment variable that points the programs at another client directory (tests,
// installations that keep programs and settings apart).
inline constexpr const char* kClientDirVariable = "ORBDESK_CLIENT_DIR";
inline constexpr const char* kConfigFileName = "SysCFG.Dat";

// ORBDESK_CLIENT_DIR when set, else the folder of the running program.
ORB_EXPORT std::filesystem::path clientDir();
// The client directory plus a plain file name. A name with a path separator, "..", or nothing in
// it is refused with rt::Error: files outside the client directory are never reached this way.
ORB_EXPORT std::filesystem::path clientPath(std::string_view name);
// The client configuration file.
ORB_EXPORT std::filesystem::path clientConfigFile();

// True when folder is the client directory or a folder below it. Both are made absolute and
// every symbolic link in them that exists is followed before they are compared, so neither ".."
// nor a link leads out unnoticed.
ORB_EXPORT bool withinClientDir(const std::filesystem::path& folder);
// True when the file at path (made absolute; a symbolic link that exists is followed to its
// target) lies in the client directory or a folder below it: what code from data may write.
ORB_EXPORT bool fileWithinClientDir(const std::filesystem::path& path);

}  // namespace varnik
