// What the session's files share inside Varnik: the watch on a started program's password reply.
#pragma once

namespace varnik {

// Watches the read end fd of a reply channel (rt::os::startDetached) for a new session password;
// the session owns fd from then on and closes it once the program has answered or ended, or at
// the next log-on (setSessionPassword).
void watchPasswordReply(int fd);

}  // namespace varnik
