// The operating system's request to end the program: SIGTERM and SIGINT. The handler only sets a
// flag and writes a byte into a pipe, so that every wait of the program can see the request at
// once: the event loop and modal dialogs watch the pipe, the server engine polls it beside its
// socket. What the program does then is its own affair; every wait that sees the request unwinds
// through rt::QuitApp.
#pragma once

#include "value/value.h"

namespace rt {

// Installs the handlers of SIGTERM and SIGINT (idempotent). Before this the signals keep their
// default action.
ORB_EXPORT void installQuitSignals();
// The program's own request to end (an administrator's log-off, say), taken as the signals are:
// quitSignalled() becomes true and the pipe wakes every wait. Any thread.
ORB_EXPORT void requestQuit();
// Whether SIGTERM or SIGINT has come since the handlers were installed, or requestQuit was called.
ORB_EXPORT bool quitSignalled();
// The read end of the pipe the handler writes into (non-blocking, close-on-exec; made at the first
// call): readable once a signal or a request has come. -1 only when no pipe could be made.
ORB_EXPORT int quitSignalFd();
// Empties the pipe (a watcher that has seen the request); quitSignalled() stays true.
ORB_EXPORT void drainQuitSignalFd();
// Forgets a signal that came (for tests that raise one and go on in the same process).
ORB_EXPORT void resetQuitSignal();

}  // namespace rt
