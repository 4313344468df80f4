// Configuration files: a small exact reader and writer of INI text (format in config.h).
#include "config.h"

#include <fcntl.h>
#include <unistd.h>

#include <QLockFile>
#include <QString>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "client.h"
#include "os/os.h"
#include "symbols/symbols.h"

namespace varnik {

namespace {

constexpr int kLockWaitMs = 10000;
constexpr int kStaleLockMs = 2000;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

bool sameKey(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

struct Line {
    std::string text;  // without its line end
    std::string end;   // "\n", "\r\n", or "" for a last line without one
};

std::vector<Line> splitLines(const std::string& content) {
    std::vector<Line> lines;
    size_t start = 0;
    while (start < content.size()) {
        const size_t nl = content.find('\n', start);
        if (nl == std::string::npos) {
            lines.push_back({content.substr(start), ""});
            break;
        }
        const bool crlf = nl > start && content[nl - 1] == '\r';
        lines.push_back({content.substr(start, nl - start - (crlf ? 1 : 0)), crlf ? "\r\n" : "\n"});
        start = nl + 1;
    }
    return lines;
}

enum class Kind { Other, Blank, Comment, Section, Entry };

struct Parsed {
    Kind kind = Kind::Other;
    std::string_view key;   // Entry: the key without blanks
    size_t valueStart = 0;  // Entry: the position after '='
};

Parsed parse(std::string_view text, bool first) {
    Parsed p;
    size_t pos = 0;
    if (first && text.substr(0, 3) == "\xEF\xBB\xBF") pos = 3;
    while (pos < text.size() && isBlank(text[pos])) ++pos;
    if (pos == text.size()) {
        p.kind = Kind::Blank;
        return p;
    }
    const char c = text[pos];
    if (c == ';' || c == '#') {
        p.kind = Kind::Comment;
    } else if (c == '[') {
        p.kind = Kind::Section;
    } else if (const size_t eq = text.find('=', pos); eq != std::string_view::npos) {
        p.kind = Kind::Entry;
        p.key = trimBlanks(text.substr(pos, eq - pos));
        p.valueStart = eq + 1;
    }
    return p;
}

// The index of the first line holding key, or -1.
long findKey(const std::vector<Line>& lines, std::string_view key) {
    for (size_t i = 0; i < lines.size(); ++i) {
        const Parsed p = parse(lines[i].text, i == 0);
        if (p.kind == Kind::Entry && sameKey(p.key, key)) return static_cast<long>(i);
    }
    return -1;
}

// Reads the whole file. A missing file is an empty one (missing = true); other failures are errors.
bool readAll(const std::string& path, std::string& content, bool& missing, std::string& error) {
    std::string why;
    std::optional<std::string> read = rt::os::readFile(path, &why, &missing);
    content = read ? std::move(*read) : std::string();
    if (!read && !missing) error = why;
    return read || missing;
}

std::string fileName(const std::string& file) { return file.empty() ? clientConfigFile().string() : file; }

std::string checkKey(std::string_view key) {
    if (key.empty()) return "an empty key";
    if (key.find_first_of(std::string_view("=\n\r\0", 4)) != std::string_view::npos)
        return "the key \"" + std::string(key) + "\" holds '=', a line break or NUL";
    if (key.front() == '[' || key.front() == ';' || key.front() == '#')
        return "the key \"" + std::string(key) + "\" starts with '[', ';' or '#'";
    // On a file's first line a byte order mark is no part of the key, so such a key would be
    // written and never found again.
    if (key.substr(0, 3) == "\xEF\xBB\xBF") return "the key starts with a byte order mark";
    return {};
}

// Saves of this process run one at a time; the lock file orders them with other processes.
std::mutex saveMutex;

}  // namespace

std::string escapeCfgValue(std::string_view value) {
    std::string out;
    out.reserve(value.size() + 8);
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            case ' ': out += (i == 0 || i + 1 == value.size()) ? "\\s" : " "; break;
            default: out += c;
        }
    }
    return out;
}

std::string unescapeCfgValue(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\\' || i + 1 == text.size()) {
            out += c;
            continue;
        }
        switch (text[i + 1]) {
            case '\\': out += '\\'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case '0': out += '\0'; break;
            case 's': out += ' '; break;
            default: out += c; continue;  // a plain backslash; the next character is read normally
        }
        ++i;
    }
    return out;
}

std::string getCfg(std::string_view key, const std::string& file) {
    const std::string_view wanted = trimBlanks(key);
    if (wanted.empty()) return {};
    std::string content, error;
    bool missing = false;
    if (!readAll(fileName(file), content, missing, error) || missing) return {};
    const std::vector<Line> lines = splitLines(content);
    const long at = findKey(lines, wanted);
    if (at < 0) return {};
    const std::string& text = lines[static_cast<size_t>(at)].text;
    const size_t valueStart = parse(text, at == 0).valueStart;
    return unescapeCfgValue(trimBlanks(std::string_view(text).substr(valueStart)));
}

