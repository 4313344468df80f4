// Secrets in this process's memory: no core dump of it and no reading of it by other processes.
#include <sys/prctl.h>
#include <sys/resource.h>

#include "os/os.h"

namespace rt::os {

bool keepMemoryPrivate() {
    const struct rlimit none { 0, 0 };
    const bool limited = ::setrlimit(RLIMIT_CORE, &none) == 0;
    const bool private_ = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
    return limited && private_;
}

}  // namespace rt::os
