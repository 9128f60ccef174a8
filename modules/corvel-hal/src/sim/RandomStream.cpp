#include "corvel/hal/sim/RandomStream.hpp"

#include <cmath>

namespace corvel::hal::sim {
namespace {

constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ULL;  // SplitMix64's increment

}  // namespace

std::uint64_t mixBits(std::uint64_t value) {
    value = (value ^ (value >> 30U)) * 0xBF58476D1CE4E5B9ULL;
    value = (value ^ (value >> 27U)) * 0x94D049BB133111EBULL;
    return value ^ (value >> 31U);
}

RandomStream seededStream(std::uint64_t seed, std::uint64_t source) {
    // Two different sources give different starts for one seed (mixBits is a bijection), and so
    // do two seeds for one source.
    std::uint64_t counter = mixBits(seed + kGolden) ^ mixBits(source * kGolden + 1U);
    RandomStream stream;
    for (auto& word : stream.state) {
        counter += kGolden;
        word = mixBits(counter);
    }
    // Four consecutive outputs of a bijection of a counter are never all zero, the one state
    // xoshiro cannot leave.
    return stream;
}

double gaussian(RandomStream& stream) {
    if (stream.hasSpare) {
        stream.hasSpare = false;
        return stream.spare;
    }
    double u = 0.0;
    double v = 0.0;
    double s = 0.0;
    do {  // about 1.27 tries on average
        u = 2.0 * uniform(stream) - 1.0;
        v = 2.0 * uniform(stream) - 1.0;
        s = u * u + v * v;
    } while (s >= 1.0 || s == 0.0);
    const double scale = std::sqrt(-2.0 * std::log(s) / s);
    stream.spare = v * scale;
    stream.hasSpare = true;
    return u * scale;
}

double exponential(RandomStream& stream) { return -std::log(1.0 - uniform(stream)); }

}  // namespace corvel::hal::sim
