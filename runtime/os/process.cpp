// Detached program start with a secret handed over on a private descriptor and an optional reply
// channel back, and the started program's side of both channels.
//
// startDetached in its steps:
//   1. the program is looked up in PATH and everything the children need (argv, environment, the
//      highest descriptor number) is built (Launch): after the fork only async-signal-safe calls;
//   2. the channels are opened (Channels): the secret pipe, filled at once and its write end
//      closed, the reply pipe, the status pipe and /dev/null, each close-on-exec and numbered at
//      or above kHighFd;
//   3. the double fork: an intermediate process makes a session of its own, forks the program and
//      ends at once, so the program is not our child and no zombie is left; the intermediate
//      process reports the program's pid on the status pipe, the program an exec that failed;
//   4. we reap the intermediate process and read the reports until the status pipe ends, which is
//      when the program has called exec (close-on-exec) or failed.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "os/internal.h"
#include "os/os.h"

extern char** environ;

namespace rt::os {

namespace {

using detail::errnoText;
using detail::Fd;
using detail::readSome;
using detail::retryInterrupted;
using detail::setError;
using detail::writeAll;
using detail::writeSome;

// Descriptors we create for the start are kept at or above this number, so that dup2 onto 0, 3
// and 4 in the program never overwrites one of them.
constexpr int kHighFd = 10;

// fd renumbered at or above kHighFd (close-on-exec), the old number closed; empty with errno set
// when it cannot be renumbered.
Fd moveHigh(Fd fd) {
    if (!fd || fd.get() >= kHighFd) return fd;
    return Fd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, kHighFd));
}

// A pipe, both ends close-on-exec and at or above kHighFd; false with errno set when it cannot
// be made.
bool openPipe(Fd& readEnd, Fd& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    readEnd = moveHigh(Fd(fds[0]));
    writeEnd = moveHigh(Fd(fds[1]));
    return readEnd && writeEnd;
}

// A name without '/' is looked up in PATH, as a shell would, but here before the fork.
bool resolveProgram(const std::string& program, std::string& path, std::string* error) {
    if (program.empty()) {
        setError(error, "no program given");
        return false;
    }
    if (program.find('/') != std::string::npos) {
        path = program;
        return true;
    }
    const char* env = std::getenv("PATH");
    const std::string dirs = env && *env ? env : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        const size_t end = dirs.find(':', start);
        std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + program;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
            path = candidate;
            return true;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    setError(error, "cannot start " + program + ": not found in PATH");
    return false;
}

// What the program is started with. envp points into the variables held here, so a Launch stays
// where it was made (it is neither copied nor moved).
class Launch {
public:
    Launch(std::string executable, const std::string& program, const std::vector<std::string>& args, bool withSecret,
           bool withReply)
        : executable_(std::move(executable)),
          secretVariable_(std::string(kSecretFdVariable) + "=" + std::to_string(kSecretFd)),
          replyVariable_(std::string(kReplyFdVariable) + "=" + std::to_string(kReplyFd)) {
        argv_.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) argv_.push_back(const_cast<char*>(a.c_str()));
        argv_.push_back(nullptr);
        // Our environment without the channel variables; the program's own are added.
        const std::string secretPrefix = std::string(kSecretFdVariable) + "=";
        const std::string replyPrefix = std::string(kReplyFdVariable) + "=";
        for (char** e = environ; e && *e; ++e)
            if (std::strncmp(*e, secretPrefix.c_str(), secretPrefix.size()) != 0 &&
                std::strncmp(*e, replyPrefix.c_str(), replyPrefix.size()) != 0)
                envp_.push_back(*e);
        if (withSecret) envp_.push_back(secretVariable_.data());
        if (withReply) envp_.push_back(replyVariable_.data());
        envp_.push_back(nullptr);
        const long openMax = ::sysconf(_SC_OPEN_MAX);
        maxFd_ = openMax <= 0 || openMax > 65536 ? 65536 : static_cast<int>(openMax);
    }
    Launch(const Launch&) = delete;
    Launch& operator=(const Launch&) = delete;

    // Replaces the calling process with the program; returns only when that failed (errno set).
    void exec() const { ::execve(executable_.c_str(), argv_.data(), envp_.data()); }
    // One above the highest descriptor number the process may have.
    int maxFd() const { return maxFd_; }

private:
    std::string executable_;
    std::string secretVariable_;  // ORB_SECRET_FD=3
    std::string replyVariable_;   // ORB_REPLY_FD=4
    std::vector<char*> argv_;
    std::vector<char*> envp_;
    int maxFd_ = 0;
};

// The descriptors of one start. The program gets devNull as 0, secretRead as 3 and replyWrite as
// 4; those and the status pipe's write end are closed on our side once the intermediate process
// has its copies. replyRead goes to the caller.
struct Channels {
    Fd secretRead;
    Fd replyRead, replyWrite;
    Fd statusRead, statusWrite;
    Fd devNull;
};

