// A module program for the tests of OPENMODULEFORM: writes its arguments, the password it takes
// from the private channel and its own command line into the file ORB_TEST_OUT names.
#include <fstream>
#include <iterator>

#include "contracts/varnik.h"

int main(int argc, char** argv) {
    const char* out = std::getenv("ORB_TEST_OUT");
    if (!out) return 2;
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    const std::string ownCommandLine((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    const std::string tmp = std::string(out) + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary);
        f << "argc=" << argc << "\n";
        for (int i = 1; i < argc; ++i) f << "arg" << i << "=" << argv[i] << "\n";
        f << "secret=" << varnik::inheritedPassword() << "\n";
        f << "cmdline=" << ownCommandLine << "\n";
    }
    std::rename(tmp.c_str(), out);
    return 0;
}
