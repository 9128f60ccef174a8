#pragma once

// The ticks a session keeps of its run, in memory bounded by what was asked for: the newest
// ticks at full resolution (what Simulation.history and the CSV of a simulation show), and a
// thinned record of the whole run for the pictures, which never holds more than maxFrames.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <vector>

#include "SimulationRun.hpp"

namespace corvel::tools {

class TickLog {
public:
    // Every tick is kept at full resolution.
    static constexpr std::size_t kKeepAll = std::numeric_limits<std::size_t>::max();
    // The pictures' record holds at most this many ticks: a browser opens a replay of that
    // many frames at once, and a path of that many points draws in a blink.
    static constexpr std::size_t kMaxFrames = 50'000;

    explicit TickLog(std::size_t keepNewest = kKeepAll, std::size_t maxFrames = kMaxFrames);

    void add(const Tick& tick);

    // The newest ticks at full resolution, oldest first: all of them with kKeepAll, else at
    // most keepNewest.
    const std::deque<Tick>& recent() const { return recent_; }
    // The whole run for the pictures: every `stride`-th tick, and always the last one.
    std::vector<Tick> frames() const;
    std::size_t stride() const { return stride_; }
    // Ticks added since the start.
    std::uint64_t count() const { return count_; }
    std::size_t keepNewest() const { return keepNewest_; }
    // Changes how many newest ticks are kept from now on, dropping the oldest beyond it.
    void keep(std::size_t newest);

private:
    std::size_t keepNewest_;
    std::size_t maxFrames_;
    std::deque<Tick> recent_;
    // The ticks whose number (1 for the first) is a multiple of stride_.
    std::vector<Tick> thinned_;
    std::size_t stride_ = 1;
    std::uint64_t count_ = 0;
    Tick last_;
};

}  // namespace corvel::tools
