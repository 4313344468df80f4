// Saves keys into a configuration file, one save per key, for the tests of saves by several
// processes at once: varnik_helper_cfgsave <file> <key prefix> <count>
// It prints "ready" and waits until its standard input ends, so that the test can let several
// helpers go at the same moment. Exit code 0 when every save succeeded.
#include <cstdio>
#include <iostream>
#include <string>

#include "config.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: varnik_helper_cfgsave <file> <key prefix> <count>\n";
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
