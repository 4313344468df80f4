// The database a test's helper process is given on its command line, and the engine connected to
// it: a database file (the embedded engine) or "pg:NAME", a database of the cluster named in the
// environment (ORB_PG_HOST ...; the password never travels on a command line).
#pragma once

#include <string>

#include "table/table.h"

namespace testutil {

// Connects and registers the engine the target names, without creating the database; nullptr
// with the reason in error when it cannot.
rt::table::Engine* connectTo(const std::string& target, std::string& error);

}  // namespace testutil
