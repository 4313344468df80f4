// Saves keys into a configuration file, for the tests of saves by several processes at once and of
// saves cut short by a kill.
//   varnik_helper_cfgsave <file> <key prefix> <count>
//     prints "ready" and waits until its standard input ends, so that the test can let several
//     helpers go at the same moment; then one save per key. Exit code 0 when every save succeeded.
//   varnik_helper_cfgsave --alternate <file>
//     saves the five connection entries as the configuration tool's Save does (one save of all
//     five), alternating between two sets of values without end; prints "saved" after the first
//     save. The test kills it at some moment and finds the file holding one set whole.
#include <cstdio>
#include <iostream>
#include <string>

#include "config.h"
#include "cfgsave_sets.h"

namespace {

int alternate(const std::string& file) {
    for (long i = 0;; ++i) {
        std::string error;
        if (!varnik::saveCfg(connectionSet(static_cast<int>(i % 2)), file, &error)) {
            std::cerr << error << "\n";
            return 1;
        }
        if (i == 0) std::cout << "saved" << std::endl;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--alternate") return alternate(argv[2]);
    if (argc != 4) {
        std::cerr << "usage: varnik_helper_cfgsave <file> <key prefix> <count>\n"
                     "       varnik_helper_cfgsave --alternate <file>\n";
        return 2;
    }
    const std::string file = argv[1];
    const std::string prefix = argv[2];
    const int count = std::stoi(argv[3]);
    std::cout << "ready" << std::endl;
    while (std::getchar() != EOF) {
    }
    for (int i = 0; i < count; ++i) {
        const std::string key = prefix + std::to_string(i);
        std::string error;
        if (!varnik::saveCfg({{key, "value of " + key}}, file, &error)) {
            std::cerr << error << "\n";
            return 1;
        }
    }
    return 0;
}
