// The session password: held in memory only, handed in by the starting program through the
// private channel, replaced by what a program started to change it sends back.
#include <unistd.h>

#include <mutex>

#include "contracts/varnik.h"
#include "os/os.h"
#include "session.h"
#include "symbols/session_globals.h"
#include "symbols/symbols.h"
#include "table/table.h"

namespace varnik {
namespace {

// A program started to change the password, until it has answered or ended.
struct PasswordReply {
    int fd = -1;
    std::string buffer;
};

struct SessionPassword {
    std::mutex mutex;
    std::string password;
    bool inheritedTaken = false;
    std::string inherited;
    std::vector<PasswordReply> replies;
};

SessionPassword& session() {
    static SessionPassword s;
    return s;
}

// Takes in the new passwords that started programs have sent back; the last one to arrive is the
// session's. Called with the session's mutex held.
void collectPasswordReplies(SessionPassword& s) {
    for (auto it = s.replies.begin(); it != s.replies.end();) {
        std::string message;
        const rt::os::ReplyState state = rt::os::readReply(it->fd, it->buffer, message);
        if (state == rt::os::ReplyState::Ready && !message.empty()) {
            s.password.swap(message);
            // A reconnect of this process's engine logs on with the password the user has now.
            if (rt::table::Engine* engine = rt::table::findEngine(rt::vars().text(rt::session::kEngineName)))
                engine->keepPassword(s.password);
        }
        rt::wipe(message);
        it = state == rt::os::ReplyState::Waiting ? it + 1 : s.replies.erase(it);
    }
}

}  // namespace

void watchPasswordReply(int fd) {
    std::lock_guard lock(session().mutex);
    session().replies.push_back({fd, {}});
}

void takePasswordReplies() {
    std::lock_guard lock(session().mutex);
    collectPasswordReplies(session());
}

std::string GETPASSWORD() {
    std::lock_guard lock(session().mutex);
    collectPasswordReplies(session());
    return session().password;
}

void sendPasswordBack(std::string_view password) { rt::os::sendReply(password); }

void setSessionPassword(std::string password) {
    std::lock_guard lock(session().mutex);
    // A new log-on: what a program started in the earlier session may still send back is not for it.
    for (PasswordReply& r : session().replies) {
        ::close(r.fd);
        rt::wipe(r.buffer);
    }
    session().replies.clear();
    rt::wipe(session().password);
    session().password = std::move(password);
    // A moved-from short text keeps its characters in its own buffer (on the caller's stack).
    rt::wipe(password);
}

std::string inheritedPassword() {
    std::lock_guard lock(session().mutex);
    if (!session().inheritedTaken) {
        session().inheritedTaken = true;
        session().inherited = rt::os::takeSecret().value_or(std::string());
    }
    return session().inherited;
}

}  // namespace varnik
