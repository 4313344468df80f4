// The stored form of a login role's password on the server (a SCRAM-SHA-256 verifier), made on
// the desk so that the password itself never travels to the server nor lands in its statement
// log. The iteration count is the cost each try of a password costs whoever makes it: the server
// stores the verifier and checks a try with two hashes, the client (an honest desk once per
// log-on, a guesser once per guess) derives the key through every iteration.
#pragma once

#include <string>
#include <string_view>

#include "value/value.h"

namespace rt::table::pgsql {

// About 50 ms of one core per log-on on a desk of today.
inline constexpr int kScramIterations = 250000;
// What the server's own client library makes (libpq's PQencryptPasswordConn); a password that
// is not plain ASCII is stored in that form (see scramVerifier).
inline constexpr int kScramLibraryIterations = 4096;

// "SCRAM-SHA-256$<iterations>:<salt>$<StoredKey>:<ServerKey>" for the password with a random
// salt; empty for a password with a byte outside ASCII, whose server-side preparation (Unicode
// normalisation) is left to the client library. An rt::Error when the random source or the hash
// fails.
ORB_EXPORT std::string scramVerifier(std::string_view password, int iterations = kScramIterations);

// The iteration count of a verifier of that form; 0 for anything else.
ORB_EXPORT long scramIterations(std::string_view verifier);

}  // namespace rt::table::pgsql
