// Stored forms of values and passwords, and the site key, on a real key file in a temporary
// client directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QProcess>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "client.h"
#include "crypto.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

using testutil::readFile;
using testutil::writeFile;

// Base64 with the original alphabet and padding, written out here so that the tests check the
// documented stored form independently of the library that makes it.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(const std::string& bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
    }
    return out;
}

std::string unbase64(const std::string& text) {
    std::string out;
    uint32_t n = 0;
    int bits = 0;
    for (const char c : text) {
        if (c == '=') break;
        const char* at = std::strchr(kAlphabet, c);
        if (!at || !c) return {};
        n = (n << 6) | static_cast<uint32_t>(at - kAlphabet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((n >> bits) & 0xFF);
        }
    }
    return out;
}

class StoredForms : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        save(varnik::kClientDirVariable, savedClientDir);
        save(varnik::kSiteKeyVariable, savedKeyFile);
        setenv(varnik::kClientDirVariable, dir.path().toLocal8Bit().constData(), 1);
        unsetenv(varnik::kSiteKeyVariable);
    }
    void TearDown() override {
        restore(varnik::kClientDirVariable, savedClientDir);
        restore(varnik::kSiteKeyVariable, savedKeyFile);
    }
    std::string path(const std::string& name) const { return dir.path().toStdString() + "/" + name; }
    std::string keyFile() const { return path(varnik::kSiteKeyFileName); }

    static void save(const char* name, std::optional<std::string>& into) {
        if (const char* v = std::getenv(name)) into = v;
    }
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }

    QTemporaryDir dir;
    std::optional<std::string> savedClientDir, savedKeyFile;
};

const std::vector<std::string>& clearTexts() {
    static const std::vector<std::string> texts = {
        "",
        "a",
        "secret password",
        "  blanks around  ",
        "密码 Grüße ключ",
        "=;#[]\\\n\r\t'\"$(x)",
        std::string("nul\0inside", 10),
        std::string(10000, 'L'),
    };
    return texts;
}

TEST_F(StoredForms, RoundTripsInBothModes) {
    for (const int mode : {varnik::kEncodePassword, varnik::kEncodePlain}) {
        for (const std::string& clear : clearTexts()) {
            SCOPED_TRACE("mode " + std::to_string(mode) + ", " + std::to_string(clear.size()) + " bytes");
            const std::string stored = varnik::encode(clear, mode);
            EXPECT_EQ(stored.substr(0, 2), std::to_string(mode) + ":");
            EXPECT_EQ(stored.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=:"),
                      std::string::npos)
                << "printable, without blanks or line breaks: " << stored;
            EXPECT_EQ(varnik::decode(stored, mode), clear);
            // As read back from a record field padded with blanks.
            EXPECT_EQ(varnik::decode("  " + stored + "      ", mode), clear);
            if (mode == varnik::kEncodePassword) {
                EXPECT_EQ(varnik::passwordDecode(stored), clear);
                EXPECT_EQ(stored.size(), 2 + 4 * ((clear.size() + 40 + 2) / 3));
            }
        }
    }
}

TEST_F(StoredForms, PlainModeIsDocumentedBase64) {
    EXPECT_EQ(varnik::encode("host", varnik::kEncodePlain), "4:aG9zdA==");
    EXPECT_EQ(varnik::decode("4:c2VydmVyLmV4YW1wbGU=", varnik::kEncodePlain), "server.example");
    EXPECT_FALSE(fs::exists(keyFile())) << "mode 4 needs no site key";
}

TEST_F(StoredForms, PasswordsAreEncryptedAnew) {
    const std::string clear = "the same password";
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const std::string stored = varnik::encode(clear, varnik::kEncodePassword);
        EXPECT_EQ(stored.find(clear), std::string::npos);
        EXPECT_EQ(unbase64(stored.substr(2)).find(clear), std::string::npos);
        EXPECT_EQ(stored.find(base64(clear).substr(0, 12)), std::string::npos);
        seen.insert(stored);
    }
    EXPECT_EQ(seen.size(), 20u);
}

