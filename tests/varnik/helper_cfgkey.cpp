// Encrypts a text under the site key, for the tests of several processes making the key at once:
// varnik_helper_cfgkey <clear text>
// It prints "ready", waits until its standard input ends, then prints the stored form.
#include <cstdio>
#include <iostream>
#include <string>

#include "crypto.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: varnik_helper_cfgkey <clear text>\n";
        return 2;
    }
    std::cout << "ready" << std::endl;
    while (std::getchar() != EOF) {
    }
    try {
        std::cout << varnik::encode(argv[1], varnik::kEncodePassword) << std::endl;
    } catch (const rt::Error& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
