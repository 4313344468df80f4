// Extension marks: whether a program's extension module exists.
#include "rules/extmark.h"

#include "contracts/varnik.h"
#include "os/os.h"
#include "rules/build_memo.h"

namespace orbdesk {

bool ExModuleExist(const std::string& cMethod) {
    BuildMemo& memo = buildMemo();
    if (memo.active) {
        auto known = memo.modules.find(cMethod);
        if (known != memo.modules.end()) return known->second;
    }
    const std::string path = varnik::EXMODULEPATH(cMethod + ".dll");
    const bool exists = !path.empty() && rt::os::fileExists(path);
    if (memo.active) memo.modules.emplace(cMethod, exists);
    return exists;
}

std::string ExtMark(const std::string& cLibname) { return ExModuleExist(rt::text::trim(cLibname)) ? "*" : ""; }

}  // namespace orbdesk
