// The server engine "PGSQL": the tables live in a PostgreSQL database that clients on many
// machines share; record locks are session advisory locks, freed when a client's connection ends.
// Programs connect it through table/connect.h; this header is for what only this engine has.
#pragma once

#include <cstdint>
#include <string>

#include "table/connect.h"
#include "table/table.h"

namespace rt::table::pgsql {

inline constexpr const char* kEngineName = kPgsqlEngineName;

// The bounds of the waits on the server and where the database is (table/connect.h).
using rt::table::kDefaultConnectTimeoutSeconds;
using rt::table::kDefaultResultTimeoutSeconds;
using Connection = ServerConnection;

// Registers the engine and its engine-qualified operations (PGSQL_NET_USE ...). Idempotent.
ORB_EXPORT Engine& registerEngine();

// Connects the engine. With create, a database without a table catalogue gets an empty one;
// without it, that is an error. False, with a message in *error that names host and database
// (never the password), when the server cannot be reached or the database cannot be used.
// Closes every work area of the engine's previous connection. *failure tells a refused encrypted
// link from the rest (table/connect.h).
ORB_EXPORT bool connect(const Connection& where, bool create, std::string* error = nullptr,
                        ConnectFailure* failure = nullptr);
ORB_EXPORT void disconnect();
// Another connection like the present one, for another thread (table/connect.h).
ORB_EXPORT ConnectAgain secondConnection();
ORB_EXPORT bool connected();
// "database DB on HOST" for messages; empty when not connected.
ORB_EXPORT std::string describe();

// How long a block of records read ahead may serve skips (default 50 ms), as for the embedded
// engine. Seeks, go-top, go-to and this process's own writes always read afresh.
ORB_EXPORT void setReadAheadAge(int milliseconds);

// Statements sent to the server so far by this process (each costs one round trip).
ORB_EXPORT uint64_t roundTrips();

}  // namespace rt::table::pgsql
