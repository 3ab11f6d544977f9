// The part of the TCP client that is the same on every platform: the
// record of the write that ended a connection. Reads and writes consult it,
// so that once a write has failed no later line continues a torn one and
// the reader reports why the connection ended.
#include <mutex>

#include "support/net.h"

namespace support {

Error Socket::brokenBy() const {
    std::lock_guard lock(brokenMu_);
    return broken_;
}

Error Socket::breakWith(Error err) {
    {
        std::lock_guard lock(brokenMu_);
        if (!broken_) broken_ = err;
    }
    shutdown();
    return err;
}

}  // namespace support
