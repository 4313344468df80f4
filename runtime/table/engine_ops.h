// The engine-qualified table operations: routines registered by name for each engine as
// <engine name> + suffix, and resolved at run time from the engine name. The programs reach them
// through contracts/engine_ops.h, which gives these names under the contract.
//
//   _NET_USE(cTable, lExclusive, nAttempts [, cAlias])  .T. when open in the current work area
//   _CheckIndex(cIndexName + ".DBI" [, cKeyExpr])     .T. when the index can be used
//   _CrtNtxFile(cKeyExpr, cIndexName)                 builds the index for the current table
//   _SetNtxFile(aIndexNames)                          attaches them; the first orders the table
//   _SEEK(xKey [, ignored])                           first record whose key begins with xKey
//   _RecNo()                                          current record number
//   _DbCommitAll()                                    all changes written (.F. when one failed)
//   _DbUnlock()                                       locks of the current work area released
//   _DbCloseAll()                                     every table closed
//
// The engine name is ZZDBE_NAME for _NET_USE, _CheckIndex, _DbCloseAll and _DbCommitAll, and the
// engine of the current work area for the others.
#pragma once

#include <string>
#include <string_view>

#include "value/value.h"

namespace rt::table {

// The suffixes of the operations' routine names.
namespace ops {
inline constexpr const char* kNetUse = "_NET_USE";
inline constexpr const char* kCheckIndex = "_CheckIndex";
inline constexpr const char* kCrtNtxFile = "_CrtNtxFile";
inline constexpr const char* kSetNtxFile = "_SetNtxFile";
inline constexpr const char* kSeek = "_SEEK";
inline constexpr const char* kRecNo = "_RecNo";
inline constexpr const char* kDbCommitAll = "_DbCommitAll";
inline constexpr const char* kDbUnlock = "_DbUnlock";
inline constexpr const char* kDbCloseAll = "_DbCloseAll";
}  // namespace ops

// Registers the nine operations for an engine already registered under that name.
ORB_EXPORT void registerEngineOperations(std::string_view engineName);

// Calls <ZZDBE_NAME><suffix> (sessionEngine) or <engine of the current work area><suffix>.
ORB_EXPORT Value callSessionEngineOp(std::string_view suffix, Args args = {});
ORB_EXPORT Value callAreaEngineOp(std::string_view suffix, Args args = {});

}  // namespace rt::table