// Opens the channels of a start: "" or why they could not be opened.
std::string openChannels(std::optional<std::string_view> secret, bool withReply, Channels& ch) {
    if (secret) {
        Fd secretWrite;
        if (!openPipe(ch.secretRead, secretWrite)) return errnoText(errno);
        // The whole secret must fit into the pipe now: nobody reads it before the program runs.
        ::fcntl(secretWrite.get(), F_SETFL, O_NONBLOCK);
        if (!writeAll(secretWrite.get(), *secret)) return "the secret is too long for the private channel";
    }
    if (withReply && !openPipe(ch.replyRead, ch.replyWrite)) return errnoText(errno);
    if (!openPipe(ch.statusRead, ch.statusWrite)) return errnoText(errno);
    ch.devNull = moveHigh(Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC)));
    if (!ch.devNull) return errnoText(errno);
    return {};
}

// What the intermediate process and the program report on the status pipe.
struct Report {
    int32_t kind;  // kStarted: value is the pid; kForkFailed, kExecFailed: value is errno
    int32_t value;
};
constexpr int32_t kStarted = 1;
constexpr int32_t kForkFailed = 2;
constexpr int32_t kExecFailed = 3;

void report(int fd, int32_t kind, int32_t value) {
    const Report r{kind, value};
    writeSome(fd, &r, sizeof r);
}

// Closes every descriptor from `from` upwards except `keep`.
void closeFrom(int from, int keep, int maxFd) {
#ifdef SYS_close_range
    bool done = true;
    if (keep > from &&
        ::syscall(SYS_close_range, static_cast<unsigned>(from), static_cast<unsigned>(keep - 1), 0u) != 0)
        done = false;
    if (done && ::syscall(SYS_close_range, static_cast<unsigned>(keep + 1), ~0u, 0u) != 0) done = false;
    if (done) return;
#endif
    for (int fd = from; fd < maxFd; ++fd)
        if (fd != keep) ::close(fd);
}

// Puts the channel's copy on descriptor target (dup2's copy does not carry close-on-exec), or
// closes target when there is no channel.
void placeChannel(const Fd& channel, int target) {
    if (channel)
        ::dup2(channel.get(), target);
    else
        ::close(target);
}

// The program's process, after the second fork: default signal handling, stdin from /dev/null,
// the secret on 3, the reply channel on 4, no other descriptor of ours but the status pipe,
// which exec closes.
[[noreturn]] void execProgram(const Launch& launch, const Channels& ch) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    ::dup2(ch.devNull.get(), 0);
    placeChannel(ch.secretRead, kSecretFd);
    placeChannel(ch.replyWrite, kReplyFd);
    closeFrom(kReplyFd + 1, ch.statusWrite.get(), launch.maxFd());
    launch.exec();
    report(ch.statusWrite.get(), kExecFailed, errno);
    ::_exit(127);
}

// The intermediate process, after the first fork: a session of its own, one child, then gone.
[[noreturn]] void runIntermediate(const Launch& launch, Channels& ch) {
    ch.statusRead.reset();
    ::setsid();
    const pid_t child = ::fork();
    if (child < 0) {
        report(ch.statusWrite.get(), kForkFailed, errno);
        ::_exit(1);
    }
    if (child == 0) execProgram(launch, ch);
    report(ch.statusWrite.get(), kStarted, child);
    ::_exit(0);
}

// What the status pipe said: the program's pid, or the failure (its kind and errno).
struct Outcome {
    pid_t started = -1;
    int32_t failureKind = 0;
    int failure = 0;
};

// Reads the reports until the pipe ends.
Outcome readReports(int fd) {
    Outcome outcome;
    Report r{};
    while (readSome(fd, &r, sizeof r) == static_cast<ssize_t>(sizeof r)) {
        if (r.kind == kStarted) {
            outcome.started = r.value;
        } else {
            outcome.failureKind = r.kind;
            outcome.failure = r.value;
        }
    }
    return outcome;
}

// Why no program runs after the outcome; "" when it runs.
std::string failureText(const Outcome& outcome) {
    if (outcome.failureKind == kExecFailed) return errnoText(outcome.failure);
    if (outcome.failureKind == kForkFailed || outcome.started <= 0)
        return outcome.failure ? errnoText(outcome.failure) : std::string("the start failed");
    return {};
}

// The descriptor of a private channel that the environment variable names, which is removed; -1
// when there is none. Only a pipe is the channel: any other descriptor is not ours to use or close.
int channelFromEnvironment(const char* variable) {
    const char* value = std::getenv(variable);
    if (!value) return -1;
    const std::string text = value;
    ::unsetenv(variable);
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return -1;
    const int fd = std::atoi(text.c_str());
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return -1;
    return fd;
}

}  // namespace

