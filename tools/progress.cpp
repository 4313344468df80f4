// The progress line of the administrator's tool (see progress.h).
#include "progress.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

namespace orb::admin {

namespace {
constexpr auto kRedrawPause = std::chrono::milliseconds(100);
}

bool Progress::shown() { return isatty(STDERR_FILENO) == 1; }

Progress::Progress(std::string what, int64_t total) : on_(shown()), what_(std::move(what)), total_(total) {}

Progress::~Progress() {
    if (!on_ || !drawn_) return;
    draw();
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void Progress::step(int64_t done) {
    done_ = done;
    if (!on_) return;
    const auto now = std::chrono::steady_clock::now();
    if (drawn_ && now - last_ < kRedrawPause) return;
    last_ = now;
    draw();
}

void Progress::draw() {
    std::string line = "\r" + what_ + ": " + std::to_string(done_);
    if (total_ > 0) line += " of " + std::to_string(total_) + " (" + std::to_string(done_ * 100 / total_) + "%)";
    line += "\x1b[K";  // the rest of an earlier, longer line goes
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    drawn_ = true;
}

}  // namespace orb::admin
