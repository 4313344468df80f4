// The routines by name of the core library's functions.
#pragma once

#include "value/value.h"

namespace varnik {

// Registers every function of contracts/varnik.h that the core library holds as a routine of its
// name, and withholds the ones that give away a secret (GETPASSWORD, ZPWDECODE, DECODE) from code
// that comes from data. varnik::init() calls it with the UI library's routines; idempotent.
ORB_EXPORT void registerCoreRoutines();

}  // namespace varnik