pid_t startDetached(const std::string& program, const std::vector<std::string>& args,
                    std::optional<std::string_view> secret, std::string* error, int* reply) {
    std::string executable;
    if (!resolveProgram(program, executable, error)) return -1;
    auto fail = [&](const std::string& why) {
        setError(error, "cannot start " + program + ": " + why);
        return pid_t{-1};
    };
    const Launch launch(std::move(executable), program, args, secret.has_value(), reply != nullptr);
    Channels ch;
    if (const std::string why = openChannels(secret, reply != nullptr, ch); !why.empty()) return fail(why);

    const pid_t middle = ::fork();
    if (middle == 0) runIntermediate(launch, ch);
    const int forkError = errno;
    // The program's descriptors are its own now, and the status pipe ends with its exec.
    ch.statusWrite.reset();
    ch.devNull.reset();
    ch.secretRead.reset();
    ch.replyWrite.reset();
    if (middle < 0) return fail(errnoText(forkError));
    int middleStatus = 0;
    retryInterrupted([&] { return ::waitpid(middle, &middleStatus, 0); });

    const Outcome outcome = readReports(ch.statusRead.get());
    ch.statusRead.reset();
    if (const std::string why = failureText(outcome); !why.empty()) return fail(why);
    if (reply) {
        ::fcntl(ch.replyRead.get(), F_SETFL, O_NONBLOCK);
        *reply = ch.replyRead.release();
    }
    return outcome.started;
}

std::optional<std::string> takeSecret() {
    static std::mutex mutex;
    const std::lock_guard<std::mutex> guard(mutex);
    const Fd fd(channelFromEnvironment(kSecretFdVariable));
    if (!fd) return std::nullopt;
    constexpr size_t kLimit = 1u << 20;
    std::string secret;
    secret.reserve(4096);  // few reallocations, few stray copies of the secret
    char buffer[4096];
    for (;;) {
        const ssize_t n = readSome(fd.get(), buffer, sizeof buffer);
        if (n <= 0) break;
        if (secret.size() + static_cast<size_t>(n) > kLimit) break;
        secret.append(buffer, static_cast<size_t>(n));
    }
    explicit_bzero(buffer, sizeof buffer);
    return secret;
}

namespace {

// A reply frame: the message's length as four bytes, least significant first, then the message.
constexpr size_t kReplyHeader = 4;
constexpr size_t kReplyLimit = 1u << 16;

std::string replyFrame(std::string_view message) {
    std::string frame(kReplyHeader, '\0');
    for (size_t i = 0; i < kReplyHeader; ++i) frame[i] = static_cast<char>((message.size() >> (8 * i)) & 0xff);
    frame.append(message);
    return frame;
}

// The message of a whole frame in buffer; false when buffer holds less or more than one frame.
bool messageOfFrame(const std::string& buffer, std::string& message) {
    if (buffer.size() < kReplyHeader) return false;
    size_t length = 0;
    for (size_t i = 0; i < kReplyHeader; ++i)
        length |= static_cast<size_t>(static_cast<unsigned char>(buffer[i])) << (8 * i);
    if (buffer.size() != kReplyHeader + length) return false;
    message.assign(buffer, kReplyHeader, length);
    return true;
}

}  // namespace

bool sendReply(std::string_view message) {
    static std::mutex mutex;
    static bool answered = false;
    const std::lock_guard<std::mutex> guard(mutex);
    if (answered) return false;
    answered = true;
    const Fd fd(channelFromEnvironment(kReplyFdVariable));
    if (!fd || message.size() > kReplyLimit) return false;
    std::string frame = replyFrame(message);
    const bool written = writeAll(fd.get(), frame);
    explicit_bzero(frame.data(), frame.size());
    return written;
}

ReplyState readReply(int fd, std::string& buffer, std::string& message) {
    message.clear();
    if (fd < 0) return ReplyState::Closed;
    char chunk[4096];
    for (;;) {
        const ssize_t n = readSome(fd, chunk, sizeof chunk);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            explicit_bzero(chunk, sizeof chunk);
            return ReplyState::Waiting;
        }
        if (n > 0 && buffer.size() + static_cast<size_t>(n) <= kReplyHeader + kReplyLimit) {
            buffer.append(chunk, static_cast<size_t>(n));
            continue;
        }
        break;  // the end of the channel, an error, or more than a frame can hold
    }
    explicit_bzero(chunk, sizeof chunk);
    ::close(fd);  // the caller's end, handed over with this final answer
    const ReplyState state = messageOfFrame(buffer, message) ? ReplyState::Ready : ReplyState::Closed;
    explicit_bzero(buffer.data(), buffer.size());
    buffer.clear();
    return state;
}

}  // namespace rt::os
