// The entry point of an extension module: a method of the menu runner kept in a library of its
// own, "<program code>.dll" in the client directory, loaded at run time when the runner is asked
// for that code.
//
// A module exports one C-linkage function, ORB_EXMODULE_OPEN, with the plug-in signature:
//
//     ORB_EXMODULE_FUNCTION {
//         // args[0] .. args[8]: the nine runner values, in order: log-in id, user, password,
//         //                     language, method (the program code), main code, PP1, PP2, PP3;
//         //                     absent ones are nil. The password slot holds the password the
//         //                     user logged on with (never empty for a logged-on user).
//         // args[9]:            the form parent: the application window's drawing area. The
//         //                     module's forms are its children (a part per form, holding the
//         //                     form's controls); a form closes by destroying that part.
//         *result = rt::Value(true);  // true: forms are open; false: nothing to run (the module
//                                     // has shown the reason itself)
//     }
//
// When it is called, the user is logged on, the session globals (ZZUSER, ZZLOGID, ZZLANG,
// ZZMENU ...) are set and ZZMENUMODE is 0: the runner ends once the module's last form is gone.
// A module that wants the runner to stay while it has no form open sets ZZMENUMODE to 1; the
// runner then ends when the application window is hidden. Handlers of the module's controls run
// from the runner's event loop. The library stays loaded until the program ends.
#pragma once

#include "contracts/plugin.h"

namespace contracts {

// The name of the entry point, as resolved in the module.
inline constexpr const char* kExModuleEntry = "ORB_EXMODULE_OPEN";
// The suffix of a module's file after its program code.
inline constexpr const char* kExModuleSuffix = ".dll";
// args[kExModuleParent] is the form parent; args before it are the nine runner values.
inline constexpr std::size_t kExModuleValues = 9;
inline constexpr std::size_t kExModuleParent = 9;

}  // namespace contracts

#define ORB_EXMODULE_FUNCTION ORB_PLUGIN_FUNCTION(ORB_EXMODULE_OPEN)
