// The session: password in memory, the log-on register, ending the program, record helpers,
// module start and run-time expressions.
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "client.h"
#include "contracts/varnik.h"
#include "expr/expr.h"
#include "os/os.h"
#include "symbols/symbols.h"
#include "table/table.h"

namespace varnik {
namespace {

constexpr const char* kRegisterTable = "LOGONREG";

// A program started to change the password, until it has answered or ended.
struct PasswordReply {
    int fd = -1;
    std::string buffer;
};

struct Session {
    std::mutex mutex;
    std::string password;
    bool inheritedTaken = false;
    std::string inherited;
    std::map<std::string, int64_t> registered;  // log-in id -> record of this process's log-on
    std::vector<PasswordReply> replies;
};

Session& session() {
    static Session s;
    return s;
}

std::string now() {
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    return buf;
}

// The log-on register of the session's engine, opened outside the work areas so that no
// program's current work area or record position changes; nullptr when it cannot be opened.
std::unique_ptr<rt::table::Table> openRegister() {
    rt::table::Engine* engine = rt::table::findEngine(rt::vars().text("ZZDBE_NAME"));
    if (!engine || !engine->connected()) return nullptr;
    try {
        return engine->open(kRegisterTable, false, 5);
    } catch (const rt::Error&) {
        return nullptr;
    }
}

std::string argumentText(const rt::Value& v) {
    if (v.isNil()) return {};
    if (v.isNumber()) return rt::text::trim(v.toText());
    return v.toText();
}

// Takes in the new passwords that started programs have sent back; the last one to arrive is the
// session's. Called with the session's mutex held.
void collectPasswordReplies(Session& s) {
    for (auto it = s.replies.begin(); it != s.replies.end();) {
        std::string message;
        const rt::os::ReplyState state = rt::os::readReply(it->fd, it->buffer, message);
        if (state == rt::os::ReplyState::Ready && !message.empty()) s.password.swap(message);
        rt::wipe(message);
        it = state == rt::os::ReplyState::Waiting ? it + 1 : s.replies.erase(it);
    }
}

void watchPasswordReply(int fd) {
    std::lock_guard lock(session().mutex);
    session().replies.push_back({fd, {}});
}

}  // namespace

std::string CLIENTPATH(std::string_view name) {
    try {
        return clientPath(rt::text::trim(name)).string();
    } catch (const rt::Error&) {
        return {};
    }
}

std::string EXMODULEPATH(std::string_view name) { return CLIENTPATH(name); }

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
}

std::string inheritedPassword() {
    std::lock_guard lock(session().mutex);
    if (!session().inheritedTaken) {
        session().inheritedTaken = true;
        session().inherited = rt::os::takeSecret().value_or(std::string());
    }
    return session().inherited;
}

bool APP_ENTER(std::string_view host, std::string_view program, std::string_view user, std::string_view logId) {
    auto reg = openRegister();
    if (!reg) return false;
    try {
        if (!reg->append()) {
            SHOWWRITEERR(std::string(kRegisterTable) + ": " + reg->lastError());
            return false;
        }
        reg->put("LOGINID", rt::Value(rt::text::trim(logId)));
        reg->put("HOST", rt::Value(rt::text::trim(host)));
        reg->put("PROGRAM", rt::Value(rt::text::trim(program)));
        reg->put("USERID", rt::Value(rt::text::trim(user)));
        reg->put("LOGON", rt::Value(now()));
        reg->commit();
        const int64_t recno = reg->recno();
        reg->unlock();
        std::lock_guard lock(session().mutex);
        session().registered[rt::text::trim(logId)] = recno;
        return true;
    } catch (const rt::Error& e) {
        SHOWWRITEERR(std::string(kRegisterTable) + ": " + e.what());
        return false;
    }
}

bool APP_EXIT(std::string_view logId) {
    const std::string id = rt::text::trim(logId);
    if (id.empty()) return false;
    auto reg = openRegister();
    if (!reg) return false;
    try {
        int64_t recno = 0;
        {
            std::lock_guard lock(session().mutex);
            auto it = session().registered.find(id);
            if (it != session().registered.end()) recno = it->second;
        }
        if (recno == 0) {
            // Not registered by this process: the latest open log-on with that id.
            for (reg->goTop(); !reg->eof(); reg->skip(1))
                if (rt::text::trim(reg->get("LOGINID").text()) == id &&
                    rt::text::trim(reg->get("LOGOFF").text()).empty())
                    recno = reg->recno();
        }
        if (recno == 0) return false;
        reg->goTo(recno);
        if (reg->eof() || !reg->lock(recno, 5)) return false;
        reg->put("LOGOFF", rt::Value(now()));
        reg->commit();
        reg->unlock();
        std::lock_guard lock(session().mutex);
        session().registered.erase(id);
        return true;
    } catch (const rt::Error& e) {
        SHOWWRITEERR(std::string(kRegisterTable) + ": " + e.what());
        return false;
    }
}