TEST_F(StoredForms, WhatDoesNotDecodeGivesAnEmptyText) {
    const std::string good2 = varnik::encode("password", varnik::kEncodePassword);
    const std::string good4 = varnik::encode("host", varnik::kEncodePlain);
    std::string box = unbase64(good2.substr(2));
    auto flipped = [&](size_t at) {
        std::string b = box;
        b[at] = static_cast<char>(b[at] ^ 0x01);
        return "2:" + base64(b);
    };
    std::string textFlip = good2;
    textFlip[10] = textFlip[10] == 'A' ? 'B' : 'A';
    const struct {
        const char* what;
        std::string stored;
        int mode;
    } cases[] = {
        {"empty", "", 2},
        {"empty", "", 4},
        {"blank", "    ", 2},
        {"blank", "    ", 4},
        {"garbage", "garbage", 2},
        {"garbage", "garbage", 4},
        {"only the mark", "2:", 2},
        {"not base64", "2:!!!!", 2},
        {"not base64", "4:@@@@", 4},
        {"base64 without its padding", "4:aG9zdA", 4},
        {"a blank inside", "4:aG9z dA==", 4},
        {"no mark", good4.substr(2), 4},
        {"no mark", good2.substr(2), 2},
        {"the other mode's form", good4, 2},
        {"the other mode's form", good2, 4},
        {"another mark", "3" + good2.substr(1), 2},
        {"shorter than nonce and tag", "2:" + base64(std::string(30, 'x')), 2},
        {"truncated text", good2.substr(0, good2.size() - 4), 2},
        {"truncated box", "2:" + base64(box.substr(0, box.size() - 1)), 2},
        {"a flipped nonce byte", flipped(0), 2},
        {"a flipped tag byte", flipped(24), 2},
        {"a flipped ciphertext byte", flipped(box.size() - 1), 2},
        {"a changed character", textFlip, 2},
        {"appended bytes", "2:" + base64(box + "x"), 2},
    };
    for (const auto& c : cases) {
        std::string result = "not called";
        EXPECT_NO_THROW(result = varnik::decode(c.stored, c.mode)) << c.what;
        EXPECT_EQ(result, "") << c.what;
    }
    EXPECT_EQ(varnik::decode(good2, 2), "password") << "the untouched form still decodes";
}

TEST_F(StoredForms, UnknownModesAreErrors) {
    for (const int mode : {0, 1, 3, 5, -2, 42}) {
        EXPECT_THROW(varnik::encode("x", mode), rt::Error) << mode;
        EXPECT_THROW(varnik::decode("", mode), rt::Error) << mode;
        EXPECT_THROW(varnik::decode("2:AAAA", mode), rt::Error) << mode;
    }
}

TEST_F(StoredForms, TheSiteKeyFile) {
    EXPECT_EQ(varnik::siteKeyFile(), fs::path(keyFile()));
    EXPECT_EQ(varnik::decode("2:" + base64(std::string(60, 'x')), 2), "");
    EXPECT_FALSE(fs::exists(keyFile())) << "decoding never makes a key";

    const std::string stored = varnik::encode("pw", varnik::kEncodePassword);
    struct stat st {};
    ASSERT_EQ(stat(keyFile().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    const std::string key = readFile(keyFile());
    varnik::encode("again", varnik::kEncodePassword);
    EXPECT_EQ(readFile(keyFile()), key) << "later uses read the key, they do not replace it";
    EXPECT_EQ(std::vector<std::string>({"site.key"}), [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path().toStdString()))
            names.push_back(e.path().filename().string());
        return names;
    }()) << "no temporary file is left";
    EXPECT_EQ(varnik::decode(stored, 2), "pw");
}

