// The job record and the decoding of a mining.notify into one. Pure: no
// connection, no threads, so every rule can be tested on its own.
#pragma once

#include <gmpxx.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chain/hash.h"
#include "support/signal.h"

namespace mining {

// The job's share target in the form the nonce search compares against,
// worked out once per job so that no worker touches a big integer per nonce.
struct TargetCheck {
    bool everything = false;          // target >= 2^256 - 1: every hash meets it
    std::array<uint32_t, 8> words{};  // target, most significant 32-bit word first
    uint32_t hiLimit = 0;             // min(target >> 224, 0xFFFFFFFF)

    static TargetCheck from(const mpz_class& target);
    // hash read as a little-endian 256-bit number, compared with the target.
    bool meets(const chain::Hash& hash) const;
};

struct Job {
    uint64_t seq = 0;
    std::shared_ptr<support::StopSignal> stopSignal;
    std::string jobID;
    chain::Hash prevHash{};
    std::vector<uint8_t> coinb1;
    std::vector<uint8_t> coinb2;
    std::vector<chain::Hash> branches;
    uint32_t version = 0;
    uint32_t nbits = 0;
    uint32_t ntime = 0;
    TargetCheck check;  // the job's target, fixed when the job is taken in
};

// The fields a mining.notify carries (everything but seq, stop signal and
// target check), or none when the notification must be dropped. params are the
// raw JSON texts of the elements; only the first eight are read.
std::optional<Job> decodeNotify(const std::vector<std::string>& params);

// The target of a job: the connection's share target when it has one, else
// the job's compact bits expanded, else (bits that do not expand) the
// difficulty-1 target.
mpz_class chooseTarget(const std::optional<mpz_class>& shareTarget, uint32_t nbits);

// A hexadecimal text read as an unsigned 32-bit number: empty gives 0, a
// non-hex character gives 0, growing past 0xFFFFFFFF gives 0xFFFFFFFF,
// whichever comes first from the left.
uint32_t parseUint32(std::string_view text);

}  // namespace mining
