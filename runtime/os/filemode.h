// The permissions of the files that hold a site's data: the embedded database with its logs and
// lock file, exports, backups, the site key. They are kept from every account but their owner,
// or, in a shared client folder, but the folder's staff group.
//
// A folder is shared when it has the set-group-id bit and others may not write it: files made in
// it then get mode 0660 and the folder's group (the staff group). Everywhere else they get 0600.
//
// Part of the runtime's core library (the table engine uses it for its own files), with no Qt.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

#include "value/value.h"

namespace rt::os {

struct PrivateMode {
    mode_t mode = 0600;
    gid_t group = static_cast<gid_t>(-1);  // the staff group of a shared folder; -1 for none
    bool shared() const { return group != static_cast<gid_t>(-1); }
};

// Owner only, wherever the file is: for secrets that no other account needs (the site key, backups).
inline constexpr PrivateMode kOwnerOnly{};

// The mode for a data file in folder ("" is the current folder).
ORB_EXPORT PrivateMode privateModeIn(std::string_view folder);
// The mode for the data file at path, from the folder it is in.
ORB_EXPORT PrivateMode privateModeFor(std::string_view path);

// Makes a new file at path with exactly mode (and its group); never through a link, never over an
// existing entry. accessFlags is O_WRONLY or O_RDWR, O_CLOEXEC is added. Returns the descriptor,
// or -1 with errno kept and *error (when given) saying "cannot create PATH: reason".
ORB_EXPORT int createPrivateFile(std::string_view path, int accessFlags, const PrivateMode& mode,
                                 std::string* error = nullptr);

// True when the file described by st lets no account do more than mode allows: nothing for others,
// group permissions only for the staff group, and its owner this process's user, root or (in a
// shared folder) a member of the staff group.
ORB_EXPORT bool grantsOnly(const struct stat& st, const PrivateMode& mode);

// Takes away from the existing file at path (followed through links) what mode does not allow,
// when this process may (it owns the file or is root). Nothing happens to a missing file. True
// when the file is missing or now grants no more than mode.
ORB_EXPORT bool restrictFile(std::string_view path, const PrivateMode& mode);

}  // namespace rt::os