TEST_F(StoredForms, AnotherSiteKeyCannotDecode) {
    const std::string stored = varnik::encode("site A password", varnik::kEncodePassword);
    setenv(varnik::kSiteKeyVariable, path("other.key").c_str(), 1);
    EXPECT_EQ(varnik::siteKeyFile(), fs::path(path("other.key")));
    EXPECT_EQ(varnik::decode(stored, 2), "") << "no key file there yet";
    const std::string storedB = varnik::encode("site B password", varnik::kEncodePassword);
    EXPECT_TRUE(fs::exists(path("other.key")));
    EXPECT_EQ(varnik::decode(stored, 2), "");
    EXPECT_EQ(varnik::decode(storedB, 2), "site B password");
    unsetenv(varnik::kSiteKeyVariable);
    EXPECT_EQ(varnik::decode(stored, 2), "site A password");
    EXPECT_EQ(varnik::decode(storedB, 2), "");

    // A copy of the key file is the same key: a site shares it between its clients.
    fs::copy_file(keyFile(), path("copy.key"));
    setenv(varnik::kSiteKeyVariable, path("copy.key").c_str(), 1);
    EXPECT_EQ(varnik::decode(stored, 2), "site A password");
}

TEST_F(StoredForms, AnUnusableKeyFile) {
    const std::string stored = varnik::encode("pw", varnik::kEncodePassword);
    const std::string visible = "VISIBLEKEYMATERIAL";
    const struct {
        const char* what;
        std::string content;  // written to the key file; "<dir>" makes it a folder
    } cases[] = {
        {"empty", ""},
        {"one byte short", std::string(31, 'k')},
        {"one byte long", std::string(32, 'k') + "k"},
        {"text", visible + visible},
        {"a folder", "<dir>"},
    };
    const std::string bad = path("bad.key");
    setenv(varnik::kSiteKeyVariable, bad.c_str(), 1);
    for (const auto& c : cases) {
        fs::remove_all(bad);
        if (c.content == "<dir>")
            fs::create_directory(bad);
        else
            writeFile(bad, c.content);
        try {
            varnik::encode("pw", varnik::kEncodePassword);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const rt::Error& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(bad), std::string::npos) << c.what << ": " << message;
            EXPECT_EQ(message.find(visible), std::string::npos) << c.what << ": " << message;
        }
        EXPECT_EQ(varnik::decode(stored, 2), "") << c.what;
        if (c.content != "<dir>") {
            EXPECT_EQ(readFile(bad), c.content) << c.what << ": the file is not replaced";
        }
    }
    // A key file whose folder is missing cannot be made.
    setenv(varnik::kSiteKeyVariable, path("missing/site.key").c_str(), 1);
    EXPECT_THROW(varnik::encode("pw", varnik::kEncodePassword), rt::Error);
    EXPECT_EQ(varnik::decode(stored, 2), "");
    EXPECT_NO_THROW(varnik::encode("plain values need no key", varnik::kEncodePlain));
}

TEST_F(StoredForms, ProcessesMakingTheKeyAtOnceShareOneKey) {
    constexpr int kHelpers = 6;
    std::vector<std::unique_ptr<QProcess>> helpers;
    for (int i = 0; i < kHelpers; ++i) {
        auto p = std::make_unique<QProcess>();
        p->start(QStringLiteral(VARNIK_helper_cfgkey), {QStringLiteral("text %1").arg(i)});
        helpers.push_back(std::move(p));
    }
    for (auto& p : helpers) {
        ASSERT_TRUE(p->waitForStarted(30000));
        while (!p->canReadLine()) ASSERT_TRUE(p->waitForReadyRead(30000));
        ASSERT_EQ(p->readLine().trimmed(), "ready");
    }
    ASSERT_FALSE(fs::exists(keyFile()));
    // All of them find no key file and make one at the same moment.
    for (auto& p : helpers) p->closeWriteChannel();
    for (int i = 0; i < kHelpers; ++i) {
        QProcess& p = *helpers[i];
        ASSERT_TRUE(p.waitForFinished(60000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        const std::string stored = p.readAllStandardOutput().trimmed().toStdString();
        EXPECT_EQ(varnik::decode(stored, 2), "text " + std::to_string(i)) << "helper " << i;
    }
    EXPECT_EQ(fs::file_size(keyFile()), 32u);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path().toStdString()))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"site.key"});
}

}  // namespace
