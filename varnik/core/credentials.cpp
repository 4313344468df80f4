// Issued credentials (see contracts/credentials.h): the file, the token handed to started
// programs, and the check against USERCRED on the embedded engine.
#include "contracts/credentials.h"

#include <fcntl.h>
#include <pwd.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "contracts/passwords.h"

namespace varnik {

namespace {

namespace tbl = rt::table;

constexpr int kOpenAttempts = 5;
constexpr size_t kMaxFileBytes = 4096;
// The token's marks: a control character no typed password holds, so a token is never taken for
// a password nor a password for a token.
constexpr std::string_view kTokenMark = "\x01orbcred\x01";
constexpr char kTokenSeparator = '\x01';

std::string errnoText(int e) { return std::strerror(e); }

std::string upperTrim(std::string_view text) { return rt::text::upper(rt::text::trim(text)); }

bool plainText(std::string_view value) {
    for (const char c : value)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    return true;
}

// A user's record in USERFLM: whether it is there, and what the credential check needs of it.
struct UserState {
    bool found = false;
    std::string userId, account;
    bool autoLogOn = false, disabled = false;
};

UserState userState(tbl::Engine& engine, const std::string& wanted) {
    UserState s;
    std::unique_ptr<tbl::Table> users = engine.open("USERFLM", false, kOpenAttempts);
    for (users->goTop(); !users->eof(); users->skip(1)) {
        if (upperTrim(users->get("USERID").text()) != wanted) continue;
        s.found = true;
        s.userId = rt::text::trim(users->get("USERID").text());
        s.account = mappedAccount(users->get("DM_NAME").text(), users->get("DM_USER").text());
        s.autoLogOn = rt::isTrue(users->get("DM_ACC"));
        const std::string stored = rt::text::trim(users->get("PASSWORD").text());
        s.disabled = !stored.empty() && stored[0] == '!';
        break;
    }
    return s;
}

}  // namespace

std::string newCredentialSecret() {
    if (sodium_init() < 0) throw rt::Error("the cryptographic library cannot be initialised");
    unsigned char bytes[kCredentialSecretBytes];
    randombytes_buf(bytes, sizeof bytes);
    std::string text(sodium_base64_ENCODED_LEN(sizeof bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes, sizeof bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    sodium_memzero(bytes, sizeof bytes);
    text.resize(std::strlen(text.c_str()));
    return text;
}

std::string newCredentialSite() {
    if (sodium_init() < 0) throw rt::Error("the cryptographic library cannot be initialised");
    unsigned char bytes[kCredentialSiteWidth / 2];
    randombytes_buf(bytes, sizeof bytes);
    char hex[kCredentialSiteWidth + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return hex;
}

std::string credentialFileText(const Credential& c) {
    return "# The automatic log-on of " + c.account + " as " + c.user +
           ". Keep it owner-only (mode 0600) in\n"
           "# ~/.config/orbdesk/credential of that account; whoever reads it logs on as " +
           c.user + ".\nSITE=" + c.site + "\nID=" + c.id + "\nUSER=" + c.user + "\nACCOUNT=" + c.account +
           "\nSECRET=" + c.secret + "\n";
}

std::optional<Credential> parseCredentialText(std::string_view text) {
    Credential c;
    bool site = false, id = false, user = false, account = false, secret = false;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line[0] == '#') continue;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) return std::nullopt;
        const std::string key = rt::text::trim(line.substr(0, eq));
        const std::string value = rt::text::trim(line.substr(eq + 1));
        if (!plainText(value)) return std::nullopt;
        if (key == "SITE")
            c.site = value, site = true;
        else if (key == "ID")
            c.id = value, id = true;
        else if (key == "USER")
            c.user = value, user = true;
        else if (key == "ACCOUNT")
            c.account = value, account = true;
        else if (key == "SECRET")
            c.secret = value, secret = true;
    }
    if (!site || !id || !user || !account || !secret || c.id.empty() || c.secret.empty() || c.site.empty())
        return std::nullopt;
    return c;
}

std::filesystem::path credentialFilePath() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        return std::filesystem::path(config) / "orbdesk" / "credential";
    std::string home;
    if (const char* h = std::getenv("HOME"); h && *h) home = h;
    if (home.empty())
        if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir) home = pw->pw_dir;
    return std::filesystem::path(home) / ".config" / "orbdesk" / "credential";
}

namespace {

// Why the open file of this status may not be read as the account's credential ("" when it may).
std::string unsafeWhy(const std::filesystem::path& path, const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return path.string() + " is not a plain file";
    if (st.st_uid != ::geteuid()) return path.string() + " belongs to another account";
    if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return path.string() + " has mode " + mode + ": others may read or change it";
    }
    return {};
}

// The credential in the open file: read (wiping what it passed through) and parsed.
void readCredential(int fd, const std::filesystem::path& path, CredentialFile& f) {
    std::string text;
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
        if (text.size() > kMaxFileBytes) break;
    }
    sodium_memzero(buffer, sizeof buffer);
    std::optional<Credential> c =
        text.size() <= kMaxFileBytes ? parseCredentialText(text) : std::optional<Credential>();
    if (c) {
        f.state = CredentialFile::Read;
        f.credential = std::move(*c);
    } else {
        f.state = CredentialFile::Unreadable;
        f.why = path.string() + " is not a credential";
    }
    rt::wipe(text);
}

}  // namespace

