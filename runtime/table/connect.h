// Connecting a table engine from a description: the engine's name and where its database is. The
// programs, the administrator's tool, the tests and the benchmarks connect engines only through
// this; an engine's own header is for what only that engine has.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "table/table.h"

namespace rt::table {

// The names of the engines the runtime brings.
inline constexpr const char* kSqliteEngineName = "SQLITE";  // the embedded engine: one database file
inline constexpr const char* kPgsqlEngineName = "PGSQL";    // the server engine: a database on a server

// Connection set-up of a wide-area link takes a few round trips (TCP, TLS, authentication): a
// second or two on a slow link, some seconds more when a packet is lost and sent again.
inline constexpr int kDefaultConnectTimeoutSeconds = 15;
// No statement of the programs runs long: reads are index ranges of a block of records, writes
// one record, the longest an index build on a table of the system at start-up. A minute covers
// those on a loaded server over a slow link many times over.
inline constexpr int kDefaultResultTimeoutSeconds = 60;

// Where a database on a server is. An empty host means the client library's default (the local
// Unix socket); a host beginning with "/" is a socket folder. A host may carry its port as
// "host:port" (one colon, digits behind it). An empty password lets the client library look in
// PGPASSWORD or ~/.pgpass.
struct ServerConnection {
    std::string host;
    std::string port;
    std::string database;
    std::string user;
    std::string password;
    // The link's protection. Empty leaves it to the client library as before (PGSSLMODE, else
    // TLS when the server offers it, with no check of who the server is). "verify-full" requires
    // TLS and takes only a server whose certificate is signed by the certificate authority in
    // tlsRootCert (a PEM file; empty: the client library's default file) and made out for the host
    // name connected to. The other libpq sslmode values are passed on as they are.
    std::string tlsMode;
    std::string tlsRootCert;
    // How the password may be asked for. Empty leaves it to the client library (it answers any
    // request: a password in the clear, an MD5 hash, SCRAM). "require" takes only SCRAM bound to
    // the TLS link (SCRAM-SHA-256-PLUS): a server that asks for a password in the clear or an MD5
    // hash, or lets the connection in without SCRAM (trust, a client certificate, Kerberos), is
    // refused before anything of the password is sent, and a link without TLS is refused too.
    std::string channelBinding;
    // The bounds of the waits on the server: making the connection, and the answer to each
    // statement. A server that does not answer within them (stopped, or its host gone) costs the
    // connection: the statement fails and the engine is no longer connected.
    int connectTimeoutSeconds = kDefaultConnectTimeoutSeconds;
    int resultTimeoutSeconds = kDefaultResultTimeoutSeconds;
};

// Why a connection could not be made, as far as the caller says something of its own about it.
enum class ConnectFailure {
    Other,
    // The encrypted link could not be set up: the server's certificate was refused (signed by
    // another authority, or made out for another host name), the certificate authority's file
    // could not be read, or the server offers no TLS.
    SecureLink,
};

// Makes a second connection (see secondConnection below).
using ConnectAgain = std::function<std::unique_ptr<Engine>(std::string* error)>;

// An engine and its database: a file for the embedded engine, a server connection for the server
// engine.
struct EngineSpec {
    std::string engine = kSqliteEngineName;  // a registered engine name, upper case
    std::string file;
    ServerConnection server;
};

// Registers the engine the description names and connects it (closing the work areas of its
// previous connection). With create, a missing database file is created, and a database without a
// table catalogue gets an empty one. Returns the engine, or nullptr with the engine's message in
// *error (never a password) and what failed in *failure, when it cannot connect or no engine has
// that name.
ORB_EXPORT Engine* connectEngine(const EngineSpec& spec, bool create, std::string* error = nullptr,
                                 ConnectFailure* failure = nullptr);

// Closes every work area of the named engine and its connection; nothing for an unknown name.
ORB_EXPORT void disconnectEngine(const std::string& engine);

// Another connection to the database the named engine is connected to now, for a thread other
// than the program's own (a connection serves one thread at a time). What it needs is taken now,
// on the calling thread; the function returned connects when it is called, on the other thread,
// and may be called again after a lost connection. The engine it gives is not registered and no
// work area uses it; nullptr, with the reason in *error, when it cannot connect. An empty
// function when the engine is not connected.
ORB_EXPORT ConnectAgain secondConnection(const std::string& engine);

}  // namespace rt::table
