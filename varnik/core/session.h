// What the session's files share inside Varnik: the watch on a started program's password reply,
// and what the log-on register tells the watch on the administrator's requests.
#pragma once

#include <string>
#include <vector>

namespace varnik {

// Watches the read end fd of a reply channel (rt::os::startDetached) for a new session password;
// the session owns fd from then on and closes it once the program has answered or ended, or at
// the next log-on (setSessionPassword).
void watchPasswordReply(int fd);
// Takes in a new session password that a started program has sent back meanwhile (the engine's
// log-on keeps it for its reconnects), as GETPASSWORD does.
void takePasswordReplies();

// The log-in ids this process has registered (APP_ENTER) and not yet closed (APP_EXIT).
std::vector<std::string> registeredLogIds();
// Called by APP_ENTER once a log-on is registered: starts the watch on the administrator's
// requests when the program asked for it (takeAdminRequests).
void sessionRegistered();

}  // namespace varnik
