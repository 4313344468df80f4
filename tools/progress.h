// Progress of long work (loading, exporting, checking tables) on standard error. It is drawn only
// when standard error is a terminal; in a pipe, a file or a script the tool stays quiet.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace orb::admin {

class Progress {
public:
    // `what` names the work ("exporting SYSMENU"); `total` is the count step() runs up to (0 when
    // it is not known).
    Progress(std::string what, int64_t total);
    ~Progress();  // ends the progress line
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // `done` of the total are done. Redrawn at most ten times a second.
    void step(int64_t done);
    // The work is complete: the line ends showing the total.
    void finish() { done_ = total_; }

    // Whether progress is shown at all: standard error is a terminal.
    static bool shown();

private:
    void draw();

    bool on_;
    std::string what_;
    int64_t total_;
    int64_t done_ = 0;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point last_;
};

}  // namespace orb::admin
