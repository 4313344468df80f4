// A module program for the launcher's tests: writes the values it was started with, one per
// line, and the password it takes from the private channel into the file ORB_TEST_OUT names.
// With ORB_TEST_NEW_PASSWORD set it first sends that back to its starter as a changed password,
// as the runner's change-password form does (so the file says that the answer is sent).
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "contracts/varnik.h"

int main(int argc, char** argv) {
    const char* out = std::getenv("ORB_TEST_OUT");
    if (!out) return 2;
    const std::string secret = varnik::inheritedPassword();
    if (const char* changed = std::getenv("ORB_TEST_NEW_PASSWORD")) varnik::sendPasswordBack(changed);
    const std::string tmp = std::string(out) + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary);
        f << "argc=" << argc << "\n";
        for (int i = 1; i < argc; ++i) f << "arg" << i << "=" << argv[i] << "\n";
        f << "secret=" << secret << "\n";
    }
    std::rename(tmp.c_str(), out);
    return 0;
}
