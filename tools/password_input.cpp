// Reading a password (see password_input.h).
#include "password_input.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "value/value.h"

namespace orb::admin {

namespace {

// A password asked on the terminal without echo.
std::string askHidden(const std::string& prompt) {
    std::cerr << prompt << std::flush;
    termios old{};
    tcgetattr(STDIN_FILENO, &old);
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    std::string line;
    const bool got = readLine(line);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    if (!got) {
        rt::wipe(line);
        throw rt::Error("no password given");
    }
    return line;
}

}  // namespace

bool readLine(std::string& line) {
    line.clear();
    for (int c; (c = std::getchar()) != EOF;) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return true;
        }
        line.push_back(static_cast<char>(c));
    }
    return !line.empty();
}

std::string readPassword(bool fromStandardInput, const std::string& forWhom) {
    std::string password;
    if (fromStandardInput) {
        if (!readLine(password)) throw rt::Error("no password on standard input");
    } else {
        if (!isatty(STDIN_FILENO))
            throw rt::Error("no terminal to ask the password on: give it on standard input with --password-stdin");
        password = askHidden("Password for " + forWhom + ": ");
        std::string again = askHidden("The same password again: ");
        const bool same = again == password;
        rt::wipe(again);
        if (!same) {
            rt::wipe(password);
            throw rt::Error("the two passwords differ");
        }
    }
    const size_t length = rt::text::length(password);
    if (password.empty() || length < kMinPassword || length > kMaxPassword ||
        password.find('\0') != std::string::npos) {
        rt::wipe(password);
        throw rt::Error("a password must be " + std::to_string(kMinPassword) + " to " + std::to_string(kMaxPassword) +
                        " characters long");
    }
    return password;
}

}  // namespace orb::admin
