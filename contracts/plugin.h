// The entry points of the plug-in libraries (KVEX0008, KVEX0010, KVEX0011, KVEX0017) and of the
// extension modules: C-linkage functions found by name, each with this one signature.
#pragma once

#include <cstddef>

#include "value/value.h"

namespace contracts {
// args[0..count) are the call's arguments; *result receives the function's result.
using PluginFunction = void (*)(const rt::Value* args, std::size_t count, rt::Value* result);
}  // namespace contracts

#define ORB_PLUGIN_FUNCTION(name) \
    extern "C" ORB_EXPORT void name(const rt::Value* args, std::size_t count, rt::Value* result)
