// What the session plug-in (KVEX0010) and the tools need of Varnik's password store: stored
// passwords opened with the site key, log-on passwords hashed and checked. The functions live in
// Varnik's core library (varnik/core/crypto.cpp, where crypto.h describes the stored forms and
// the site key).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "value/value.h"

namespace varnik {

// Initialises the cryptographic library (once per process); false when it cannot be initialised.
// Every function below initialises it itself; a program calls this to fail early.
ORB_EXPORT bool cryptoReady();

// A stored password opened with the reason when it does not open, so that a log-on can tell a
// site key problem (which no password typed can mend) from a wrong password.
struct StoredPassword {
    enum Outcome {
        Opened,       // clear holds the password
        NotStored,    // empty, or not a stored form of mode 2
        KeyUnusable,  // the site key file is missing, unreadable or damaged
        WrongKey,     // the authenticated decryption failed: another site key, or a damaged form
    };
    Outcome outcome = NotStored;
    std::string clear;
    std::string error;  // KeyUnusable and WrongKey: what is wrong, naming the key file
};
ORB_EXPORT StoredPassword openStoredPassword(std::string_view stored);

// ---- changing the site key (orbadm rekey) --------------------------------------------------------
//
// A new site key first waits beside the site key file in the pending key file (its name followed
// by ".next"). While that file exists, a stored password opens with either key and every new one
// is made under the pending key; once every stored password is under it, it takes the site key
// file's place in one rename. A change stopped at any point thus leaves every stored password
// readable, and running it again completes it.

inline constexpr const char* kPendingKeySuffix = ".next";

// The site key file: ORBDESK_SITE_KEY_FILE when set, else "site.key" in the client directory.
ORB_EXPORT std::filesystem::path siteKeyFile();

// The pending key file: the site key file's name followed by ".next".
ORB_EXPORT std::filesystem::path pendingSiteKeyFile();

// Which key opens a mode-2 stored form: the site key (tried first), the pending key, or neither.
enum class SiteKeyOf { None, Current, Pending };
ORB_EXPORT SiteKeyOf storedPasswordKey(std::string_view stored);

// Makes the pending key file unless there is one (made or not, as the site key is made); *made
// tells whether it is new. False with the reason in *error when it cannot be made or read.
ORB_EXPORT bool preparePendingSiteKey(bool* made, std::string* error);

// The pending key replaces the site key. False with the reason in *error (then nothing changed).
// With kept, the key that goes is first linked to a name of its own beside it (the site key
// file's name, kRetiredKeyMark and the time in UTC), which *kept then holds; empty when there was
// no site key.
inline constexpr const char* kRetiredKeyMark = ".old-";
ORB_EXPORT bool installPendingSiteKey(std::string* error, std::filesystem::path* kept = nullptr);

// Another client of the site takes the key a change made elsewhere (a copy of that client's new
// site key in keyFile): it becomes this client's pending key, so that this client's stored
// passwords can be stored again under it before it replaces the site key. SiteKeyAlready when the
// site key is that key; Failed with the reason in *error when keyFile is no key, or a change to
// another key is under way.
enum class AdoptedKey { Failed, SiteKeyAlready, Pending };
ORB_EXPORT AdoptedKey adoptPendingSiteKey(const std::filesystem::path& keyFile, std::string* error);

// Removes the pending key file (none is no error): a change that has stored nothing under it yet
// is called off. False with the reason in *error.
ORB_EXPORT bool dropPendingSiteKey(std::string* error);

// A mode-2 stored form opened with the key in keyFile (an earlier site key) instead of the site
// key: Opened, KeyUnusable (keyFile missing, unreadable or no key) or WrongKey.
ORB_EXPORT StoredPassword openStoredPasswordWithKey(std::string_view stored, const std::filesystem::path& keyFile);

// ---- log-on passwords (USERFLM.PASSWORD) ----------------------------------------------------------
//
// A log-on password is stored as a slow salted hash (Argon2id, libsodium's password hash string,
// which carries its own salt and parameters):
//     "$argon2id$v=19$m=<KiB>,t=<passes>,p=1$<salt>$<hash>"
// Nothing stores a password any other way. Two older forms are still read: the mode-2 stored form
// alone ("2:<base64>", encrypted under the site key), which still logs on and is stored again as
// a hash at the first successful log-on, and the hash followed by "|" and such an encrypted copy
// ("$argon2id$...|2:<base64>", once kept for the automatic log-on), whose hash part still
// verifies the password; orbadm user rehash and user map --issue remove the copies.

// The cost of a password hash: passes over the memory, and the memory in bytes.
struct PasswordHashCost {
    unsigned long long passes;
    std::size_t memory;
};
// The cost of every hash the programs make: 2 passes over 128 MiB (see varnik/README.md for the
// figure measured and the reasons).
inline constexpr PasswordHashCost kPasswordHashCost{2, std::size_t(128) << 20};

// The stored form of a log-on password: its hash. The cost is the product's own; only tests pass a
// cheaper one, so that their many log-ons stay fast. An rt::Error when the hash cannot be made
// (out of memory).
ORB_EXPORT std::string storeLogOnPassword(std::string_view clear, const PasswordHashCost& cost = kPasswordHashCost);

// The clear password of a stored one. For a hash: the clear text of an old encrypted copy after
// it, or an empty text when it has none (every hash the programs make now).
ORB_EXPORT std::string passwordDecode(std::string_view stored);

// True when stored is of the new form (a hash, with or without the copy).
ORB_EXPORT bool isHashedPassword(std::string_view stored);
// Whether a stored hash is of a cost the log-on verifies: Argon2id version 19, one lane, and no
// more memory or passes than kPasswordHashCost (hashes made cheaper, by tests or older versions,
// are verified). A hash that asks for more is refused without being computed: the log-on fails as
// for a wrong password, after the same work.
ORB_EXPORT bool hashCostAccepted(std::string_view stored);
// True when stored is a hash followed by an old encrypted copy.
ORB_EXPORT bool hasPasswordCopy(std::string_view stored);
// The hash alone of a hash with an old encrypted copy (the mark of a disabled user kept); any
// other stored form as it is.
ORB_EXPORT std::string withoutPasswordCopy(std::string_view stored);

// The check of a typed password against a stored one. Every check makes exactly one hash
// verification: against the stored hash, or, for the old form, an empty field or an unknown user,
// against a stand-in hash of the product's cost, so that the work does not tell these apart.
struct PasswordCheck {
    enum Outcome {
        Right,
        Wrong,
        KeyUnusable,  // old form: the site key file is missing, unreadable or damaged
        WrongKey,     // old form: it does not decrypt with the site key
    };
    Outcome outcome = Wrong;
    bool oldForm = false;  // Right for a password in the old form: it should be stored again
    std::string error;     // KeyUnusable and WrongKey: what is wrong, naming the key file
};
ORB_EXPORT PasswordCheck checkLogOnPassword(std::string_view stored, std::string_view typed);
// The same work for a user id that does not exist: always Wrong.
ORB_EXPORT PasswordCheck checkDecoyPassword(std::string_view typed);

}  // namespace varnik
