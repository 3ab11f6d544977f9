// The share hand-off's lists (see shares.h for why they are built so).
#include "pool/shares.h"

#include <algorithm>

namespace pool {
namespace {

constexpr uint64_t kTagOne = uint64_t{1} << 32;

uint64_t withFirst(uint64_t head, uint32_t first) {
    return ((head & ~uint64_t{0xffffffff}) + kTagOne) | first;
}

}  // namespace

ShareQueue::ShareQueue() : slots_(std::make_unique<Slot[]>(kCapacity)) {
    for (uint32_t i = 0; i + 1 < kCapacity; ++i) {
        slots_[i].next.store(i + 2, std::memory_order_relaxed);
    }
    free_.store(1, std::memory_order_release);
}

bool ShareQueue::tryPush(const std::shared_ptr<const std::string>& jobID, std::string_view xn2hex,
                         uint32_t ntime, uint32_t nonce) {
    uint64_t head = free_.load(std::memory_order_acquire);
    uint32_t taken = 0;
    for (;;) {
        taken = static_cast<uint32_t>(head);
        if (taken == 0) return false;
        // Another pusher may take this slot and relink it meanwhile; the
        // tag makes the swap below fail then, whatever was read here.
        const uint32_t after = slots_[taken - 1].next.load(std::memory_order_relaxed);
        if (free_.compare_exchange_weak(head, withFirst(head, after), std::memory_order_acquire,
                                        std::memory_order_acquire)) {
            break;
        }
    }
    inUse_.fetch_add(1, std::memory_order_relaxed);

    Slot& slot = slots_[taken - 1];
    FoundShare& share = slot.share;
    share.jobID = jobID;
    const size_t len = std::min(xn2hex.size(), kMaxExtranonce2Hex);
    std::copy_n(xn2hex.data(), len, share.xn2hex.data());
    share.xn2len = static_cast<uint8_t>(len);
    share.ntime = ntime;
    share.nonce = nonce;

    // Every push is a read-modify-write of ready_, so the consumer's one
    // exchange sees the contents of all the slots pushed before it.
    uint32_t newest = ready_.load(std::memory_order_relaxed);
    do {
        slot.next.store(newest, std::memory_order_relaxed);
    } while (!ready_.compare_exchange_weak(newest, taken, std::memory_order_release,
                                           std::memory_order_relaxed));
    return true;
}

uint32_t ShareQueue::takeOldestFirst() {
    uint32_t newest = ready_.exchange(0, std::memory_order_acquire);
    uint32_t oldest = 0;
    while (newest != 0) {
        Slot& slot = slots_[newest - 1];
        const uint32_t older = slot.next.load(std::memory_order_relaxed);
        slot.next.store(oldest, std::memory_order_relaxed);
        oldest = newest;
        newest = older;
    }
    return oldest;
}

void ShareQueue::release(uint32_t index) {
    Slot& slot = slots_[index];
    // The job may end here, on the consumer's thread, if this was its last
    // holder.
    slot.share.jobID.reset();
    uint64_t head = free_.load(std::memory_order_relaxed);
    do {
        slot.next.store(static_cast<uint32_t>(head), std::memory_order_relaxed);
    } while (!free_.compare_exchange_weak(head, withFirst(head, index + 1),
                                          std::memory_order_release, std::memory_order_relaxed));
    inUse_.fetch_sub(1, std::memory_order_release);
}

}  // namespace pool
