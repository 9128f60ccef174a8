#pragma once

// A program that runs on the simulated clock runs as one process: a forked copy of it would run
// the simulation a second time, print a second summary into the same reports, and leave the
// parent waiting on it. Python code can go around any Python-level refusal of fork (posix.fork,
// the C library's fork through ctypes), but not the C library's fork handlers: while a thread is
// guarded, a child it forks ends at once, before it returns from fork(), and the parent counts it.

#include <cstdint>

namespace corvel::simbinding {

// The exit status of a child that the guard ended.
inline constexpr int kRefusedForkStatus = 70;

// Registers the fork handlers, once per process.
void registerForkGuard();

// Guards the calling thread (`on`), or no thread; returns whether the calling thread was
// guarded before. Forks of other threads go on as ever (the workers of the trials, a browser).
bool guardForks(bool on);

// How many forks guarded threads made since the process started.
std::uint64_t refusedForks();

}  // namespace corvel::simbinding
