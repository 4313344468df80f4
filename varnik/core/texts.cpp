// The message catalogue and the texts taken from it: messages by id, language names and code
// pages, weekday names; skin settings and the window title.
#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <map>
#include <mutex>
#include <sstream>

#include "client.h"
#include "config.h"
#include "contracts/varnik.h"
#include "os/os.h"
#include "symbols/session_globals.h"
#include "symbols/symbols.h"

namespace varnik {
namespace {

constexpr const char* kCatalogueFile = "Messages.Dat";
constexpr const char* kSkinsFile = "Skins.Dat";
constexpr int kLanguages = 3;

// The catalogue of the current client directory, read once and again when the file changes.
class Catalogue {
public:
    // The text of an id in a language; nullopt when the catalogue has no such id.
    std::optional<std::string> find(std::string_view id, int language) {
        std::lock_guard lock(mutex_);
        refresh();
        auto it = texts_.find(std::string(id));
        if (it == texts_.end()) return std::nullopt;
        if (language < 0 || language >= kLanguages) language = 0;
        const std::string& t = it->second[static_cast<size_t>(language)];
        return t.empty() ? it->second[0] : t;
    }

private:
    void refresh() {
        const std::filesystem::path path = clientDir() / kCatalogueFile;
        std::error_code ec;
        const auto stamp = std::filesystem::last_write_time(path, ec);
        if (path == path_ && !ec && stamp == stamp_) return;
        path_ = path;
        stamp_ = ec ? std::filesystem::file_time_type{} : stamp;
        texts_.clear();
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty() || line[0] == '#') continue;
            std::array<std::string, kLanguages> texts;
            std::stringstream fields(line);
            std::string id;
            std::getline(fields, id, '\t');
            for (auto& t : texts) std::getline(fields, t, '\t');
            if (!id.empty()) texts_[id] = std::move(texts);
        }
    }

    std::mutex mutex_;
    std::filesystem::path path_;
    std::filesystem::file_time_type stamp_{};
    std::map<std::string, std::array<std::string, kLanguages>> texts_;
};

Catalogue& catalogue() {
    static Catalogue c;
    return c;
}

int sessionLanguage() { return static_cast<int>(rt::vars().number(rt::session::kLanguage)); }

std::vector<std::string> splitList(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream in(s);
    std::string part;
    while (std::getline(in, part, ',')) out.push_back(part);
    return out;
}

}  // namespace

std::string SLL(std::string_view messageId) { return SLL(messageId, sessionLanguage()); }

std::string SLL(std::string_view messageId, int language) {
    const std::string id = rt::text::trim(messageId);
    return catalogue().find(id, language).value_or(id);
}

std::string withoutAccessKey(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // "(&X)": the mark of a text whose own letters are no keys.
        if (text.compare(i, 2, "(&") == 0 && i + 3 < text.size() && text[i + 3] == ')' && text[i + 2] != '&') {
            i += 3;
            continue;
        }
        if (text[i] == '&' && i + 1 < text.size()) ++i;  // "&&" keeps the second one
        out += text[i];
    }
    return out;
}

std::string GETLANGLIST() {
    std::string list;
    for (int lang = 0; lang < kLanguages; ++lang)
        list += catalogue().find("LangNames", lang).value_or("Language " + std::to_string(lang)) + ",";
    return list;
}

int languageCodePage(int language) {
    static const int kCodePages[kLanguages] = {437, 850, 936};
    return language >= 0 && language < kLanguages ? kCodePages[language] : kCodePages[0];
}

std::string GETLANGNAME(const rt::Value& codePage) {
    const int n = static_cast<int>(codePage.toNumber());
    for (int lang = 0; lang < kLanguages; ++lang)
        if (n == lang || n == languageCodePage(lang))
            return catalogue().find("LangNames", lang).value_or("Language " + std::to_string(lang));
    return {};
}

std::string GETSKINSSET(std::string_view key) { return getCfg(key, (clientDir() / kSkinsFile).string()); }

std::string GETSKINSFILE(std::string_view key) {
    const std::string name = rt::text::trim(GETSKINSSET(key));
    if (name.empty()) return {};
    try {
        const std::filesystem::path path = clientPath(name);
        return rt::os::fileExists(path.string()) ? path.string() : std::string();
    } catch (const rt::Error&) {
        return {};
    }
}

std::string TITLEFORMAT(std::string_view title) {
    std::string r = rt::text::trim(title);
    const std::string user = rt::text::trim(rt::vars().text(rt::session::kUser));
    if (!user.empty()) r += " - " + user + " @ " + HOSTNAME();
    return r;
}

std::string CURR_WEEK(int dayOfWeek) {
    const std::vector<std::string> names =
        splitList(catalogue()
                      .find("Weekdays", sessionLanguage())
                      .value_or("Sunday,Monday,Tuesday,Wednesday,Thursday,Friday,Saturday"));
    if (dayOfWeek < 1 || dayOfWeek > static_cast<int>(names.size())) return {};
    return names[static_cast<size_t>(dayOfWeek - 1)];
}

std::string HOSTNAME() { return rt::os::hostName(); }

}  // namespace varnik
