// The hand-off of found shares from the hashing threads to the thread that
// writes them to the pool. The hashing threads run at idle priority, so the
// scheduler may set one aside at any instruction for as long as other work
// fills the processors; nothing one of them does may make the writer wait.
// So a push takes no lock and allocates nothing, and a pusher set aside
// half-way through holds up neither the writer nor the other pushers:
//
// - The slots are a fixed array, linked into two lists by index. A push
//   takes a slot off the free list (a compare-and-swap on a head tagged
//   with a count, so that a slot taken and given back between a pusher's
//   read and its swap cannot pass for untouched), fills it, and puts it on
//   the ready list with one more compare-and-swap. Until that swap the
//   share is the pusher's alone; after it, it is whole. (A ring would let a
//   pusher that had claimed a position but not filled it block every share
//   behind it.)
// - The one consumer takes the whole ready list with one exchange,
//   reverses it into the order of the pushes, and gives each slot back to
//   the free list when it is done with it.
//
// A full array is the bound on memory: the pusher is told so and decides
// how to wait.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace pool {

// The longest extranonce2 in hex a share can carry (the handshake refuses
// sizes above 32 bytes).
inline constexpr size_t kMaxExtranonce2Hex = 64;

// A share as the writer needs it.
struct FoundShare {
    // Shares ownership of the job's own id: no copy, no allocation.
    std::shared_ptr<const std::string> jobID;
    std::array<char, kMaxExtranonce2Hex> xn2hex{};
    uint8_t xn2len = 0;
    uint32_t ntime = 0;
    uint32_t nonce = 0;

    std::string_view extranonce2Hex() const { return {xn2hex.data(), xn2len}; }
};

class ShareQueue {
  public:
    // About 26 KiB a connection, and one slot for each of 256 workers. A
    // share normally leaves within a millisecond of its push; the array
    // fills only when shares are found faster than the socket takes them.
    static constexpr uint32_t kCapacity = 256;

    ShareQueue();
    ShareQueue(const ShareQueue&) = delete;
    ShareQueue& operator=(const ShareQueue&) = delete;

    // Any thread. Never blocks, allocates nothing; false when every slot is
    // taken. xn2hex is at most kMaxExtranonce2Hex characters.
    bool tryPush(const std::shared_ptr<const std::string>& jobID, std::string_view xn2hex,
                 uint32_t ntime, uint32_t nonce);

    // The one consumer: hands every share pushed so far to each(const
    // FoundShare&), in the order of the pushes, freeing each slot after
    // its call.
    template <class Each>
    void drain(Each&& each) {
        for (uint32_t at = takeOldestFirst(); at != 0;) {
            const uint32_t next = slots_[at - 1].next.load(std::memory_order_relaxed);
            each(static_cast<const FoundShare&>(slots_[at - 1].share));
            release(at - 1);
            at = next;
        }
    }

    // Slots taken and not yet given back: pushed, or being pushed, and not
    // yet done with by the consumer.
    uint32_t inUse() const { return inUse_.load(std::memory_order_acquire); }

  private:
    struct Slot {
        // 1 + the index of the slot after this one in its list; 0 ends it.
        std::atomic<uint32_t> next{0};
        FoundShare share;
    };

    // Takes the ready list whole; returns it oldest first (1 + index).
    uint32_t takeOldestFirst();
    // Empties slot index and puts it back on the free list.
    void release(uint32_t index);

    std::unique_ptr<Slot[]> slots_;
    // The free list's head: the count of swaps on it in the high half,
    // 1 + the first free slot's index in the low half (0: none free).
    std::atomic<uint64_t> free_{0};
    // 1 + the index of the newest pushed share; 0: none.
    std::atomic<uint32_t> ready_{0};
    std::atomic<uint32_t> inUse_{0};

    static_assert(std::atomic<uint64_t>::is_always_lock_free);
    static_assert(std::atomic<uint32_t>::is_always_lock_free);
};

}  // namespace pool
