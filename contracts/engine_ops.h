// The engine-qualified table operations as the programs, Varnik and the plug-ins call them. The
// operations, their arguments and how the engine is chosen are described in the runtime's header
// (table/engine_ops.h); this header gives the suffixes and the calls under the contract's names.
#pragma once

#include "table/engine_ops.h"

namespace contracts {

using rt::table::ops::kCheckIndex;
using rt::table::ops::kCrtNtxFile;
using rt::table::ops::kDbCloseAll;
using rt::table::ops::kDbCommitAll;
using rt::table::ops::kDbUnlock;
using rt::table::ops::kNetUse;
using rt::table::ops::kRecNo;
using rt::table::ops::kSeek;
using rt::table::ops::kSetNtxFile;

}  // namespace contracts
