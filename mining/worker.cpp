// The nonce search. Per extranonce2 value the coinbase, merkle root, header
// and midstate are made once; then a kernel scans aligned batches of nonces
// and reports the few whose top hash word passes a cheap test, and only
// those get the exact 256-bit comparison. No lock, allocation or big
// integer per nonce: counters move once per batch, the stop signal and
// jobSeq are read between batches. A share is handed to the connection's
// submitter without a lock: this thread runs at idle priority and may be
// set aside anywhere for as long as other work fills the processors.
#include "mining/worker.h"

#include <vector>

#include "chain/sha256/dispatch/choice.h"
#include "chain/sha256/scan.h"
#include "mining/work.h"
#include "support/hex.h"
#include "support/signal.h"

namespace mining {
namespace {

using chain::sha256::kScanBatch;

void putNonce(std::array<uint8_t, 80>& header, uint32_t nonce) {
    header[76] = static_cast<uint8_t>(nonce);
    header[77] = static_cast<uint8_t>(nonce >> 8);
    header[78] = static_cast<uint8_t>(nonce >> 16);
    header[79] = static_cast<uint8_t>(nonce >> 24);
}

bool jobIsOver(const pool::Client& client, const Job& job) {
    if (job.stopSignal && job.stopSignal->isClosed()) return true;
    return !client.isCurrent(job.seq);
}

}  // namespace

void mine(std::shared_ptr<pool::Client> client, std::shared_ptr<const Job> job, uint64_t index) {
    const int64_t threadCount = client->threadCount();
    const uint64_t threads = threadCount > 0 ? static_cast<uint64_t>(threadCount) : 0;
    const int64_t xn2size = client->extranonce2Size();
    const std::vector<uint8_t> noXn1;
    const std::vector<uint8_t>& xn1 = client->extranonce1() ? *client->extranonce1() : noXn1;
    const chain::sha256::Kernel& kernel = chain::sha256::activeKernel();
    const TargetCheck& target = job->check;
    // Shares the job's ownership: handing a share over copies no string.
    const std::shared_ptr<const std::string> jobID(job, &job->jobID);
    std::vector<uint32_t> found(kScanBatch);

    for (uint64_t k = 0;; ++k) {
        const std::optional<WorkUnit> unit = workUnit(index, threads, xn2size, k);
        if (!unit) return;  // nothing left to search until the next job

        const std::vector<uint8_t> xn2 = extranonce2(unit->xn2value, static_cast<size_t>(xn2size));
        const std::string xn2hex = support::hexEncode(xn2);
        std::array<uint8_t, 80> header =
            buildHeader(*job, merkleRoot(buildCoinbase(*job, xn1, xn2), job->branches));
        const chain::sha256::ScanWork work = chain::sha256::prepareScan(header);

        for (uint64_t first = unit->firstNonce; first < unit->endNonce; first += kScanBatch) {
            if (jobIsOver(*client, *job)) return;
            const uint32_t base = static_cast<uint32_t>(first);
            const size_t n = kernel.scan(work, base, kScanBatch, target.hiLimit, found.data());
            for (size_t i = 0; i < n; ++i) {
                const uint32_t nonce = found[i];
                putNonce(header, nonce);
                if (!target.everything && !target.meets(chain::DoubleSHA256(header))) continue;
                if (client->queueShare(jobID, xn2hex, job->ntime, nonce, job->seq) !=
                    pool::Handoff::queued) {
                    // Too late for this job or the connection: count what
                    // was hashed and leave.
                    client->addHashes(nonce - base + 1);
                    return;
                }
            }
            client->addHashes(kScanBatch);
        }
    }
}

}  // namespace mining
