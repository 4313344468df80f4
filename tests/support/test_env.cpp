// The tests' and benchmarks' view of the environment (see test_env.h).
#include "test_env.h"

#include <cstdlib>

namespace testutil {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

}  // namespace testutil
