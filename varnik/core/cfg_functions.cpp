// The configuration and encoding functions in the programs' terms (GETCFG, HASCFG, SAVECFG,
// ENCODE, DECODE, ZPWDECODE) over config.h and crypto.h.
#include "config.h"
#include "contracts/varnik.h"
#include "crypto.h"

namespace varnik {
namespace {
std::string fileArg(const rt::Value& file) { return file.isText() ? rt::text::trim(file.text()) : std::string(); }
}  // namespace

std::string GETCFG(std::string_view key, const rt::Value& file) { return getCfg(key, fileArg(file)); }

bool HASCFG(std::string_view key, const rt::Value& file) { return hasCfg(key, fileArg(file)); }

bool SAVECFG(const rt::Value& pairs, const rt::Value& file) {
    if (!pairs.isArray()) return false;
    std::vector<std::pair<std::string, std::string>> list;
    for (const rt::Value& p : pairs.items()) {
        if (!p.isArray() || p.items().size() < 2) continue;
        list.emplace_back(p.items()[0].toText(), p.items()[1].isNil() ? std::string() : p.items()[1].toText());
    }
    return saveCfg(list, fileArg(file));
}

std::string ENCODE(std::string_view clear, int mode) { return encode(clear, mode); }
std::string DECODE(std::string_view stored, int mode) { return decode(stored, mode); }
std::string ZPWDECODE(std::string_view stored) { return passwordDecode(stored); }

}  // namespace varnik
