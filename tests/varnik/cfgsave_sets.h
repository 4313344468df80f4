// The two sets of connection entries helper_cfgsave saves in turn (as the configuration tool's Save
// writes them: all five in one save), for the helper and the tests that check its file.
#pragma once

#include <string>
#include <utility>
#include <vector>

inline std::vector<std::pair<std::string, std::string>> connectionSet(int which) {
    const std::string tag = which == 0 ? "old" : "new";
    return {{"FS_HOST", "4:" + tag + "-host"},
            {"FS_SOURCE", "4:" + tag + "-source-" + std::string(200 * (which + 1), 'x')},
            {"FS_UID", "4:" + tag + "-uid"},
            {"FS_PWD", "2:" + tag + "-stored-password"},
            {"DEFA_FSUSER_YN", which == 0 ? "0" : "1"}};
}
