// A real program run by a test (see run_program.h).
#include "run_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "test_files.h"

extern char** environ;

namespace testutil {

pid_t startProgram(const std::vector<std::string>& argv, const std::filesystem::path& workDir, const ProgramIo& io) {
    const std::string in = (workDir / "stdin.txt").string(), out = (workDir / "stdout.txt").string(),
                      err = (workDir / "stderr.txt").string();
    std::ofstream(in, std::ios::trunc) << io.input;

    // The environment: this process's, with the program's own variables replacing or added.
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
        bool replaced = false;
        for (const auto& [name, value] : io.env)
            if (std::strncmp(*e, name.c_str(), name.size()) == 0 && (*e)[name.size()] == '=') replaced = true;
        if (!replaced) envText.emplace_back(*e);
    }
    for (const auto& [name, value] : io.env) envText.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (std::string& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (io.errFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, io.errFd, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(rc);
        return -1;
    }
    return pid;
}

ProgramRun finishProgram(pid_t pid, const std::filesystem::path& workDir, const ProgramIo& io) {
    ProgramRun r;
    if (pid < 0) return r;
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = readFile(workDir / "stdout.txt");
    if (io.errFd < 0) r.err = readFile(workDir / "stderr.txt");
    return r;
}

ProgramRun runProgram(const std::vector<std::string>& argv, const std::filesystem::path& workDir, const ProgramIo& io) {
    return finishProgram(startProgram(argv, workDir, io), workDir, io);
}

}  // namespace testutil
