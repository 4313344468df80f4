// Detached program start with a secret handed over on a private descriptor, and the started
// program's side that takes the secret.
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

#include "os/os.h"

extern char** environ;

namespace rt::os {

namespace {

std::string errnoText(int error) {
    char buffer[256];
    return strerror_r(error, buffer, sizeof buffer);
}

void setError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

// Descriptors we create for the start are kept at or above this number, so that dup2 onto 0 and 3
// in the program never overwrites one of them.
constexpr int kHighFd = 10;

int moveHigh(int fd) {
    if (fd < 0 || fd >= kHighFd) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, kHighFd);
    ::close(fd);
    return moved;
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
    ssize_t n;
    do n = ::write(fd, &r, sizeof r);
    while (n < 0 && errno == EINTR);
}

// Writes all of data to fd (a pipe); false when the pipe does not take it all.
bool writeAll(int fd, std::string_view data) {
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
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

}  // namespace

pid_t startDetached(const std::string& program, const std::vector<std::string>& args,
                    std::optional<std::string_view> secret, std::string* error, int* reply) {
    std::string executable;
    if (!resolveProgram(program, executable, error)) return -1;

    // Everything the children need is built before the fork: after it only async-signal-safe calls.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const std::string secretVariable = std::string(kSecretFdVariable) + "=" + std::to_string(kSecretFd);
    const std::string secretPrefix = std::string(kSecretFdVariable) + "=";
    const std::string replyVariable = std::string(kReplyFdVariable) + "=" + std::to_string(kReplyFd);
    const std::string replyPrefix = std::string(kReplyFdVariable) + "=";
    std::vector<char*> envp;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, secretPrefix.c_str(), secretPrefix.size()) != 0 &&
            std::strncmp(*e, replyPrefix.c_str(), replyPrefix.size()) != 0)
            envp.push_back(*e);
    if (secret) envp.push_back(const_cast<char*>(secretVariable.c_str()));
    if (reply) envp.push_back(const_cast<char*>(replyVariable.c_str()));
    envp.push_back(nullptr);

    long openMax = ::sysconf(_SC_OPEN_MAX);
    const int maxFd = openMax <= 0 || openMax > 65536 ? 65536 : static_cast<int>(openMax);

    int secretRead = -1;
    if (secret) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            setError(error, "cannot start " + program + ": " + errnoText(errno));
            return -1;
        }
        secretRead = moveHigh(fds[0]);
        int secretWrite = moveHigh(fds[1]);
        if (secretRead < 0 || secretWrite < 0) {
            const int e = errno;
            if (secretRead >= 0) ::close(secretRead);
            if (secretWrite >= 0) ::close(secretWrite);
            setError(error, "cannot start " + program + ": " + errnoText(e));
            return -1;
        }
        // The whole secret must fit into the pipe now: nobody reads it before the program runs.
        ::fcntl(secretWrite, F_SETFL, O_NONBLOCK);
        const bool written = writeAll(secretWrite, *secret);
        ::close(secretWrite);
        if (!written) {
            ::close(secretRead);
            setError(error, "cannot start " + program + ": the secret is too long for the private channel");
            return -1;
        }
    }

    // The reply pipe: the program writes on 4, we keep the read end.
    int replyPipe[2] = {-1, -1};
    if (reply) {
        if (::pipe2(replyPipe, O_CLOEXEC) != 0) replyPipe[0] = replyPipe[1] = -1;
        replyPipe[0] = moveHigh(replyPipe[0]);
        replyPipe[1] = moveHigh(replyPipe[1]);
        if (replyPipe[0] < 0 || replyPipe[1] < 0) {
            const int e = errno;
            for (int fd : {replyPipe[0], replyPipe[1], secretRead})
                if (fd >= 0) ::close(fd);
            setError(error, "cannot start " + program + ": " + errnoText(e));
            return -1;
        }
    }
    auto closeReply = [&] {
        for (int& fd : replyPipe)
            if (fd >= 0) ::close(std::exchange(fd, -1));
    };

    int status[2];
    if (::pipe2(status, O_CLOEXEC) != 0) {
        const int e = errno;
        if (secretRead >= 0) ::close(secretRead);
        closeReply();
        setError(error, "cannot start " + program + ": " + errnoText(e));
        return -1;
    }
    status[0] = moveHigh(status[0]);
    status[1] = moveHigh(status[1]);
    const int devNull = moveHigh(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (status[0] < 0 || status[1] < 0 || devNull < 0) {
        const int e = errno;
        for (int fd : {status[0], status[1], devNull, secretRead})
            if (fd >= 0) ::close(fd);
        closeReply();
        setError(error, "cannot start " + program + ": " + errnoText(e));
        return -1;
    }

    const pid_t middle = ::fork();
    if (middle == 0) {
        // The intermediate process: a session of its own, one child, then gone.
        ::close(status[0]);
        ::setsid();
        const pid_t child = ::fork();
        if (child < 0) {
            report(status[1], kForkFailed, errno);
            ::_exit(1);
        }
        if (child == 0) {
            // The program: default signal handling, stdin from /dev/null, the secret on 3,
            // no other descriptor of ours.
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            struct sigaction dfl {};
            dfl.sa_handler = SIG_DFL;
            for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
            ::dup2(devNull, 0);
            if (secretRead >= 0) {
                ::dup2(secretRead, kSecretFd);  // the copy does not carry close-on-exec
            } else {
                ::close(kSecretFd);
            }
            if (replyPipe[1] >= 0) {
                ::dup2(replyPipe[1], kReplyFd);
            } else {
                ::close(kReplyFd);
            }
            closeFrom(kReplyFd + 1, status[1], maxFd);
            ::execve(executable.c_str(), argv.data(), envp.data());
            report(status[1], kExecFailed, errno);
            ::_exit(127);
        }
        report(status[1], kStarted, child);
        ::_exit(0);
    }
    const int forkError = errno;
    ::close(status[1]);
    ::close(devNull);
    if (secretRead >= 0) ::close(secretRead);
    if (replyPipe[1] >= 0) ::close(std::exchange(replyPipe[1], -1));
    if (middle < 0) {
        ::close(status[0]);
        closeReply();
        setError(error, "cannot start " + program + ": " + errnoText(forkError));
        return -1;
    }
    int middleStatus = 0;
    while (::waitpid(middle, &middleStatus, 0) < 0 && errno == EINTR) {
    }

    // The pipe ends when the program has called exec (close-on-exec) or failed.
    pid_t started = -1;
    int failure = 0;
    int32_t failureKind = 0;
    Report r{};
    for (;;) {
        const ssize_t n = ::read(status[0], &r, sizeof r);
        if (n < 0 && errno == EINTR) continue;
        if (n != static_cast<ssize_t>(sizeof r)) break;
        if (r.kind == kStarted) {
            started = r.value;
        } else {
            failureKind = r.kind;
            failure = r.value;
        }
    }
    ::close(status[0]);
    if (failureKind == kExecFailed) {
        closeReply();
        setError(error, "cannot start " + program + ": " + errnoText(failure));
        return -1;
    }
    if (failureKind == kForkFailed || started <= 0) {
        closeReply();
        setError(error,
                 "cannot start " + program + ": " + (failure ? errnoText(failure) : std::string("the start failed")));
        return -1;
    }
    if (reply) {
        ::fcntl(replyPipe[0], F_SETFL, O_NONBLOCK);
        *reply = replyPipe[0];
    }
    return started;
}

