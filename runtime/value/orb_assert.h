// ORB_ASSERT(cond, what): an invariant check of the checked builds (ORB_CHECKED defined, as the
// sanitizer builds of scripts/test.sh do). A broken invariant aborts the process with what was
// broken and where. In other builds the condition is compiled but never evaluated: it costs
// nothing.
#pragma once

#ifdef ORB_CHECKED

#include <cstdio>
#include <cstdlib>

namespace rt {
[[noreturn]] inline void invariantBroken(const char* what, const char* cond, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: invariant broken: %s (%s)\n", file, line, what, cond);
    std::fflush(stderr);
    std::abort();
}
}  // namespace rt

#define ORB_ASSERT(cond, what) \
    ((cond) ? static_cast<void>(0) : ::rt::invariantBroken((what), #cond, __FILE__, __LINE__))

#else

#define ORB_ASSERT(cond, what) static_cast<void>(sizeof((cond) ? 1 : 0))

#endif
