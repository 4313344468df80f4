// The server engine "PGSQL": the tables live in a PostgreSQL database that clients on many
// machines share; record locks are session advisory locks, freed when a client's connection ends.
#pragma once

#include <cstdint>
#include <string>

#include "table/table.h"

namespace rt::table::pgsql {

inline constexpr const char* kEngineName = "PGSQL";

// Connection set-up of a wide-area link takes a few round trips (TCP, TLS, authentication): a
// second or two on a slow link, some seconds more when a packet is lost and sent again.
inline constexpr int kDefaultConnectTimeoutSeconds = 15;
// No statement of the programs runs long: reads are index ranges of a block of records, writes
// one record, the longest an index build on a table of the system at start-up. A minute covers
// those on a loaded server over a slow link many times over.
inline constexpr int kDefaultResultTimeoutSeconds = 60;

// Where the database is. An empty host means libpq's default (the local Unix socket); a host
// beginning with "/" is a socket folder. A host may carry its port as "host:port" (one colon,
// digits behind it). An empty
// password lets libpq look in PGPASSWORD or ~/.pgpass.
struct Connection {
    std::string host;
    std::string port;
    std::string database;
    std::string user;
    std::string password;
    // The bounds of the waits on the server: making the connection, and the answer to each
    // statement. A server that does not answer within them (stopped, or its host gone) costs the
    // connection: the statement fails and the engine is no longer connected.
    int connectTimeoutSeconds = kDefaultConnectTimeoutSeconds;
    int resultTimeoutSeconds = kDefaultResultTimeoutSeconds;
};

// Registers the engine and its engine-qualified operations (PGSQL_NET_USE ...). Idempotent.
ORB_EXPORT Engine& registerEngine();

// Connects the engine. With create, a database without a table catalogue gets an empty one;
// without it, that is an error. False, with a message in *error that names host and database
// (never the password), when the server cannot be reached or the database cannot be used.
// Closes every work area of the engine's previous connection.
ORB_EXPORT bool connect(const Connection& where, bool create, std::string* error = nullptr);
ORB_EXPORT void disconnect();
ORB_EXPORT bool connected();
// "database DB on HOST" for messages; empty when not connected.
ORB_EXPORT std::string describe();

// How long a block of records read ahead may serve skips (default 50 ms), as for the embedded
// engine. Seeks, go-top, go-to and this process's own writes always read afresh.
ORB_EXPORT void setReadAheadAge(int milliseconds);

// Statements sent to the server so far by this process (each costs one round trip).
ORB_EXPORT uint64_t roundTrips();

}  // namespace rt::table::pgsql