CredentialFile readCredentialFile(const std::filesystem::path& path) {
    CredentialFile f;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int e = errno;
        if (e == ENOENT) return f;
        f.state = e == ELOOP ? CredentialFile::Unsafe : CredentialFile::Unreadable;
        f.why = e == ELOOP ? path.string() + " is a link" : path.string() + ": " + errnoText(e);
        return f;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        f.state = CredentialFile::Unreadable;
        f.why = path.string() + ": " + errnoText(errno);
    } else if (std::string why = unsafeWhy(path, st); !why.empty()) {
        f.state = CredentialFile::Unsafe;
        f.why = std::move(why);
    } else {
        readCredential(fd, path, f);
    }
    ::close(fd);
    return f;
}

bool writeCredentialFile(const std::filesystem::path& path, std::string_view text, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    // O_EXCL with O_CREAT also refuses a link of that name, dangling or not.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int e = errno;
        return fail(e == EEXIST ? path.string() + " exists already: give a new file (it is never written over)"
                                : "cannot make " + path.string() + ": " + errnoText(e));
    }
    bool ok = ::fchmod(fd, 0600) == 0;
    for (size_t done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<size_t>(n);
    }
    const int e = errno;
    if (ok && ::fsync(fd) != 0) ok = false;
    ::close(fd);
    if (!ok) {
        ::unlink(path.c_str());
        return fail("cannot write " + path.string() + ": " + errnoText(e));
    }
    return true;
}

std::string credentialToken(std::string_view id, std::string_view secret) {
    std::string token(kTokenMark);
    token.append(id);
    token.push_back(kTokenSeparator);
    token.append(secret);
    return token;
}

bool isCredentialToken(std::string_view text) { return text.substr(0, kTokenMark.size()) == kTokenMark; }

std::optional<CredentialToken> parseCredentialToken(std::string_view text) {
    if (!isCredentialToken(text)) return std::nullopt;
    text.remove_prefix(kTokenMark.size());
    const size_t at = text.find(kTokenSeparator);
    if (at == std::string_view::npos || at == 0 || at + 1 >= text.size()) return std::nullopt;
    return CredentialToken{std::string(text.substr(0, at)), std::string(text.substr(at + 1))};
}

std::string mappedAccount(std::string_view domain, std::string_view name) {
    const std::string n = upperTrim(name);
    if (n.empty()) return {};
    return upperTrim(domain) + "\\" + n;
}

std::string credentialSite(tbl::Engine& engine) {
    try {
        if (!engine.exists(kCredentialTable)) return {};
        std::unique_ptr<tbl::Table> t = engine.open(kCredentialTable, false, kOpenAttempts);
        const int64_t last = t->lastRec();
        for (int64_t r = 1; r <= last; ++r) {
            t->goTo(r);
            if (t->eof() || t->recno() != r) continue;
            const std::string site = rt::text::trim(t->get("SITE").text());
            if (!site.empty()) return site;
        }
    } catch (const rt::Error&) {
    }
    return {};
}

CredentialCheck checkCredential(tbl::Engine& engine, std::string_view id, std::string_view secret) {
    CredentialCheck result;
    const std::string wanted = rt::text::lower(rt::text::trim(id));
    std::string hash, userId, account;
    bool found = false;
    try {
        if (engine.exists(kCredentialTable)) {
            std::unique_ptr<tbl::Table> t = engine.open(kCredentialTable, false, kOpenAttempts);
            // Positioning passes over the withdrawn (deleted) records.
            for (t->goTop(); !t->eof(); t->skip(1)) {
                if (found || rt::text::lower(rt::text::trim(t->get("CREDID").text())) != wanted) continue;
                hash = rt::text::trim(t->get("HASH").text());
                userId = upperTrim(t->get("USERID").text());
                account = upperTrim(t->get("ACCOUNT").text());
                found = !hash.empty();
            }
        }
    } catch (const rt::Error&) {
        checkDecoyPassword(secret);
        return result;
    }
    if (!found || wanted.empty()) {
        checkDecoyPassword(secret);
        result.outcome = CredentialCheck::Withdrawn;
        return result;
    }
    const PasswordCheck checked = checkLogOnPassword(hash, secret);
    if (checked.outcome != PasswordCheck::Right || checked.oldForm) {
        result.outcome = CredentialCheck::Wrong;
        return result;
    }
    UserState user;
    try {
        user = userState(engine, userId);
    } catch (const rt::Error&) {
        return result;
    }
    if (!user.found || !user.autoLogOn || user.disabled || user.account.empty() || user.account != account) {
        result.outcome = CredentialCheck::NotMapped;
        return result;
    }
    result.outcome = CredentialCheck::Accepted;
    result.userId = user.userId;
    return result;
}

}  // namespace varnik
