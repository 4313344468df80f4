// The module quickhop: the menu runner's start-up hooks and Main.
#pragma once

#include "value/value.h"

namespace quickhop {

// AppSys(): prepares the runtime through KVEX0010 RunAppSet (2, true).
rt::Value AppSys(rt::Args args);
// dbeSys(): nothing to prepare.
rt::Value dbeSys(rt::Args args);
// Main(cLogID, cUser, cPass, cLang, cMethod, cMain_Code, PP1, PP2, PP3): hands the nine values to
// CALLMENUMETHOD, registers the log-on and serves the method's windows until the end test holds.
rt::Value Main(rt::Args args);

// Registers "MAIN", "APPSYS" and "DBESYS" (and Varnik's CALLMENUMETHOD) for calls by name.
void registerRoutines();

}  // namespace quickhop
