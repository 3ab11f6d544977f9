// Job intake: turns a mining.notify into a job and starts its workers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pool/client.h"

namespace mining {

// Runs on the connection's reading thread; drops a malformed notification
// without a trace.
void handleNotify(const std::shared_ptr<pool::Client>& client,
                  const std::vector<std::string>& params);

}  // namespace mining
