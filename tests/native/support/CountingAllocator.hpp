#pragma once

// Counts every allocation of the process, so that a test can show that a path allocates
// nothing. It replaces the global operator new: include it in one source file of a test
// executable of its own.

#include <atomic>
#include <cstdlib>
#include <new>

namespace corvel::testing {
inline std::atomic<long> allocations{0};
}

// The replacements pair malloc with free; optimised GCC builds cannot see that and warn.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
    corvel::testing::allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