void QUITAPP() { throw rt::QuitApp(0); }

void APPQUIT(const rt::Value&, const rt::Value&) {
    APP_EXIT(rt::vars().text("ZZLOGID"));
    throw rt::QuitApp(0);
}

bool REC_LOCK(int attempts) {
    rt::table::Table* t = rt::table::areas().find();
    if (!t || t->eof()) return false;
    return t->lock(t->recno(), attempts);
}

bool ADDREC(int attempts) {
    rt::table::Table* t = rt::table::areas().find();
    if (!t) return false;
    // A busy database is mended by a retry; try as asked. A failure is said (a full disk, a
    // database gone): the caller stops without a message of its own.
    for (int i = 0; i < std::max(1, attempts); ++i) {
        if (t->append()) return true;
        if (i + 1 < std::max(1, attempts)) std::this_thread::sleep_for(std::chrono::milliseconds(rt::table::kLockPauseMs));
    }
    SHOWWRITEERR(t->name() + ": " + t->lastError());
    return false;
}

bool OPENMODULEFORM(const std::vector<rt::Value>& values) { return OPENMODULEFORM(values, false); }

bool OPENMODULEFORM(const std::vector<rt::Value>& values, bool passwordComesBack) {
    if (values.empty() || !values[0].isText()) return false;
    const std::string program = values[0].text();
    // Only a program of the client directory is started, whoever asks: the folder the path names
    // (a relative path is taken from the current directory, never looked up in PATH) must be it,
    // or one below it, with every link followed. The program file itself may be a link, as
    // installations make them.
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::absolute(program, ec);
    if (ec || !rt::os::fileExists(path.string())) {
        SHOWMESS("ModuleNotFd");
        return false;
    }
    if (!withinClientDir(path.parent_path())) {
        SHOWMESS("*UD*" + program + ": only programs of the client directory " + clientDir().string() + " are started");
        return false;
    }
    size_t count = values.size();
    while (count > 1 && values[count - 1].isNil()) --count;
    // The password reaches the program through the private channel alone: its own place holds an
    // empty argument, and a password in any other place stops the start.
    std::string secret = count > 3 ? argumentText(values[3]) : std::string();
    std::string session = GETPASSWORD();
    std::vector<std::string> args;
    bool leaks = false;
    for (size_t i = 1; i < count; ++i) {
        if (i == 3) {
            args.emplace_back();
            continue;
        }
        args.push_back(argumentText(values[i]));
        for (const std::string* password : {&secret, &session})
            if (!password->empty() && (args.back() == *password || rt::text::trim(args.back()) == *password)) leaks = true;
    }
    rt::wipe(session);
    std::string reason;
    pid_t started = -1;
    int reply = -1;
    if (!leaks) {
        const std::optional<std::string_view> channel =
            count > 3 ? std::optional<std::string_view>(secret) : std::nullopt;
        started = rt::os::startDetached(path.string(), args, channel, &reason,
                                        passwordComesBack ? &reply : nullptr);
    }
    rt::wipe(secret);
    for (std::string& a : args) rt::wipe(a);  // any of them may have held it
    if (leaks) {
        SHOWMESS("*UD*" + program + ": a password is handed to a program only in its own place");
        return false;
    }
    if (started < 0) {
        SHOWMESS("*UD*" + program + ": " + reason);
        return false;
    }
    if (reply >= 0) watchPasswordReply(reply);
    return true;
}

rt::Value EVALEXP(std::string_view command) {
    std::string_view text = command;
    if (text.substr(0, 4) == "EXP:") text.remove_prefix(4);
    // The commands come from data (menu entries, files): they run restricted.
    rt::DataScope fromData;
    try {
        return rt::expr::evaluate(text);
    } catch (const rt::Error& e) {
        SHOWMESS("*UD*" + std::string(e.what()));
        return {};
    }
}

}  // namespace varnik