std::optional<std::string> takeSecret() {
    static std::mutex mutex;
    const std::lock_guard<std::mutex> guard(mutex);
    const int fd = channelFromEnvironment(kSecretFdVariable);
    if (fd < 0) return std::nullopt;
    constexpr size_t kLimit = 1u << 20;
    std::string secret;
    secret.reserve(4096);  // few reallocations, few stray copies of the secret
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (secret.size() + static_cast<size_t>(n) > kLimit) break;
        secret.append(buffer, static_cast<size_t>(n));
    }
    explicit_bzero(buffer, sizeof buffer);
    ::close(fd);
    return secret;
}

namespace {
// A reply frame: the message's length as four bytes, least significant first, then the message.
constexpr size_t kReplyHeader = 4;
constexpr size_t kReplyLimit = 1u << 16;
}  // namespace

bool sendReply(std::string_view message) {
    static std::mutex mutex;
    static bool answered = false;
    const std::lock_guard<std::mutex> guard(mutex);
    if (answered) return false;
    answered = true;
    const int fd = channelFromEnvironment(kReplyFdVariable);
    if (fd < 0) return false;
    if (message.size() > kReplyLimit) {
        ::close(fd);
        return false;
    }
    std::string frame(kReplyHeader, '\0');
    for (size_t i = 0; i < kReplyHeader; ++i) frame[i] = static_cast<char>((message.size() >> (8 * i)) & 0xff);
    frame.append(message);
    const bool written = writeAll(fd, frame);
    explicit_bzero(frame.data(), frame.size());
    ::close(fd);
    return written;
}

ReplyState readReply(int fd, std::string& buffer, std::string& message) {
    message.clear();
    if (fd < 0) return ReplyState::Closed;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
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
    ::close(fd);
    ReplyState state = ReplyState::Closed;
    if (buffer.size() >= kReplyHeader) {
        size_t length = 0;
        for (size_t i = 0; i < kReplyHeader; ++i)
            length |= static_cast<size_t>(static_cast<unsigned char>(buffer[i])) << (8 * i);
        if (buffer.size() == kReplyHeader + length) {
            message.assign(buffer, kReplyHeader, length);
            state = ReplyState::Ready;
        }
    }
    explicit_bzero(buffer.data(), buffer.size());
    buffer.clear();
    return state;
}

}  // namespace rt::os
