// The administrator's tool run as the real program (ORBADM, a macro of the test target) on the
// launcher fixture's database, on the engine of the test's parameter: the launcher's rules and
// the tool's commands meet on one database. Output and exit status come back through files of the
// client directory.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "orbdesk_fixture.h"
#include "test_files.h"

namespace orbtest {

struct AdmRun {
    int status = -1;  // exit status; -1 when killed
    std::string out, err;
};

class OrbadmEngineTest : public OrbdeskEngineTest {
protected:
    std::vector<std::string> databaseOptions() const {
        if (!pg()) return {"--db", db_};
        const auto c = testutil::pgCluster();
        return {"--pg-host", c->host, "--pg-port", c->port, "--pg-db", db_, "--pg-user", c->user};
    }

    // Starts orbadm on the test's database with the given standard input; the pid.
    pid_t start(const std::vector<std::string>& args, const std::string& input = {}) {
        std::vector<std::string> all = {ORBADM};
        for (const std::string& a : databaseOptions()) all.push_back(a);
        all.insert(all.end(), args.begin(), args.end());
        const std::string in = (dir_ / "stdin.txt").string(), out = (dir_ / "stdout.txt").string(),
                          err = (dir_ / "stderr.txt").string();
        std::ofstream(in, std::ios::trunc) << input;
        const pid_t pid = fork();
        if (pid == 0) {
            const int fdIn = ::open(in.c_str(), O_RDONLY),
                      fdOut = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
                      fdErr = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fdIn, 0);
            dup2(fdOut, 1);
            dup2(fdErr, 2);
            std::vector<char*> argv;
            for (auto& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            if (pg()) setenv("PGPASSWORD", testutil::pgCluster()->password.c_str(), 1);
            execv(ORBADM, argv.data());
            _exit(127);
        }
        return pid;
    }
    AdmRun finish(pid_t pid) {
        int status = 0;
        waitpid(pid, &status, 0);
        AdmRun r;
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = testutil::readFile(dir_ / "stdout.txt");
        r.err = testutil::readFile(dir_ / "stderr.txt");
        return r;
    }
    AdmRun orbadm(const std::vector<std::string>& args, const std::string& input = {}) {
        rt::table::areas().closeAll();
        return finish(start(args, input));
    }
};

}  // namespace orbtest
