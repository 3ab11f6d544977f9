// velk-miner: reads the command line, checks the payout address, logs the
// banner and then keeps one pool connection going for as long as it lives.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "chain/address.h"
#include "chain/sha256/dispatch/choice.h"
#include "chain/sha256/scan.h"
#include "cmd/velk-miner/options.h"
#include "cmd/velk-miner/startup.h"
#include "mining/notify.h"
#include "pool/client.h"
#include "support/log.h"
#include "support/platform.h"

namespace {

void writeLine(const std::string& message) {
    const std::string line = message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

int main(int argc, char** argv) {
    support::setUpConsole();
    const std::vector<std::string> args = support::programArgs(argc, argv);
    const cli::Options defaults = cli::defaultOptions(support::availableCpus());

    const cli::ParseResult parsed = cli::parseArgs(args, defaults);
    switch (parsed.status) {
        case cli::ParseStatus::help:
            cli::printUsage(defaults);
            return 0;
        case cli::ParseStatus::error:
            writeLine(parsed.message);
            cli::printUsage(defaults);
            return 2;
        case cli::ParseStatus::ok:
            break;
    }
    const cli::Options& options = parsed.options;

    if (options.payout.empty()) {
        cli::printUsage(defaults);
        return 2;
    }
    // Only the verdict matters here: the pool gets the address as typed.
    if (support::Error err = chain::ParseAddress(options.payout).err) {
        support::logFatal("bad payout address: " + err.message());
    }
    const int64_t threads = cli::clampThreads(options.threads);
    const std::string pool = cli::normalizePool(options.pool);
    support::logf("VelkMiner {} | pool {} | payout {} | threads {}", cli::kVersion, pool,
                  options.payout, threads);

    // CPU detection and the kernels' self-test, once and before the first
    // connection, so that no worker of the first job waits for them.
    chain::sha256::activeKernel();

    const cli::RunConnection connect = [&] {
        return pool::run(pool, options.payout, threads, mining::handleNotify, options.password);
    };
    const cli::Pause pause = [](std::chrono::seconds s) { std::this_thread::sleep_for(s); };
    for (;;) cli::connectOnce(connect, pause);
}
