// The right-click menu entries a site adds for a program and a menu name ("CtxMenus.Dat").
#include <fstream>
#include <sstream>

#include "client.h"
#include "contracts/varnik.h"

namespace varnik {

std::vector<ContextEntry> contextMenuEntries(std::string_view program, std::string_view menu) {
    // "CtxMenus.Dat" in the client directory: program id, menu name, message id of the caption and
    // the "EXP:" command, separated by tabs; lines starting with # are comments.
    std::vector<ContextEntry> entries;
    std::ifstream in(clientDir() / "CtxMenus.Dat");
    std::string line;
    const std::string p = rt::text::upper(rt::text::trim(program)), m = rt::text::upper(rt::text::trim(menu));
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        std::stringstream fields(line);
        std::string fp, fm, caption, command;
        std::getline(fields, fp, '\t');
        std::getline(fields, fm, '\t');
        std::getline(fields, caption, '\t');
        std::getline(fields, command, '\t');
        if (rt::text::upper(rt::text::trim(fp)) == p && rt::text::upper(rt::text::trim(fm)) == m && !command.empty())
            entries.push_back({SLL(caption), command});
    }
    return entries;
}

}  // namespace varnik
