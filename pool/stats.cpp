// The hash-rate reporter. Its ticker keeps to a fixed 15 s grid from its
// start (a late tick does not shift the next one), and the rate divides by
// the time really elapsed since the previous report.
#include "pool/stats.h"

#include <fmt/format.h>

#include <array>
#include <string>

#include "pool/client.h"
#include "support/log.h"

namespace pool {

void statsLoop(const Client& client, support::DoneSignal& done,
               std::chrono::steady_clock::duration period) {
    using Clock = std::chrono::steady_clock;
    uint64_t last = client.hashCount();
    Clock::time_point lastTime = Clock::now();
    Clock::time_point nextTick = lastTime + period;
    for (;;) {
        if (done.waitUntil(nextTick)) return;
        Clock::time_point now = Clock::now();
        uint64_t h = client.hashCount();
        double count = static_cast<double>(h - last);
        double seconds = std::chrono::duration<double>(now - lastTime).count();
        double rate = seconds > 0 ? count / seconds : 0.0;
        support::logf("hashrate {} | shares {} | job {}", humanRate(rate), client.shareCount(),
                      client.lastJobId());
        last = h;
        lastTime = now;
        // Ticks missed while this thread was late are dropped, not bunched.
        while (nextTick <= now) nextTick += period;
    }
}

std::string humanRate(double hashesPerSecond) {
    static constexpr std::array<const char*, 5> units = {"H/s", "kH/s", "MH/s", "GH/s", "TH/s"};
    double value = hashesPerSecond;
    size_t index = 0;
    while (value >= 1000 && index < units.size() - 1) {
        value /= 1000;
        ++index;
    }
    return fmt::format("{:.2f} {}", value, units[index]);
}

}  // namespace pool
