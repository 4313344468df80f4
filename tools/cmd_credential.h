// Issued credentials for the automatic log-on (contracts/credentials.h): orbadm user map --issue
// makes one, the commands that end a user's automatic log-on withdraw them, and orbadm check
// names the mappings still set up the old way.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "table/table.h"

namespace orb::admin {

class ServerAdmin;

// Each function keeps the credentials in USERCRED, or, given the administrator's connection to a
// secured site (one login role per member of staff), as login roles orba_<n> of the server: the
// secret is the role's SCRAM password, the role a member of the staff group, mapped to its user
// and account in orb_users (kind 'credential').

// Issues a credential of the user (its id, upper case) for the account (DOMAIN\NAME as mapped):
// the file is written first (owner-only, never over an existing file), then the record or role;
// the user's earlier credentials are withdrawn with it. The credential's id.
std::string issueCredential(rt::table::Engine& engine, ServerAdmin* site, const std::string& userId,
                            const std::string& account, const std::filesystem::path& file);

// Withdraws every credential of the user; the number withdrawn.
int withdrawCredentials(rt::table::Engine& engine, ServerAdmin* site, const std::string& userId);

// The user's credential that is in force ("" when none).
std::string liveCredential(rt::table::Engine& engine, ServerAdmin* site, const std::string& userId);

// What orbadm check reports: users with automatic log-on on and no credential for their mapped
// account, and stored passwords that still carry an encrypted copy.
std::vector<std::string> credentialProblems(rt::table::Engine& engine, ServerAdmin* site);

}  // namespace orb::admin
