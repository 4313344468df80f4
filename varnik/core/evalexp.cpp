// Run-time expressions from data ("EXP:" commands of menu entries and files), run restricted.
#include "contracts/varnik.h"
#include "expr/expr.h"
#include "symbols/symbols.h"

namespace varnik {

rt::Value EVALEXP(std::string_view command) {
    std::string_view text = command;
    if (text.substr(0, 4) == "EXP:") text.remove_prefix(4);
    // The commands come from data (menu entries, files): they run restricted.
    rt::DataScope fromData;
    try {
        return rt::expr::evaluate(text);
    } catch (const rt::Error& e) {
        SHOWMESS("ExprErr", MessageKind::Error, e.what());
        return {};
    }
}

}  // namespace varnik
