// The start-up hooks the runtime runs before Main.
#include "contracts/varnik.h"
#include "orbdesk.h"

namespace orbdesk {

// The database set-up hook: the launcher needs nothing here.
Value dbeSys(Args) { return {}; }

// The application set-up hook: prepares the runtime for a client program.
Value AppSys(Args) {
    varnik::CALLDLLFUNC("KVEX0010", "RunAppSet", {Value(2), Value(true)});
    return {};
}

}  // namespace orbdesk
