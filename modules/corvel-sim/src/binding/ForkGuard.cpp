#include "ForkGuard.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace corvel::simbinding {
namespace {

// The guarded thread, published by `guarded`: written before it is set, read after it is seen.
pthread_t guardedThread{};
std::atomic<bool> guarded{false};
std::atomic<std::uint64_t> refused{0};

// In the child, the forking thread is the only one, with the same identity as in the parent.
bool forkedByTheGuardedThread() {
    return guarded.load(std::memory_order_acquire) &&
           pthread_equal(pthread_self(), guardedThread) != 0;
}

// Only what is safe between fork and exec: no allocation, no lock, no Python.
void afterForkInChild() {
    if (forkedByTheGuardedThread()) {
        _exit(kRefusedForkStatus);
    }
}

void afterForkInParent() {
    if (forkedByTheGuardedThread()) {
        refused.fetch_add(1, std::memory_order_relaxed);
    }
}

}  // namespace

void registerForkGuard() {
    static const int registered = pthread_atfork(nullptr, &afterForkInParent, &afterForkInChild);
    static_cast<void>(registered);
}

bool guardForks(bool on) {
    const bool before = forkedByTheGuardedThread();
    if (on) {
        guarded.store(false, std::memory_order_release);
        guardedThread = pthread_self();
    }
    guarded.store(on, std::memory_order_release);
    return before;
}

std::uint64_t refusedForks() { return refused.load(std::memory_order_relaxed); }

}  // namespace corvel::simbinding
