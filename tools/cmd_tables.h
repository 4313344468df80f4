// orbadm's commands on the tables themselves: making the system tables, loading records from a
// CSV file, listing a table's records and the tables with their fields, and the demo data set.
// Each returns the exit status and throws rt::Error for a failure that changed nothing.
#pragma once

#include <ostream>
#include <string>

#include "database.h"
#include "table/table.h"

namespace orb::admin {

// Creates the system tables of the application mode that are missing; of those that exist, a
// character field narrower than today's structure is widened (its data kept) and any other
// difference is a warning on err.
int createTables(rt::table::Engine& engine, const std::string& appMode, std::ostream& out, std::ostream& err);

// Appends the records of the CSV file at path to the table. The whole file is checked first: one
// bad value and nothing is loaded (its problems on err, status 1). Records appended before a
// failure are marked deleted. On a secured site a load of LOGONSET is copied to the site's
// settings (database names it).
int loadTable(rt::table::Engine& engine, const DatabaseOptions& database, const std::string& tableName,
              const std::string& path, std::ostream& out, std::ostream& err);

// Prints the table's records: record number, deleted mark (*), the fields' values.
int listRecords(rt::table::Engine& engine, const std::string& tableName, std::ostream& out);

// Prints every table with its fields (name, type, width, decimals).
int listTables(rt::table::Engine& engine, std::ostream& out);

// Fills the database with the demo data set (orb::demo::fill) and lists its users. The passwords
// are stored under the client directory's site key; without ORBDESK_CLIENT_DIR or
// ORBDESK_SITE_KEY_FILE that is the embedded database's folder (refused on a server).
int fillDemo(rt::table::Engine& engine, const DatabaseOptions& database, std::ostream& out);

}  // namespace orb::admin
