#include "table/pgsql/scram.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <charconv>

namespace rt::table::pgsql {

namespace {

using Key = std::array<unsigned char, 32>;

std::string base64(const unsigned char* data, size_t size) {
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    out.resize(static_cast<size_t>(n));
    return out;
}

Key hmac(const Key& key, std::string_view message) {
    Key out{};
    unsigned int size = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(message.data()), message.size(), out.data(), &size) ||
        size != out.size())
        throw Error("the password's stored form cannot be made: HMAC failed");
    return out;
}

}  // namespace

std::string scramVerifier(std::string_view password, int iterations) {
    for (const char c : password)
        if (static_cast<unsigned char>(c) >= 0x80) return {};
    std::array<unsigned char, 16> salt{};
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1)
        throw Error("the password's stored form cannot be made: no random salt");
    Key salted{};
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(), static_cast<int>(salted.size()),
                          salted.data()) != 1)
        throw Error("the password's stored form cannot be made: the key derivation failed");
    const Key clientKey = hmac(salted, "Client Key");
    const Key serverKey = hmac(salted, "Server Key");
    Key storedKey{};
    SHA256(clientKey.data(), clientKey.size(), storedKey.data());
    OPENSSL_cleanse(salted.data(), salted.size());
    return "SCRAM-SHA-256$" + std::to_string(iterations) + ":" + base64(salt.data(), salt.size()) + "$" +
           base64(storedKey.data(), storedKey.size()) + ":" + base64(serverKey.data(), serverKey.size());
}

long scramIterations(std::string_view verifier) {
    constexpr std::string_view kPrefix = "SCRAM-SHA-256$";
    if (verifier.substr(0, kPrefix.size()) != kPrefix) return 0;
    verifier.remove_prefix(kPrefix.size());
    long n = 0;
    const auto [end, ec] = std::from_chars(verifier.data(), verifier.data() + verifier.size(), n);
    if (ec != std::errc() || end == verifier.data() || end == verifier.data() + verifier.size() || *end != ':' ||
        n <= 0)
        return 0;
    return n;
}

}  // namespace rt::table::pgsql
