#pragma once

// Seeded random streams for the simulator's imperfections: one small engine per source of
// randomness, derived from the run's seed and a number that names the source, and the few
// distributions the simulator draws from. The distributions are written here, so that a draw
// depends on the seed alone, never on a standard library's implementation of them.

#include <array>
#include <cstdint>

namespace corvel::hal::sim {

// A xoshiro256** engine; a Gaussian draw's second value waits in `spare`.
struct RandomStream {
    std::array<std::uint64_t, 4> state{};
    double spare = 0.0;
    bool hasSpare = false;
};

// SplitMix64's finaliser: a bijective mix of 64 bits, in which each input bit moves about half
// of the output bits.
std::uint64_t mixBits(std::uint64_t value);

// The stream of source `source` for `seed`: the engine's state is four SplitMix64 outputs from a
// start that mixes both, so that the streams of different (seed, source) pairs are unrelated.
RandomStream seededStream(std::uint64_t seed, std::uint64_t source);

// The next 64 random bits. Inline, with uniform(): every simulation step draws a few.
inline std::uint64_t nextBits(RandomStream& stream) {
    auto& s = stream.state;
    const auto rotateLeft = [](std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); };
    const std::uint64_t result = rotateLeft(s[1] * 5U, 7) * 9U;
    const std::uint64_t t = s[1] << 17U;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotateLeft(s[3], 45);
    return result;
}

// Uniform in [0, 1): the top 53 bits of one draw.
inline double uniform(RandomStream& stream) {
    return static_cast<double>(nextBits(stream) >> 11U) * 0x1.0p-53;
}

// Standard normal (mean 0, standard deviation 1), by Marsaglia's polar method: pairs of uniform
// points in the unit disc, each accepted pair giving two independent values.
double gaussian(RandomStream& stream);

// Exponential with mean 1: -log(1 - u) for a uniform u, finite since 1 - u > 0.
double exponential(RandomStream& stream);

}  // namespace corvel::hal::sim
