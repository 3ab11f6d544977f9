// velk-bench's command line, as main parses it for the modes.
#pragma once

#include <string>

namespace velkbench {

struct Options {
    double seconds = 3.0;
    int threads = 0;  // 0 until main makes it the processor count
    int repeat = 1;
    bool json = false;
    bool variants = false;
    bool list = false;
    bool cpuTime = false;
    bool ceiling = false;
    bool units = false;
    int trials = 0;  // --trials: start-up trials to run instead of the table
    std::string kernel;
    const char* mask = nullptr;  // --mask's list, when given
};

}  // namespace velkbench
