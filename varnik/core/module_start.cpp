// Starting module programs (OPENMODULEFORM): only programs of the client directory, the password
// through the private channel alone, a reply channel for a program that may change it.
#include <filesystem>
#include <optional>

#include "client.h"
#include "contracts/varnik.h"
#include "os/os.h"
#include "session.h"
#include "valuetext.h"

namespace varnik {

namespace {

// The program's arguments from values[1] up to values[count - 1], an empty one in the password's
// place (3). True when a password, the one given or the session's, stands in another place.
bool moduleArguments(const std::vector<rt::Value>& values, size_t count, const std::string& secret,
                     std::vector<std::string>& args) {
    std::string session = GETPASSWORD();
    const std::string& sessionPassword = session;
    bool leaks = false;
    for (size_t i = 1; i < count; ++i) {
        if (i == 3) {
            args.emplace_back();
            continue;
        }
        args.push_back(argumentText(values[i]));
        for (const std::string* password : {&secret, &sessionPassword})
            if (!password->empty() && (args.back() == *password || rt::text::trim(args.back()) == *password))
                leaks = true;
    }
    rt::wipe(session);
    return leaks;
}

}  // namespace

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
        SHOWMESS("ModuleNotFd", MessageKind::Warning);
        return false;
    }
    if (!withinClientDir(path.parent_path())) {
        SHOWMESS("ModuleOutside", MessageKind::Error, program);
        return false;
    }
    size_t count = values.size();
    while (count > 1 && values[count - 1].isNil()) --count;
    // The password reaches the program through the private channel alone: its own place holds an
    // empty argument, and a password in any other place stops the start.
    std::string secret = count > 3 ? argumentText(values[3]) : std::string();
    std::vector<std::string> args;
    const bool leaks = moduleArguments(values, count, secret, args);
    std::string reason;
    pid_t started = -1;
    int reply = -1;
    if (!leaks) {
        const std::optional<std::string_view> channel =
            count > 3 ? std::optional<std::string_view>(secret) : std::nullopt;
        started = rt::os::startDetached(path.string(), args, channel, &reason, passwordComesBack ? &reply : nullptr);
    }
    rt::wipe(secret);
    for (std::string& a : args) rt::wipe(a);  // any of them may have held it
    if (leaks) {
        SHOWMESS("ModulePwdPlace", MessageKind::Error, path.filename().string());
        return false;
    }
    if (started < 0) {
        SHOWMESS("ModuleStartErr", MessageKind::Error, path.filename().string() + ": " + reason);
        return false;
    }
    if (reply >= 0) watchPasswordReply(reply);
    return true;
}

}  // namespace varnik
