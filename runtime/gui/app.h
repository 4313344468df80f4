// The start of a program: the Qt application, the application window, the start-up hooks and
// the program's Main, and the end through rt::QuitApp.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "value/value.h"

namespace rt::gui {

// Runs a program: makes the QApplication (offscreen when no display is there and
// QT_QPA_PLATFORM is unset), the application window, runs the start-up hooks "DBESYS" and
// "APPSYS" when they are registered as routines, then calls the routine "MAIN" with the
// command-line arguments (as texts; absent ones are not passed). Returns the exit code: 0 when
// Main returns, the code of rt::QuitApp when the program ends through it; an rt::Error that
// reaches here is shown as a message and gives 1.
// The arguments at the positions `secretArguments` (1 is the first) hold secrets, such as a
// password typed on the command line. Once copied, the process's argument memory (what the
// process list and /proc/<pid>/cmdline show) is rewritten as one text, the other arguments joined
// by blanks, so that other local users learn nothing of a secret while it runs, not even its
// length; argv then points at copies, in which the secrets are empty texts. MAIN gets the secrets
// as usual; its copies of them are wiped by wipeSecretArguments, or when the program ends.
ORB_EXPORT int runApplication(int argc, char** argv, const std::string& applicationName,
                              std::initializer_list<int> secretArguments = {});

// Wipes the values of the secret arguments that runApplication handed to MAIN (they become nil);
// the program calls it once it has taken what it needs from them.
ORB_EXPORT void wipeSecretArguments();

// The command-line arguments of the program as Values (argv[1..]).
ORB_EXPORT std::vector<rt::Value> argumentValues(int argc, char** argv);

}  // namespace rt::gui
