// velk-bench: the runs of one figure across --repeat rounds. The best is the
// figure (other load only ever slows a run down); the worst and the spread
// show how much the machine, or the kernel, moved between rounds.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>

namespace velkbench {

// Width of the kernel column in every table: the longest form name.
constexpr int kNameWidth = 12;

struct Runs {
    double best = 0, worst = 0;
    int count = 0;

    void add(double rate) {
        best = count ? std::max(best, rate) : rate;
        worst = count ? std::min(worst, rate) : rate;
        ++count;
    }
    // (max - min) / max
    double spread() const { return best > 0 ? (best - worst) / best : 0; }
};

// One line of the spread table: a figure's best, worst and spread with one
// thread and with all.
inline void printRunsLine(const char* name, const Runs& one, const Runs& all) {
    std::printf("%-*s %10.2f %10.2f %6.1f%% %10.2f %10.2f %6.1f%%\n", kNameWidth, name,
                one.best / 1e6, one.worst / 1e6, 100 * one.spread(), all.best / 1e6,
                all.worst / 1e6, 100 * all.spread());
}

inline void printRunsHeader(int rounds) {
    std::printf("\nruns per figure: %d, round-robin (M/s)\n%-*s %10s %10s %7s %10s %10s %7s\n",
                rounds, kNameWidth, "kernel", "1t best", "1t worst", "spread", "all best",
                "all worst", "spread");
}

// The worst runs and spreads as JSON members, each with a leading comma.
inline std::string runsJson(const Runs& one, const Runs& all) {
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  ",\"one_worst\":%.0f,\"one_spread\":%.4f,\"all_worst\":%.0f,\"all_spread\":%.4f",
                  one.worst, one.spread(), all.worst, all.spread());
    return buf;
}

}  // namespace velkbench
