#include "client.h"

#include <unistd.h>

#include <cstdlib>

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
    if (n.empty() || n == "." || n == ".." || n.find('/') != std::string::npos ||
        n.find('\\') != std::string::npos || n.find("..") != std::string::npos ||
        n.find('\0') != std::string::npos)
        throw rt::Error("\"" + n + "\" is not a file name of the client directory");
    return clientDir() / n;
}

std::filesystem::path clientConfigFile() { return clientDir() / kConfigFileName; }

}  // namespace varnik
