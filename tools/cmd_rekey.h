// orbadm rekey: a new site key, and every stored password encrypted again under it.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "table/table.h"

namespace orb::admin {

// Makes a new site key (the pending key, see contracts/passwords.h), stores every encrypted
// password again under it - the encrypted copies and older encrypted forms in USERFLM, the
// encrypted entries of the client configuration - and then puts it in the old key's place. Each
// record and the configuration file are written whole, one at a time; a run stopped at any point
// leaves each password under the old key or the new one, both of which open, and a new run
// completes the change. Refused, with nothing changed, when a stored password opens with neither
// key. The site key is the client directory's (the caller points ORBDESK_CLIENT_DIR at it).
// The key that goes is kept beside the new one under a name of its own (see
// varnik::installPendingSiteKey): backups made before the change need it.
//
// With newKey, the new key is not made but taken from that file: a copy of the site key that a
// change on another client of the site made. It becomes the pending key; the passwords of USERFLM
// are under it already, and this client's configuration entries are stored again under it before
// it replaces this client's site key.
// Returns the exit status; throws rt::Error for a failure that changed nothing.
int rekey(rt::table::Engine& engine, const std::optional<std::filesystem::path>& newKey, std::ostream& out);

// The encrypted part of a stored log-on password: the copy after '|' of a hash, or the older
// form whole; box is empty when there is none. prefix is what comes before it (the disabled mark,
// the hash and its '|').
struct Sealed {
    std::string prefix, box;
};
Sealed sealedPart(const std::string& stored);

}  // namespace orb::admin
