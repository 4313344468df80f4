// The stored forms of configuration values and passwords.
//
// Mode 2 (passwords): authenticated encryption (XSalsa20-Poly1305, libsodium's secretbox) under
// the site key, with a fresh random nonce each time:
//     "2:" + base64(nonce (24 bytes) || ciphertext with its 16-byte tag)
// Base64 is the original alphabet with padding. The same clear text gives a different stored form
// every time; a stored form made under another key, cut, altered or not of this form decodes to an
// empty text. The stored form of a clear text of n bytes is 2 + 4 * ceil((n + 40) / 3) characters
// long (a 16-byte password: 78).
//
// Mode 4 (host names, data sources, user ids - values that are not secret): an encoding, not an
// encryption; anyone can read it back:
//     "4:" + base64(the text's bytes)
//
// Stored forms are printable ASCII without blanks (letters, digits, '+', '/', '=', ':'), so they
// need no escaping in configuration files; decode ignores blanks around them (record fields come
// padded with blanks).
//
// The site key: 32 random bytes in the key file "site.key" in the client directory, or in the file
// that ORBDESK_SITE_KEY_FILE names. The first encryption creates it, readable and writable by its
// owner only; when several processes create it at once, one key wins and all use it. Every client
// of a site that shares the key (a copy of the file) can decode the others' stored passwords. The
// key never appears in a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "contracts/passwords.h"
#include "value/value.h"

namespace varnik {

inline constexpr int kEncodePassword = 2;  // authenticated encryption under the site key
inline constexpr int kEncodePlain = 4;     // reversible encoding of non-secret values

inline constexpr const char* kSiteKeyVariable = "ORBDESK_SITE_KEY_FILE";
inline constexpr const char* kSiteKeyFileName = "site.key";

// siteKeyFile (the site key file: ORBDESK_SITE_KEY_FILE when set, else "site.key" in the client
// directory) is in contracts/passwords.h, for the tools.

// The stored form of clear in mode 2 or 4. An unknown mode is an rt::Error; so is, in mode 2, a
// site key that cannot be made or read, or a key file not of 32 bytes (the message names the file).
ORB_EXPORT std::string encode(std::string_view clear, int mode);

// The clear text of a stored form made by encode with the same mode. An empty or blank text gives
// an empty text; so does anything that does not decode (wrong mode, wrong or missing site key,
// damaged or foreign text) - never an exception for these. An unknown mode is an rt::Error.
ORB_EXPORT std::string decode(std::string_view stored, int mode);

// passwordDecode (decode(stored, 2) of a stored log-on password) is in contracts/passwords.h.

// The work of opening a stored password, for a user id that has none: the site key is read and
// one password box is decrypted with it, as openStoredPassword does, so that a log-on takes the
// same work whether the user id exists or not. The box is a random password sealed under the
// site key, made once per process (and again after the key changed). The outcome is Opened with
// an empty clear text, or KeyUnusable with the reason, as a real stored password would give.
ORB_EXPORT StoredPassword openDecoyPassword();

// ---- log-on passwords (USERFLM.PASSWORD) ----------------------------------------------------------
//
// StoredPassword, openStoredPassword, the hash cost and the log-on password functions are in
// contracts/passwords.h, for the session plug-in; sameSecret and the work counter are here.

// True when a and b are the same text, compared in constant time (their hashes are compared, so
// the time tells neither where they differ nor their lengths). Initialises the cryptographic
// library; false when it cannot be initialised.
ORB_EXPORT bool sameSecret(std::string_view a, std::string_view b);

// The hash verifications this process has made, for tests that count a log-on's work.
struct PasswordHashWork {
    std::uint64_t verifications = 0;
    std::uint64_t passes = 0;  // summed over the verifications
    std::uint64_t memory = 0;  // summed, in KiB
    bool operator==(const PasswordHashWork&) const = default;
};
ORB_EXPORT PasswordHashWork passwordHashWork();

}  // namespace varnik
