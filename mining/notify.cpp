// Job intake: a mining.notify becomes a Job, the previous job's workers are
// told to stop, and `threads` detached workers start on the new one.
#include "mining/notify.h"

#include <cstdlib>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "mining/job.h"
#include "mining/worker.h"
#include "support/log.h"
#include "support/platform.h"
#include "support/signal.h"

namespace mining {

namespace {
// VELK_PRIORITY=normal keeps the hashing threads at the process's own
// priority, for a machine that does nothing but mine (and for tests that
// share a busy machine and wait for shares); anything else, idle.
bool workersAtIdlePriority() {
    static const bool idle = [] {
        const char* v = std::getenv("VELK_PRIORITY");
        return v == nullptr || std::string_view(v) != "normal";
    }();
    return idle;
}
}  // namespace

void handleNotify(const std::shared_ptr<pool::Client>& client,
                  const std::vector<std::string>& params) {
    std::optional<Job> decoded = decodeNotify(params);
    if (!decoded) return;
    Job& job = *decoded;

    job.check = TargetCheck::from(chooseTarget(client->shareTarget(), job.nbits));

    job.stopSignal = std::make_shared<support::StopSignal>();
    job.seq = client->switchJob(job.stopSignal, job.jobID);
    const int64_t threads = client->threadCount();
    support::logf("new job {} | txs {} | threads {}", job.jobID, job.branches.size(), threads);

    auto shared = std::make_shared<const Job>(std::move(job));
    for (int64_t i = 0; i < threads; ++i) {
        // Thread creation can only fail when the system is out of threads;
        // the workers already started carry on with the job.
        try {
            std::thread([client, shared, index = static_cast<uint64_t>(i)]() mutable {
                // Hashing takes only the time nothing else on the machine
                // wants; this (the reading) thread keeps its priority.
                if (workersAtIdlePriority()) support::lowerThreadPriority();
                mine(std::move(client), std::move(shared), index);
            }).detach();
        } catch (const std::system_error& e) {
            support::logf("worker {} not started: {}", i, e.what());
            break;
        }
    }
}

}  // namespace mining
