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
#include "run_program.h"

namespace orbtest {

using AdmRun = testutil::ProgramRun;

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
        return testutil::startProgram(all, dir_, io(input));
    }
    AdmRun finish(pid_t pid) { return testutil::finishProgram(pid, dir_); }
    testutil::ProgramIo io(const std::string& input) const {
        testutil::ProgramIo io;
        io.input = input;
        if (pg()) io.env.emplace_back("PGPASSWORD", testutil::pgCluster()->password);
        return io;
    }
    AdmRun orbadm(const std::vector<std::string>& args, const std::string& input = {}) {
        rt::table::areas().closeAll();
        return finish(start(args, input));
    }
};

}  // namespace orbtest