bool hasCfg(std::string_view key, const std::string& file) {
    const std::string_view wanted = trimBlanks(key);
    if (wanted.empty()) return false;
    std::string content, error;
    bool missing = false;
    if (!readAll(fileName(file), content, missing, error) || missing) return false;
    return findKey(splitLines(content), wanted) >= 0;
}

namespace {

using Changes = std::vector<std::pair<std::string_view, std::string_view>>;

// The pairs as they will be applied: keys trimmed, each once, the later value winning. A key
// that cannot be saved: why, and `changes` is incomplete.
std::string changesOf(const std::vector<std::pair<std::string, std::string>>& pairs, Changes& changes) {
    for (const auto& [rawKey, value] : pairs) {
        const std::string_view key = trimBlanks(rawKey);
        if (std::string why = checkKey(key); !why.empty()) return why;
        bool seen = false;
        for (auto& change : changes)
            if (sameKey(change.first, key)) {
                change.second = value;
                seen = true;
            }
        if (!seen) changes.emplace_back(key, value);
    }
    return {};
}

// Takes the lock file of the configuration `path`: "" when had, else why not.
std::string takeLock(QLockFile& lock, const std::string& path) {
    // A lock is stale when its owner is gone. A saver killed between making the lock file and
    // writing its owner into it leaves an empty file that names no owner; such a file is taken
    // over once it is older than kStaleLockMs. A live owner is never robbed: it holds a native
    // lock on the file, and a stale lock file is removed only when that native lock is free.
    lock.setStaleLockTime(kStaleLockMs);
    if (lock.tryLock(kLockWaitMs)) return {};
    switch (lock.error()) {
        case QLockFile::LockFailedError: return "cannot save to " + path + ": another program keeps it locked";
        case QLockFile::PermissionError: return "cannot save to " + path + ": its folder is missing or not writable";
        default: return "cannot save to " + path + ": its lock file cannot be made";
    }
}

// Writes each change into the line of its key; the keys not there yet come back as new lines.
std::vector<Line> applyChanges(std::vector<Line>& lines, const Changes& changes, const std::string& lineEnd) {
    std::vector<Line> added;
    for (const auto& [key, value] : changes) {
        const long at = findKey(lines, key);
        if (at >= 0) {
            // Keep the line up to its value: the key as spelt there, '=' and the blanks after it.
            Line& line = lines[static_cast<size_t>(at)];
            size_t valueStart = parse(line.text, at == 0).valueStart;
            while (valueStart < line.text.size() && isBlank(line.text[valueStart])) ++valueStart;
            line.text = line.text.substr(0, valueStart) + escapeCfgValue(value);
        } else {
            added.push_back({std::string(key) + "=" + escapeCfgValue(value), lineEnd});
        }
    }
    return added;
}

// Puts the new lines at the end of the part before the first section, before its closing blank
// lines.
void insertAdded(std::vector<Line>& lines, const std::vector<Line>& added, const std::string& lineEnd) {
    if (added.empty()) return;
    size_t at = 0;
    while (at < lines.size() && parse(lines[at].text, at == 0).kind != Kind::Section) ++at;
    while (at > 0 && parse(lines[at - 1].text, at - 1 == 0).kind == Kind::Blank) --at;
    if (at > 0 && lines[at - 1].end.empty()) {
        // A last line without a line end gets one. When its text ends in a carriage return, a
        // bare "\n" would join that return into a "\r\n" line end and take it out of the
        // value; "\r\n" keeps the text as it was read.
        Line& last = lines[at - 1];
        last.end = !last.text.empty() && last.text.back() == '\r' ? "\r\n" : lineEnd;
    }
    lines.insert(lines.begin() + static_cast<long>(at), added.begin(), added.end());
}

}  // namespace

bool saveCfg(const std::vector<std::pair<std::string, std::string>>& pairs, const std::string& file,
             std::string* error) {
    auto fail = [error](std::string why) {
        if (error) *error = std::move(why);
        return false;
    };
    std::string path;
    try {
        path = fileName(file);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    // A command stored in data writes only inside the client directory.
    if (rt::inDataScope() && !fileWithinClientDir(path))
        return fail("cannot save to " + path + ": a command stored in data writes only inside the client directory");

    Changes changes;
    if (std::string why = changesOf(pairs, changes); !why.empty()) return fail("cannot save to " + path + ": " + why);

    const std::lock_guard<std::mutex> inProcess(saveMutex);
    QLockFile lock(QString::fromLocal8Bit(path + ".lock"));
    if (std::string why = takeLock(lock, path); !why.empty()) return fail(why);

    std::string content, why;
    bool missing = false;
    if (!readAll(path, content, missing, why)) return fail(why);
    std::vector<Line> lines = splitLines(content);
    const std::string lineEnd = !lines.empty() && !lines.front().end.empty() ? lines.front().end : "\n";
    const std::vector<Line> added = applyChanges(lines, changes, lineEnd);
    insertAdded(lines, added, lineEnd);

    std::string out;
    out.reserve(content.size() + 64 * added.size());
    for (const Line& line : lines) out += line.text + line.end;
    if (!rt::os::replaceFile(path, out, &why)) return fail(why);
    return true;
}

}  // namespace varnik
