// The administrator's own libpq connection to a server database, beside the table engine's: for
// what the engine does not do (roles, privileges, the server's functions and policies). Used by
// orbadm role, orbadm secure and the user commands on a secured site.
#pragma once

#include <libpq-fe.h>

#include <string>
#include <vector>

#include "database.h"

namespace orb::admin {

class ServerAdmin {
public:
    // Connects as the options say; throws rt::Error naming the database and libpq's reason.
    explicit ServerAdmin(const DatabaseOptions& database);
    ~ServerAdmin();
    ServerAdmin(const ServerAdmin&) = delete;
    ServerAdmin& operator=(const ServerAdmin&) = delete;

    // The role the administrator connected as.
    std::string user() const;

    // Runs a statement with text parameters; the first column of its rows (NULL as ""). A
    // statement the server refuses for a missing privilege throws refused: what was refused, and
    // the right it takes (the server's own words follow). Any other failure throws the server's
    // message.
    std::vector<std::string> run(const std::string& sql, const std::vector<std::string>& params = {},
                                 const std::string& refused = {});
    // As run, every column of every row (NULL as "").
    std::vector<std::vector<std::string>> rows(const std::string& sql, const std::vector<std::string>& params = {});

    // Runs statements without parameters, several separated by semicolons (a failure stops
    // them, and is reported as run reports it).
    void script(const std::string& sql, const std::string& refused = {});

    // A text as an SQL literal.
    std::string literal(const std::string& text);

    // The stored form of a password for a role (the server's own hash, made here): the password
    // itself never travels to the server, nor lands in its statement log. The algorithm is the
    // server's password_encryption unless one is named ("scram-sha-256").
    std::string passwordVerifier(const std::string& password, const std::string& role, const char* algorithm = nullptr);

    // The administrator's refusals: who was refused what, and the right it takes.
    std::string mayNot(const std::string& what) const;
    std::string needsCreateRole(const std::string& what) const;
    std::string needsOwner(const std::string& what, const std::string& object) const;

private:
    std::string message(const PGresult* r = nullptr) const;
    // Throws for a failed result (see run).
    void check(const PGresult* r, const std::string& refused) const;

    PGconn* conn_ = nullptr;
};

// A name in double quotes (the caller checked it, or it is one PostgreSQL gave).
std::string quotedName(const std::string& name);

}  // namespace orb::admin
