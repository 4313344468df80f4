// Stored forms of values and passwords, the site key, log-on password hashes and the constant-time
// compare (see crypto.h and contracts/passwords.h).
#include "crypto.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <atomic>
#include <optional>
#include <mutex>
#include <vector>

#include "client.h"
#include "os/filemode.h"

namespace varnik {

namespace {

constexpr size_t kKeySize = crypto_secretbox_KEYBYTES;
static_assert(kKeySize == 32);

bool sodiumReady() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = sodium_init() >= 0; });
    return ready;
}

std::string errnoText(int error) {
    char buffer[256];
    return strerror_r(error, buffer, sizeof buffer);
}

// The key, wiped when it goes out of scope.
struct SiteKey {
    unsigned char bytes[kKeySize];
    SiteKey() { sodium_memzero(bytes, sizeof bytes); }
    ~SiteKey() { sodium_memzero(bytes, sizeof bytes); }
    SiteKey(const SiteKey&) = delete;
    SiteKey& operator=(const SiteKey&) = delete;
};

enum class KeyRead { Ok, Missing, Failed };

KeyRead readKey(const std::string& path, SiteKey& key, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return KeyRead::Missing;
        error = "cannot read the site key file " + path + ": " + errnoText(errno);
        return KeyRead::Failed;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = "the site key file " + path + " is not a regular file";
        return KeyRead::Failed;
    }
    unsigned char buffer[kKeySize + 1];
    size_t got = 0;
    bool readError = false;
    while (got < sizeof buffer) {
        const ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) readError = true;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    const int readErrno = errno;
    ::close(fd);
    if (readError) {
        sodium_memzero(buffer, sizeof buffer);
        error = "cannot read the site key file " + path + ": " + errnoText(readErrno);
        return KeyRead::Failed;
    }
    if (got != kKeySize) {
        sodium_memzero(buffer, sizeof buffer);
        error = "the site key file " + path + " is damaged: it must hold exactly 32 bytes";
        return KeyRead::Failed;
    }
    std::memcpy(key.bytes, buffer, kKeySize);
    sodium_memzero(buffer, sizeof buffer);
    return KeyRead::Ok;
}

