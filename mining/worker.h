// The worker: one thread's nonce search for one job.
#pragma once

#include <cstdint>
#include <memory>

#include "mining/job.h"
#include "pool/client.h"

namespace mining {

// Searches the worker's share of the job and submits every header that meets
// the job's target. Returns at the first batch boundary after the job's stop
// signal closed or jobSeq moved past the job, when a share turns up after
// jobSeq moved on, or when the worker's part of the search space is spent.
void mine(std::shared_ptr<pool::Client> client, std::shared_ptr<const Job> job, uint64_t index);

}  // namespace mining
