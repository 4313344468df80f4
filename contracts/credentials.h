// Issued credentials: what the automatic log-on of an operating-system account rests on. The
// administrator issues one per mapped account (orbadm user map ID ACCOUNT --issue FILE): a random
// secret, written owner-only to a file that goes into the account's home, and kept by the site
// only as its slow hash (embedded engine: table USERCRED) or as the password of a login role of
// its own (a server with one role per member of staff). The launcher logs on with the file alone:
// the account and host names a machine reports decide nothing. The functions live in Varnik's
// core library (varnik/core/credentials.cpp).
//
//   the file   text lines KEY=VALUE: SITE (the site's id), ID (the credential's id, on a server its
//              role), USER, ACCOUNT (DOMAIN\NAME) and SECRET; "#" lines are comments. Used only
//              when it is a regular file (no link) of the running account with no group or other
//              permission bits.
//   USERCRED   one record per issued credential: USERID, ACCOUNT (DOMAIN\NAME as mapped, upper
//              case), CREDID, SITE, HASH (the secret's Argon2id hash, of kPasswordHashCost; empty on
//              a server, whose role holds it), ISSUED (local time). Withdrawn credentials are
//              marked deleted with their hash emptied; the record's SITE keeps the site's id.
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "table/table.h"
#include "value/value.h"

namespace varnik {

inline constexpr const char* kCredentialTable = "USERCRED";
inline constexpr int kCredentialIdWidth = 20;
inline constexpr int kCredentialSiteWidth = 32;
inline constexpr int kCredentialAccountWidth = 81;  // DOMAIN\NAME, each at most 40
inline constexpr int kCredentialHashWidth = 320;
// The prefix of every credential's id and, on a server, of its role: "orba_" and a number.
inline constexpr const char* kCredentialIdPrefix = "orba_";
// The secret's length in random bytes (the file holds it base64 encoded).
inline constexpr size_t kCredentialSecretBytes = 32;

// The structure orbadm create makes USERCRED with.
inline rt::table::Structure credentialFields() {
    using rt::table::Field;
    using rt::table::FieldType;
    return rt::table::checkStructure({
        Field{"USERID", FieldType::Character, 8, 0},
        Field{"ACCOUNT", FieldType::Character, kCredentialAccountWidth, 0},
        Field{"CREDID", FieldType::Character, kCredentialIdWidth, 0},
        Field{"SITE", FieldType::Character, kCredentialSiteWidth, 0},
        Field{"HASH", FieldType::Character, kCredentialHashWidth, 0},
        Field{"ISSUED", FieldType::Character, 19, 0},
    });
}

struct Credential {
    std::string site;     // the site's id
    std::string id;       // "orba_<n>"
    std::string user;     // the user id it logs on as
    std::string account;  // DOMAIN\NAME it was issued for
    std::string secret;   // base64 text of kCredentialSecretBytes random bytes
};

// A new secret (libsodium's random bytes, base64 without padding) and a new site id (hex).
ORB_EXPORT std::string newCredentialSecret();
ORB_EXPORT std::string newCredentialSite();

// The file's text, and a text read back; nullopt when a line is missing or malformed.
ORB_EXPORT std::string credentialFileText(const Credential& credential);
ORB_EXPORT std::optional<Credential> parseCredentialText(std::string_view text);

// Where the launcher looks for the account's credential: $XDG_CONFIG_HOME/orbdesk/credential,
// else ~/.config/orbdesk/credential (the home folder from the password database when HOME is
// not set).
ORB_EXPORT std::filesystem::path credentialFilePath();

// The file read as the launcher reads it: opened without following a link, checked on the open
// descriptor.
struct CredentialFile {
    enum State {
        Missing,     // no such file
        Unsafe,      // a link, not a regular file, another account's, or open to group or others
        Unreadable,  // cannot be read, or is not a credential
        Read         // credential holds it
    };
    State state = Missing;
    Credential credential;
    std::string why;  // Unsafe and Unreadable: what is wrong, in English (a detail for the message)
};
ORB_EXPORT CredentialFile readCredentialFile(const std::filesystem::path& path);

// Writes a new file owner-only (mode 0600), never over an existing file or through a link; false
// with the reason in *error.
ORB_EXPORT bool writeCredentialFile(const std::filesystem::path& path, std::string_view text, std::string* error);

// The text the launcher hands to the programs it starts in place of the password after a log-on
// with a credential, and that text taken apart; the log-on check tells it from a typed password.
ORB_EXPORT std::string credentialToken(std::string_view id, std::string_view secret);
ORB_EXPORT bool isCredentialToken(std::string_view text);
// id and secret of a token; nullopt when text is none.
struct CredentialToken {
    std::string id, secret;
};
ORB_EXPORT std::optional<CredentialToken> parseCredentialToken(std::string_view text);

// The account as USERFLM maps it (DM_NAME, DM_USER), as USERCRED keeps it: "DOMAIN\NAME", trimmed
// and upper-cased; "" when the user is not mapped.
ORB_EXPORT std::string mappedAccount(std::string_view domain, std::string_view name);

// The site's id as its credentials carry it (embedded engine: the SITE of USERCRED's records,
// withdrawn ones included); "" when none was ever issued.
ORB_EXPORT std::string credentialSite(rt::table::Engine& engine);

// The check of a credential's secret on the embedded engine: it must be an issued credential that
// is not withdrawn, whose user is still mapped to its account with automatic log-on on and is not
// disabled, and whose hash (of an accepted cost) verifies the secret. Exactly one hash is
// verified whatever the outcome, as for a password.
struct CredentialCheck {
    enum Outcome {
        Accepted,   // userId is the user it logs on as
        Withdrawn,  // no such credential of this site, or withdrawn
        NotMapped,  // its user is no longer mapped to its account, automatic log-on off, or disabled
        Wrong,      // the secret does not verify
        CannotCheck
    };
    Outcome outcome = CannotCheck;
    std::string userId;
};
ORB_EXPORT CredentialCheck checkCredential(rt::table::Engine& engine, std::string_view id, std::string_view secret);

}  // namespace varnik
