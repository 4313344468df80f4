// The answers remembered while a tree build runs. A menu names the same program codes many times,
// and neither the program control table nor the extension module files change the tree of one
// build once read (the launcher never writes them), so the rights checks and the module checks
// remember their answers per program code for the life of a BuildMemoScope.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orbdesk {

// The program control table is read once, in the order of its index (the program code), so that
// a check is a search in memory with the seek's rule (see listedLevel).
struct BuildMemo {
    bool active = false;
    std::unordered_map<std::string, std::optional<double>> levels;  // nullopt: not listed
    std::unordered_map<std::string, bool> modules;
    std::optional<std::vector<std::pair<std::string, double>>> levelTable;  // code, access
};

// The memo of the running build; inactive outside one.
BuildMemo& buildMemo();

// Starts a memo for the life of the scope, with PRGCTLM (when it is open) read in its index order;
// PRGCTLM is left at its end, the current work area as it was.
class BuildMemoScope {
public:
    BuildMemoScope();
    ~BuildMemoScope();
    BuildMemoScope(const BuildMemoScope&) = delete;
    BuildMemoScope& operator=(const BuildMemoScope&) = delete;
};

// The access level the program control table (as pairs of code and level, in code order) asks
// for `code`, as a seek on the table finds it: the first code that is not below the one asked
// for, when it begins with it. nullopt: the code is not listed.
std::optional<double> listedLevel(const std::vector<std::pair<std::string, double>>& table, const std::string& code);

}  // namespace orbdesk
