// Pieces shared by the sources of the operating-system layer; not part of its interface: the owner
// of a file descriptor, the retry of calls a signal interrupts, whole writes and the text of an
// errno value.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace rt::os::detail {

// Owns one open file descriptor (or none, -1) and closes it exactly once: when the owner goes, is
// reset, or is given another one. Ownership moves (the source is left empty); it is never copied.
// reset() and the destructor are only ::close, so an owner may be reset in a forked child before
// exec; a child that ends with _exit runs no destructor and closes nothing behind its parent.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) noexcept : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }

    // Gives the descriptor up without closing it: the caller owns it now.
    [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }

    // Closes the descriptor held (if any) and holds fd instead.
    void reset(int fd = -1) noexcept {
        const int old = std::exchange(fd_, fd);
        if (old >= 0) ::close(old);
    }

    // Closes the descriptor now and says how that went: close's result (0, or -1 with errno set),
    // for a file whose last write errors only the close reports. 0 when none is held.
    int close() noexcept {
        const int old = release();
        return old >= 0 ? ::close(old) : 0;
    }

private:
    int fd_ = -1;
};

// Calls call() again while it fails with EINTR (a signal arrived before it did anything), and
// gives its last result: for the calls that return a negative value and set errno on failure.
template <class Call>
auto retryInterrupted(Call call) -> decltype(call()) {
    for (;;) {
        const auto result = call();
        if (!(result < 0 && errno == EINTR)) return result;
    }
}

// read(2) and write(2) with the retry.
inline ssize_t readSome(int fd, void* buffer, size_t size) {
    return retryInterrupted([&] { return ::read(fd, buffer, size); });
}
inline ssize_t writeSome(int fd, const void* data, size_t size) {
    return retryInterrupted([&] { return ::write(fd, data, size); });
}

// Writes all of data to fd; false (errno set, unless the descriptor took no byte at all) when it
// does not take it all: an error, or a full pipe that does not block.
inline bool writeAll(int fd, std::string_view data) {
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        const ssize_t n = writeSome(fd, p, left);
        if (n <= 0) return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// The system's text for an errno value ("No such file or directory").
inline std::string errnoText(int error) {
    char buffer[256];
    return strerror_r(error, buffer, sizeof buffer);  // the GNU form returns the text
}

// Sets *error to text when the caller asked for a reason.
inline void setError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

}  // namespace rt::os::detail