// Makes a new key file at path, unless another process has made one first. The key is written to a
// private new file (O_EXCL, 0600) and flushed, then linked to its name; linking fails when the name
// exists, so a reader never sees a half-written key and a race leaves exactly one key.
// Returns Ok when ours was linked, Missing when another one was there first, Failed otherwise.
// With fresh false the key file gets the bytes key holds already (a copy of a key made elsewhere).
KeyRead createKey(const std::string& path, SiteKey& key, std::string& error, bool fresh = true) {
    if (fresh) randombytes_buf(key.bytes, sizeof key.bytes);
    unsigned char tag[8];
    randombytes_buf(tag, sizeof tag);
    char hex[2 * sizeof tag + 1];
    sodium_bin2hex(hex, sizeof hex, tag, sizeof tag);
    const std::string temp = path + ".new-" + hex;
    const int fd = rt::os::createPrivateFile(temp, O_WRONLY, rt::os::kOwnerOnly);
    if (fd < 0) {
        error = "cannot create the site key file " + path + ": " + errnoText(errno);
        return KeyRead::Failed;
    }
    bool ok = true;
    size_t done = 0;
    while (ok && done < kKeySize) {
        const ssize_t n = ::write(fd, key.bytes + done, kKeySize - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    int failure = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        error = "cannot create the site key file " + path + ": " + errnoText(failure);
        return KeyRead::Failed;
    }
    const int linked = ::link(temp.c_str(), path.c_str());
    const int linkErrno = errno;
    ::unlink(temp.c_str());
    if (linked == 0) {
        const size_t slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
        if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
        return KeyRead::Ok;
    }
    if (linkErrno == EEXIST) return KeyRead::Missing;
    error = "cannot create the site key file " + path + ": " + errnoText(linkErrno);
    return KeyRead::Failed;
}

// Reads the site key, making it first when create is set and there is none.
bool loadKey(SiteKey& key, bool create, std::string& error) {
    std::string path;
    try {
        path = siteKeyFile().string();
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        switch (readKey(path, key, error)) {
            case KeyRead::Ok: return true;
            case KeyRead::Failed: return false;
            case KeyRead::Missing: break;
        }
        if (!create) {
            error = "there is no site key file " + path;
            return false;
        }
        switch (createKey(path, key, error)) {
            case KeyRead::Ok: return true;
            case KeyRead::Failed: return false;
            case KeyRead::Missing: break;  // another process was first: read its key
        }
    }
    error = "cannot create the site key file " + path + ": it keeps disappearing";
    return false;
}

// The pending key of a change of site key (see contracts/passwords.h): Ok when there is one and it
// reads, Missing when there is none.
KeyRead loadPendingKey(SiteKey& key, std::string& error) {
    std::string path;
    try {
        path = pendingSiteKeyFile().string();
    } catch (const std::exception& e) {
        error = e.what();
        return KeyRead::Failed;
    }
    return readKey(path, key, error);
}

std::string toBase64(const unsigned char* data, size_t size) {
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// Strict base64 (original alphabet, padded, nothing else); false for anything else.
bool fromBase64(std::string_view text, std::vector<unsigned char>& out) {
    out.assign(text.size() / 4 * 3 + 3, 0);
    size_t size = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &size, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return false;
    out.resize(size);
    return true;
}

void checkMode(int mode) {
    if (mode != kEncodePassword && mode != kEncodePlain)
        throw rt::Error("unknown encoding mode " + std::to_string(mode) + " (2 for passwords, 4 for plain values)");
}

std::string_view trimmed(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

bool cryptoReady() { return sodiumReady(); }

bool sameSecret(std::string_view a, std::string_view b) {
    if (!sodiumReady()) return false;
    unsigned char ha[crypto_generichash_BYTES], hb[crypto_generichash_BYTES];
    crypto_generichash(ha, sizeof ha, reinterpret_cast<const unsigned char*>(a.data()), a.size(), nullptr, 0);
    crypto_generichash(hb, sizeof hb, reinterpret_cast<const unsigned char*>(b.data()), b.size(), nullptr, 0);
    return sodium_memcmp(ha, hb, sizeof ha) == 0;
}

std::filesystem::path siteKeyFile() {
    if (const char* file = std::getenv(kSiteKeyVariable); file && *file) return std::filesystem::path(file);
    return clientDir() / kSiteKeyFileName;
}

std::string encode(std::string_view clear, int mode) {
    checkMode(mode);
    if (!sodiumReady()) throw rt::Error("the cryptographic library cannot be initialised");
    const auto* bytes = reinterpret_cast<const unsigned char*>(clear.data());
    if (mode == kEncodePlain) return "4:" + toBase64(bytes, clear.size());

    // While the site key is being changed, new stored forms are made under the pending key, so
    // that none made meanwhile is left under the key that goes.
    SiteKey key;
    std::string error;
    if (loadPendingKey(key, error) != KeyRead::Ok && !loadKey(key, true, error)) throw rt::Error(error);
    std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + clear.size());
    randombytes_buf(box.data(), crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES, bytes, clear.size(), box.data(), key.bytes);
    return "2:" + toBase64(box.data(), box.size());
}

std::string decode(std::string_view stored, int mode) {
    checkMode(mode);
    if (mode == kEncodePassword) return openStoredPassword(stored).clear;
    try {
        const std::string_view text = trimmed(stored);
        if (text.empty() || !sodiumReady() || text.substr(0, 2) != "4:") return {};
        std::vector<unsigned char> data;
        if (!fromBase64(text.substr(2), data)) return {};
        return std::string(data.begin(), data.end());
    } catch (const std::exception&) {
        return {};
    }
}

namespace {

// Opens a box (nonce, then the ciphertext with its tag) with the key: the clear text, or false.
bool openBox(const std::vector<unsigned char>& data, const SiteKey& key, std::string& clear) {
    if (data.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return false;
    const size_t clearSize = data.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES;
    std::vector<unsigned char> buffer(clearSize + 1);
    const bool opened =
        crypto_secretbox_open_easy(buffer.data(), data.data() + crypto_secretbox_NONCEBYTES,
                                   data.size() - crypto_secretbox_NONCEBYTES, data.data(), key.bytes) == 0;
    if (opened) clear.assign(reinterpret_cast<const char*>(buffer.data()), clearSize);
    sodium_memzero(buffer.data(), buffer.size());
    return opened;
}

// A box of a random password under the given key, as a stored password holds one.
std::vector<unsigned char> sealRandom(const SiteKey& key) {
    constexpr size_t kSize = 16;
    unsigned char clear[kSize];
    randombytes_buf(clear, sizeof clear);
    std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + kSize);
    randombytes_buf(box.data(), crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES, clear, kSize, box.data(), key.bytes);
    sodium_memzero(clear, sizeof clear);
    return box;
}

}  // namespace

namespace {

// The box of a mode-2 stored form ("2:" + base64); false when the text is not one.
bool storedBox(std::string_view stored, std::vector<unsigned char>& data) {
    const std::string_view text = trimmed(stored);
    if (text.empty() || !sodiumReady() || text.substr(0, 2) != "2:") return false;
    return fromBase64(text.substr(2), data);
}

}  // namespace

StoredPassword openStoredPassword(std::string_view stored) {
    StoredPassword result;
    try {
        std::vector<unsigned char> data;
        if (!storedBox(stored, data)) return result;
        if (data.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return result;
        SiteKey key;
        if (!loadKey(key, false, result.error)) {
            result.outcome = StoredPassword::KeyUnusable;
            return result;
        }
        // During a change of site key a stored form is under the old key or the pending one.
        SiteKey pending;
        std::string pendingError;
        if (!openBox(data, key, result.clear) &&
            !(loadPendingKey(pending, pendingError) == KeyRead::Ok && openBox(data, pending, result.clear))) {
            result.outcome = StoredPassword::WrongKey;
            result.error = "it does not decrypt with the site key " + siteKeyFile().string() +
                           " (it was stored under another site key, or it is damaged)";
            return result;
        }
        result.outcome = StoredPassword::Opened;
        return result;
    } catch (const std::exception&) {
        return StoredPassword{};
    }
}

StoredPassword openDecoyPassword() {
    StoredPassword result;
    try {
        if (!sodiumReady()) return result;
        SiteKey key;
        if (!loadKey(key, false, result.error)) {
            result.outcome = StoredPassword::KeyUnusable;
            return result;
        }
        // One box per process, made again only when the site key has changed since.
        static std::mutex mutex;
        static std::vector<unsigned char> decoy;
        std::lock_guard lock(mutex);
        if (decoy.empty() || !openBox(decoy, key, result.clear)) {
            decoy = sealRandom(key);
            openBox(decoy, key, result.clear);
        }
        sodium_memzero(result.clear.data(), result.clear.size());
        result.clear.clear();
        result.outcome = StoredPassword::Opened;
        return result;
    } catch (const std::exception&) {
        return StoredPassword{};
    }
}

namespace {

constexpr std::string_view kHashPrefix = "$argon2id$";
constexpr char kCopySeparator = '|';

// A hash of a random password that nobody knows, of the product's cost: a log-on that has no
// hash of its own to verify verifies this one. Its cost must stay the same as kPasswordHashCost
// (a test checks it).
constexpr const char* kDecoyHash =
    "$argon2id$v=19$m=131072,t=2,p=1$qgO0N3xGS5Wa8tn6/CK8gw$ClGffWEnV84+dYpf4185oaQWx/c/WImpguCFMaiI4kA";

std::atomic<std::uint64_t> hashVerifications{0}, hashPasses{0}, hashMemory{0};

// "m=<KiB>,t=<passes>" of a hash string; zeros when it has none.
void hashParameters(std::string_view hash, std::uint64_t& memory, std::uint64_t& passes) {
    memory = passes = 0;
    auto number = [&](std::string_view key) -> std::uint64_t {
        const size_t at = hash.find(key);
        if (at == std::string_view::npos) return 0;
        std::uint64_t n = 0;
        for (size_t i = at + key.size(); i < hash.size() && hash[i] >= '0' && hash[i] <= '9'; ++i)
            n = n * 10 + static_cast<std::uint64_t>(hash[i] - '0');
        return n;
    };
    memory = number("$m=");
    passes = number(",t=");
}

// One verification of typed against a hash string, counted.
bool verifyHash(const std::string& hash, std::string_view typed) {
    std::uint64_t memory = 0, passes = 0;
    hashParameters(hash, memory, passes);
    ++hashVerifications;
    hashPasses += passes;
    hashMemory += memory;
    return crypto_pwhash_str_verify(hash.c_str(), typed.data(), typed.size()) == 0;
}

// A number of at most nine digits at text[at...]; moves at past it. nullopt without one.
std::optional<std::uint64_t> digitsAt(std::string_view text, size_t& at) {
    std::uint64_t n = 0;
    size_t start = at;
    for (; at < text.size() && at - start < 9 && text[at] >= '0' && text[at] <= '9'; ++at)
        n = n * 10 + static_cast<std::uint64_t>(text[at] - '0');
    if (at == start || (at < text.size() && text[at] >= '0' && text[at] <= '9')) return std::nullopt;
    return n;
}

// Whether text[at...] begins with word; moves at past it.
bool wordAt(std::string_view text, size_t& at, std::string_view word) {
    if (text.substr(at, word.size()) != word) return false;
    at += word.size();
    return true;
}

// The hash part and the copy part of a stored password of the new form.
std::string_view hashPart(std::string_view text) { return text.substr(0, text.find(kCopySeparator)); }
std::string_view copyPart(std::string_view text) {
    const size_t at = text.find(kCopySeparator);
    return at == std::string_view::npos ? std::string_view() : text.substr(at + 1);
}

}  // namespace

std::string storeLogOnPassword(std::string_view clear, const PasswordHashCost& cost) {
    if (!sodiumReady()) throw rt::Error("the cryptographic library cannot be initialised");
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(hash, clear.data(), clear.size(), cost.passes, cost.memory,
                              crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw rt::Error("the password hash cannot be made (too little memory)");
    std::string stored(hash);
    sodium_memzero(hash, sizeof hash);
    return stored;
}

bool hashCostAccepted(std::string_view stored) {
    const std::string_view hash = hashPart(trimmed(stored));
    size_t at = 0;
    if (!wordAt(hash, at, "$argon2id$v=19$m=")) return false;
    const auto memory = digitsAt(hash, at);
    if (!memory || !wordAt(hash, at, ",t=")) return false;
    const auto passes = digitsAt(hash, at);
    if (!passes || !wordAt(hash, at, ",p=")) return false;
    const auto lanes = digitsAt(hash, at);
    if (!lanes || !wordAt(hash, at, "$")) return false;
    return *lanes == 1 && *memory <= kPasswordHashCost.memory / 1024 && *passes <= kPasswordHashCost.passes;
}

bool isHashedPassword(std::string_view stored) { return trimmed(stored).substr(0, kHashPrefix.size()) == kHashPrefix; }

bool hasPasswordCopy(std::string_view stored) { return isHashedPassword(stored) && !copyPart(trimmed(stored)).empty(); }

std::string withoutPasswordCopy(std::string_view stored) {
    const std::string_view text = trimmed(stored);
    const bool disabled = !text.empty() && text[0] == '!';
    const std::string_view rest = disabled ? text.substr(1) : text;
    if (!isHashedPassword(rest) || rest.find(kCopySeparator) == std::string_view::npos) return std::string(text);
    return (disabled ? "!" : "") + std::string(hashPart(rest));
}

PasswordCheck checkLogOnPassword(std::string_view stored, std::string_view typed) {
    PasswordCheck result;
    if (!sodiumReady()) return result;
    const std::string_view text = trimmed(stored);
    if (isHashedPassword(text)) {
        // A hash that asks for more work than the programs' own is not theirs: whoever wrote the
        // record chose its cost, so it is never computed (the stand-in is, for the same work).
        if (!hashCostAccepted(text)) {
            verifyHash(kDecoyHash, typed);
            return result;
        }
        result.outcome = verifyHash(std::string(hashPart(text)), typed) ? PasswordCheck::Right : PasswordCheck::Wrong;
        return result;
    }
    // The old form, or nothing: the stand-in hash makes the work the same.
    verifyHash(kDecoyHash, typed);
    StoredPassword opened = openStoredPassword(text);
    switch (opened.outcome) {
        case StoredPassword::Opened: {
            const bool same = sameSecret(opened.clear, typed) && !opened.clear.empty();
            sodium_memzero(opened.clear.data(), opened.clear.size());
            result.outcome = same ? PasswordCheck::Right : PasswordCheck::Wrong;
            result.oldForm = same;
            return result;
        }
        case StoredPassword::KeyUnusable: result.outcome = PasswordCheck::KeyUnusable; break;
        case StoredPassword::WrongKey: result.outcome = PasswordCheck::WrongKey; break;
        case StoredPassword::NotStored: break;
    }
    result.error = std::move(opened.error);
    return result;
}

PasswordCheck checkDecoyPassword(std::string_view typed) {
    PasswordCheck result;
    if (sodiumReady()) verifyHash(kDecoyHash, typed);
    return result;
}

PasswordHashWork passwordHashWork() {
    PasswordHashWork w;
    w.verifications = hashVerifications.load();
    w.passes = hashPasses.load();
    w.memory = hashMemory.load();
    return w;
}

std::filesystem::path pendingSiteKeyFile() { return siteKeyFile().string() + kPendingKeySuffix; }

SiteKeyOf storedPasswordKey(std::string_view stored) {
    try {
        const std::string_view text = trimmed(stored);
        if (text.empty() || !sodiumReady() || text.substr(0, 2) != "2:") return SiteKeyOf::None;
        std::vector<unsigned char> data;
        if (!fromBase64(text.substr(2), data)) return SiteKeyOf::None;
        std::string clear, error;
        SiteKeyOf found = SiteKeyOf::None;
        SiteKey key;
        if (loadKey(key, false, error) && openBox(data, key, clear)) found = SiteKeyOf::Current;
        SiteKey pending;
        if (found == SiteKeyOf::None && loadPendingKey(pending, error) == KeyRead::Ok && openBox(data, pending, clear))
            found = SiteKeyOf::Pending;
        sodium_memzero(clear.data(), clear.size());
        return found;
    } catch (const std::exception&) {
        return SiteKeyOf::None;
    }
}

bool preparePendingSiteKey(bool* made, std::string* error) {
    std::string why;
    if (made) *made = false;
    if (!sodiumReady()) {
        if (error) *error = "the cryptographic library cannot be initialised";
        return false;
    }
    SiteKey key;
    const std::string path = pendingSiteKeyFile().string();
    for (int attempt = 0; attempt < 3; ++attempt) {
        switch (readKey(path, key, why)) {
            case KeyRead::Ok: return true;
            case KeyRead::Failed:
                if (error) *error = why;
                return false;
            case KeyRead::Missing: break;
        }
        switch (createKey(path, key, why)) {
            case KeyRead::Ok:
                if (made) *made = true;
                return true;
            case KeyRead::Failed:
                if (error) *error = why;
                return false;
            case KeyRead::Missing: break;  // another process was first: read its key
        }
    }
    if (error) *error = "cannot create the key file " + path + ": it keeps disappearing";
    return false;
}

namespace {

// Makes `wanted` the pending site key in the file `next`: Pending when it is (or already was),
// Failed (and error) when another pending key is there or the file cannot be made.
AdoptedKey makePending(const std::string& next, SiteKey& wanted, std::string* error) {
    SiteKey pending;
    std::string why;
    for (int attempt = 0; attempt < 3; ++attempt) {
        switch (readKey(next, pending, why)) {
            case KeyRead::Ok:
                if (sodium_memcmp(pending.bytes, wanted.bytes, kKeySize) == 0) return AdoptedKey::Pending;
                if (error)
                    *error = "a change to another site key is under way here (" + next +
                             "): complete it first with orbadm rekey";
                return AdoptedKey::Failed;
            case KeyRead::Failed:
                if (error) *error = why;
                return AdoptedKey::Failed;
            case KeyRead::Missing: break;
        }
        switch (createKey(next, wanted, why, false)) {
            case KeyRead::Ok: return AdoptedKey::Pending;
            case KeyRead::Failed:
                if (error) *error = why;
                return AdoptedKey::Failed;
            case KeyRead::Missing: break;  // another process was first: compare its key
        }
    }
    if (error) *error = "cannot create the key file " + next + ": it keeps disappearing";
    return AdoptedKey::Failed;
}

// Keeps the site key file `path`, when there is one, readable under a name of its own with the
// time in it (its name in kept). False (and error) when that link cannot be made.
bool keepOldKey(const std::string& path, std::filesystem::path& kept, std::string* error) {
    kept.clear();
    SiteKey old;
    std::string why;
    if (readKey(path, old, why) != KeyRead::Ok) return true;
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    std::string retired = path + kRetiredKeyMark + stamp;
    for (int n = 2; std::filesystem::exists(retired) && n < 100; ++n)
        retired = path + kRetiredKeyMark + stamp + "-" + std::to_string(n);
    if (::link(path.c_str(), retired.c_str()) != 0) {
        if (error) *error = "cannot keep the old site key as " + retired + ": " + errnoText(errno);
        return false;
    }
    kept = retired;
    return true;
}

}  // namespace

AdoptedKey adoptPendingSiteKey(const std::filesystem::path& keyFile, std::string* error) {
    if (!sodiumReady()) {
        if (error) *error = "the cryptographic library cannot be initialised";
        return AdoptedKey::Failed;
    }
    SiteKey wanted, current;
    std::string why;
    switch (readKey(keyFile.string(), wanted, why)) {
        case KeyRead::Ok: break;
        case KeyRead::Missing:
            if (error) *error = "there is no key file " + keyFile.string();
            return AdoptedKey::Failed;
        case KeyRead::Failed:
            if (error) *error = why;
            return AdoptedKey::Failed;
    }
    const std::string path = siteKeyFile().string(), next = pendingSiteKeyFile().string();
    if (readKey(path, current, why) == KeyRead::Ok && sodium_memcmp(current.bytes, wanted.bytes, kKeySize) == 0)
        return AdoptedKey::SiteKeyAlready;
    return makePending(next, wanted, error);
}

bool dropPendingSiteKey(std::string* error) {
    const std::string next = pendingSiteKeyFile().string();
    if (::unlink(next.c_str()) == 0 || errno == ENOENT) return true;
    if (error) *error = "cannot remove " + next + ": " + errnoText(errno);
    return false;
}

StoredPassword openStoredPasswordWithKey(std::string_view stored, const std::filesystem::path& keyFile) {
    StoredPassword result;
    try {
        std::vector<unsigned char> data;
        if (!storedBox(stored, data)) return result;
        SiteKey key;
        switch (readKey(keyFile.string(), key, result.error)) {
            case KeyRead::Ok: break;
            case KeyRead::Missing: result.error = "there is no key file " + keyFile.string(); [[fallthrough]];
            case KeyRead::Failed: result.outcome = StoredPassword::KeyUnusable; return result;
        }
        if (!openBox(data, key, result.clear)) {
            result.outcome = StoredPassword::WrongKey;
            result.error = "it does not decrypt with the key " + keyFile.string();
            return result;
        }
        result.outcome = StoredPassword::Opened;
        return result;
    } catch (const std::exception&) {
        return StoredPassword{};
    }
}

bool installPendingSiteKey(std::string* error, std::filesystem::path* kept) {
    const std::string path = siteKeyFile().string(), pending = pendingSiteKeyFile().string();
    SiteKey key;
    std::string why;
    if (readKey(pending, key, why) != KeyRead::Ok) {
        if (error) *error = why.empty() ? "there is no new site key " + pending : why;
        return false;
    }
    // The key that goes stays readable under a name of its own: backups made before the change
    // hold passwords that only it opens (orbadm restore --old-key).
    if (kept && !keepOldKey(path, *kept, error)) return false;
    // One rename: a reader finds the old key file or the new one, never neither.
    if (::rename(pending.c_str(), path.c_str()) != 0) {
        if (error) *error = "cannot put the new site key " + pending + " in place of " + path + ": " + errnoText(errno);
        return false;
    }
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

std::string passwordDecode(std::string_view stored) {
    const std::string_view text = trimmed(stored);
    if (isHashedPassword(text)) return decode(copyPart(text), kEncodePassword);
    return decode(text, kEncodePassword);
}

}  // namespace varnik
