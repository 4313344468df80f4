// The cost of the log-on password hash on this machine: the time to store a password (one hash)
// and to check one (one verification) at the programs' own cost, and at a few others for
// comparison. Prints the median of several runs each.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "crypto.h"

namespace {

double medianSeconds(int runs, const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    struct Cost {
        const char* what;
        varnik::PasswordHashCost cost;
    };
    const std::vector<Cost> costs = {
        {"2 passes, 64 MiB", {2, std::size_t(64) << 20}},
        {"3 passes, 64 MiB", {3, std::size_t(64) << 20}},
        {"the programs' cost: 2 passes, 128 MiB", varnik::kPasswordHashCost},
        {"3 passes, 256 MiB", {3, std::size_t(256) << 20}},
    };
    const std::string password = "Bench#Pw-2026";
    for (const Cost& c : costs) {
        std::string stored;
        const double store = medianSeconds(runs, [&] { stored = varnik::storeLogOnPassword(password, c.cost); });
        const double check = medianSeconds(runs, [&] { (void)varnik::checkLogOnPassword(stored, password); });
        std::printf("%-40s store %.3f s  check %.3f s  (median of %d)\n", c.what, store, check, runs);
    }
    return 0;
}
