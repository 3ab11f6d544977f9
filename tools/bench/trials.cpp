// velk-bench --trials N: the miner's start-up choice made afresh N times
// (activeKernel makes it once a process), the forms it picked and the
// thread CPU time each choice took.
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "chain/sha256/dispatch/choice.h"
#include "chain/sha256/dispatch/registry.h"
#include "support/cpu_clock.h"
#include "tools/bench/modes.h"
#include "tools/bench/spread.h"

namespace velkbench {

int trialsTable(int trials, const std::string& hidden) {
    if (!hidden.empty()) std::printf("hidden instruction sets: %s\n", hidden.c_str());
    std::vector<std::pair<std::string, int>> picks;
    double least = 0, most = 0;
    for (int t = 0; t < trials; ++t) {
        const double start = support::threadCpuSeconds();
        const std::string name(chain::sha256::fastestUsable(chain::sha256::allKernels()).name);
        const double took = support::threadCpuSeconds() - start;
        least = t ? std::min(least, took) : took;
        most = t ? std::max(most, took) : took;
        const auto it = std::find_if(picks.begin(), picks.end(),
                                     [&](const auto& p) { return p.first == name; });
        if (it == picks.end())
            picks.emplace_back(name, 1);
        else
            ++it->second;
    }
    std::printf("start-up choice, %d times: %.3f-%.3f s of CPU time each\n", trials, least, most);
    std::printf("%-*s %6s\n", kNameWidth, "picked", "times");
    for (const auto& [name, n] : picks) std::printf("%-*s %6d\n", kNameWidth, name.c_str(), n);
    return 0;
}

}  // namespace velkbench
