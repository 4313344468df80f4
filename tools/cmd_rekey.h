// orbadm rekey: a new site key, and every stored password encrypted again under it.
#pragma once

#include <ostream>

#include "table/table.h"

namespace orb::admin {

// Makes a new site key (the pending key, see contracts/passwords.h), stores every encrypted
// password again under it - the encrypted copies and older encrypted forms in USERFLM, the
// encrypted entries of the client configuration - and then puts it in the old key's place. Each
// record and the configuration file are written whole, one at a time; a run stopped at any point
// leaves each password under the old key or the new one, both of which open, and a new run
// completes the change. Refused, with nothing changed, when a stored password opens with neither
// key. The site key is the client directory's (the caller points ORBDESK_CLIENT_DIR at it).
// Returns the exit status; throws rt::Error for a failure that changed nothing.
int rekey(rt::table::Engine& engine, std::ostream& out);

}  // namespace orb::admin
