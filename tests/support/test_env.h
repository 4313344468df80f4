// The tests' and benchmarks' view of the environment: variables read as plain strings.
#pragma once

#include <string>

namespace testutil {

// The variable's value; empty when it is not set.
std::string env(const char* name);

}  // namespace testutil
