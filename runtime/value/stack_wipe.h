// Wiping what dead stack frames hold.
#pragma once

#include "value/value.h"

namespace rt {

// Zeroes the stack below the caller's frame: the dead frames of the calls just made (a log-on)
// may still hold the characters of a secret that a moved-from or cleared short text left behind.
ORB_EXPORT void wipeStackBelow();

}  // namespace rt
