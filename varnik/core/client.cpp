// The client directory: where it is, the files of it, and whether a path lies within it.
#include "client.h"

#include <unistd.h>

#include <cstdlib>

#include "contracts/varnik.h"

namespace varnik {

std::filesystem::path clientDir() {
    if (const char* dir = std::getenv(kClientDirVariable); dir && *dir) return std::filesystem::path(dir);
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) return exe.parent_path();
    return std::filesystem::current_path();
}

std::filesystem::path clientPath(std::string_view name) {
    const std::string n(name);
    if (n.empty() || n == "." || n == ".." || n.find('/') != std::string::npos || n.find('\\') != std::string::npos ||
        n.find("..") != std::string::npos || n.find('\0') != std::string::npos)
        throw rt::Error("\"" + n + "\" is not a file name of the client directory");
    return clientDir() / n;
}

std::filesystem::path clientConfigFile() { return clientDir() / kConfigFileName; }

namespace {
// The place a path names: absolute, with every link that exists followed and no trailing
// separator; empty when it cannot be worked out.
std::filesystem::path resolved(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path, ec);
    if (ec) return {};
    p = std::filesystem::weakly_canonical(p, ec);
    if (ec) return {};
    if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
    return p;
}
}  // namespace

bool withinClientDir(const std::filesystem::path& folder) {
    const std::filesystem::path dir = resolved(clientDir());
    const std::filesystem::path p = resolved(folder);
    if (dir.empty() || p.empty()) return false;
    auto at = p.begin();
    for (const auto& part : dir) {
        if (at == p.end() || *at != part) return false;
        ++at;
    }
    return true;
}

bool fileWithinClientDir(const std::filesystem::path& path) {
    const std::filesystem::path p = resolved(path);
    if (p.empty() || !p.has_filename()) return false;
    return withinClientDir(p.parent_path());
}

std::string CLIENTPATH(std::string_view name) {
    try {
        return clientPath(rt::text::trim(name)).string();
    } catch (const rt::Error&) {
        return {};
    }
}

std::string EXMODULEPATH(std::string_view name) { return CLIENTPATH(name); }

std::string tlsAuthorityFile(std::string_view configured) {
    const std::string name = rt::text::trim(configured);
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) return name;
    const std::string inClientDir = CLIENTPATH(name);
    return inClientDir.empty() ? name : inClientDir;
}

}  // namespace varnik
