// The hashing threads' priority: lowered for the calling thread alone, so
// that the thread that started it (in the miner, the one talking to the
// pool) keeps its own.
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <thread>

#include "support/platform.h"

namespace {

struct Standing {
    int policy = -1;
    int nice = 0;
};

Standing standingOfThisThread() {
    Standing s;
    sched_param param{};
    if (pthread_getschedparam(pthread_self(), &s.policy, &param) != 0) s.policy = -1;
    s.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    return s;
}

// Makes sched_setscheduler fail with EPERM for the calling thread (and the
// threads it starts), as a sandbox's system-call filter would. False when
// the filter cannot be installed (qemu-user, for one, refuses seccomp).
bool refuseSchedulerChanges() {
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_sched_setscheduler, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog prog{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    // Both are per thread: the rest of the test process is untouched.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

TEST(Priority, LowersTheCallingThreadOnly) {
    const Standing before = standingOfThisThread();
    Standing inside;
    std::thread([&] {
        support::lowerThreadPriority();
        inside = standingOfThisThread();
    }).join();
    EXPECT_EQ(inside.policy, SCHED_IDLE);
    const Standing after = standingOfThisThread();
    EXPECT_EQ(after.policy, before.policy);
    EXPECT_EQ(after.nice, before.nice);
    EXPECT_NE(after.policy, SCHED_IDLE);
}

// Where the idle policy is refused, the thread takes nice 19 for itself
// alone: nice 19 given to the process id would land on the main thread,
// which in the miner is the one that talks to the pool.
TEST(Priority, RefusedIdlePolicyFallsBackToNice19ForTheThread) {
    const Standing before = standingOfThisThread();
    bool filtered = false;
    Standing inside;
    std::thread([&] {
        filtered = refuseSchedulerChanges();
        if (!filtered) return;
        support::lowerThreadPriority();
        inside = standingOfThisThread();
    }).join();
    if (!filtered) GTEST_SKIP() << "no seccomp filter here";
    EXPECT_NE(inside.policy, SCHED_IDLE);
    EXPECT_EQ(inside.nice, 19);
    const Standing after = standingOfThisThread();
    EXPECT_EQ(after.policy, before.policy);
    EXPECT_EQ(after.nice, before.nice);
}

}  // namespace
