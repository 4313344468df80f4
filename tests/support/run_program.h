// A real program run by a test: its standard input from a text, its standard output and error
// captured through files of a folder the test owns, its exit status.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace testutil {

struct ProgramRun {
    int status = -1;  // exit status; -1 when the program did not exit normally or did not start
    std::string out, err;
};

struct ProgramIo {
    std::string input;  // standard input
    int errFd = -1;     // standard error to this descriptor (a terminal, say) instead of a file
    std::vector<std::pair<std::string, std::string>> env;  // set for the program only
};

// Starts argv[0] with argv; standard input is io.input, standard output goes to stdout.txt and
// (unless io.errFd) standard error to stderr.txt in workDir. The pid, or -1 (a test failure is
// recorded) when the program cannot be started.
pid_t startProgram(const std::vector<std::string>& argv, const std::filesystem::path& workDir,
                   const ProgramIo& io = {});

// Waits for a program startProgram started and reads what it wrote (err stays empty when its
// standard error went to io.errFd).
ProgramRun finishProgram(pid_t pid, const std::filesystem::path& workDir, const ProgramIo& io = {});

// startProgram, then finishProgram.
ProgramRun runProgram(const std::vector<std::string>& argv, const std::filesystem::path& workDir,
                      const ProgramIo& io = {});

}  // namespace testutil
