// Fuzzes the configuration reader and the stored forms: any bytes as a configuration file, any key
// and value saved into it, any entry decoded. Nothing may crash, and:
//  - every entry read decodes (mode 2 and 4) without an exception: a damaged value is an empty text;
//  - a value saved under a usable key reads back exactly, and every other entry reads as before;
//  - a refused save leaves the file byte for byte as it was;
//  - every value survives ENCODE/DECODE in both modes, and a password's stored form never holds
//    the password.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config.h"
#include "crypto.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

const char* const kKeys[] = {"FS_HOST",        "FS_SOURCE",   "FS_UID",      "FS_PWD",
                             "DEFA_FSUSER_YN", "SYSUSER_UID", "SYSUSER_PWD", "UPGRADE_DIR"};

fs::path folder;
std::string file;

void fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
    std::abort();
}

using testutil::readFile;
using testutil::writeFile;

bool sameKey(std::string a, std::string b) {
    auto up = [](std::string& s) {
        for (char& c : s)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    };
    auto trim = [](std::string s) {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.erase(0, 1);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
        return s;
    };
    a = trim(a);
    b = trim(b);
    up(a);
    up(b);
    return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A private folder (in memory where there is one) with a fixed site key, so that the seed
    // corpus can hold passwords stored under it.
    const char* base = fs::is_directory("/dev/shm") ? "/dev/shm/orb-fuzz-config-XXXXXX" : "/tmp/orb-fuzz-config-XXXXXX";
    std::string tmpl = base;
    if (!mkdtemp(tmpl.data())) std::abort();
    folder = tmpl;
    setenv("ORBDESK_CLIENT_DIR", folder.c_str(), 1);
    const std::string key = (folder / "site.key").string();
    writeFile(key, std::string("orbdesk-fuzzing-site-key-32bytes"));
    fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
    setenv(varnik::kSiteKeyVariable, key.c_str(), 1);
    file = (folder / "SysCFG.Dat").string();
    std::atexit([] { fs::remove_all(folder); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    FuzzedDataProvider in(data, size);
    const std::string key = in.ConsumeRandomLengthString(40);
    const std::string value = in.ConsumeRandomLengthString(200);
    const std::string content = in.ConsumeRemainingBytesAsString();
    writeFile(file, content);

    std::vector<std::string> before;
    for (const char* k : kKeys) {
        before.push_back(varnik::getCfg(k, file));
        (void)varnik::decode(before.back(), varnik::kEncodePassword);
        (void)varnik::decode(before.back(), varnik::kEncodePlain);
    }
    const std::string mine = varnik::getCfg(key, file);
    (void)varnik::decode(mine, varnik::kEncodePassword);

    std::string error;
    if (varnik::saveCfg({{key, value}}, file, &error)) {
        const std::string back = varnik::getCfg(key, file);
        if (back != value) fail("saved value reads back differently", "[" + value + "] -> [" + back + "]");
        for (size_t i = 0; i < std::size(kKeys); ++i) {
            if (sameKey(kKeys[i], key)) continue;
            const std::string now = varnik::getCfg(kKeys[i], file);
            if (now != before[i])
                fail("another entry changed", std::string(kKeys[i]) + ": [" + before[i] + "] -> [" + now + "]");
        }
    } else if (readFile(file) != content) {
        fail("a refused save changed the file", error);
    }

    if (varnik::decode(varnik::encode(value, varnik::kEncodePlain), varnik::kEncodePlain) != value)
        fail("mode 4 round trip", value);
    const std::string stored = varnik::encode(value, varnik::kEncodePassword);
    if (varnik::decode(stored, varnik::kEncodePassword) != value) fail("mode 2 round trip", value);
    if (value.size() >= 12 && stored.find(value) != std::string::npos) fail("stored form holds the password", value);
    return 0;
}
