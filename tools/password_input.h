// Passwords as orbadm takes them: asked twice on the terminal without echo, or one line of
// standard input; never from an argument or the environment.
#pragma once

#include <cstddef>
#include <string>

namespace orb::admin {

inline constexpr size_t kMinPassword = 8;   // as the runner's change-password form asks
inline constexpr size_t kMaxPassword = 64;  // as long as that form takes

// A line of standard input without its line end (a CR before the LF goes too). False at the end
// of the input with nothing read.
bool readLine(std::string& line);

// The password for `forWhom` (named in the terminal's prompt): one line of standard input when
// fromStandardInput, else asked twice on the terminal without echo. Checked for length (kMinPassword
// to kMaxPassword characters, no NUL) before the caller writes anything. Throws rt::Error, with
// what was read wiped.
std::string readPassword(bool fromStandardInput, const std::string& forWhom);

}  // namespace orb::admin
