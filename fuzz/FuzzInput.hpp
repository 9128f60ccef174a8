#pragma once

// Reads typed values off a fuzzer's bytes, front to back; once the bytes run out every value is
// zero. Floats come out finite: half of them small and round (an int16 in 64ths), the other half
// any finite float bit pattern, so that both ordinary worlds and extreme ones are reached.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace corvel::fuzz {

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

    bool flag() { return (byte() & 1U) != 0; }

    // A value from 0 to count - 1.
    std::uint8_t below(std::uint8_t count) { return static_cast<std::uint8_t>(byte() % count); }

    float finiteFloat() {
        if (flag()) {
            std::uint32_t bits = 0;
            for (int i = 0; i < 4; ++i) {
                bits = (bits << 8U) | byte();
            }
            float value = 0.0F;
            std::memcpy(&value, &bits, sizeof value);
            return std::isfinite(value) ? value : 0.0F;
        }
        const auto high = static_cast<std::uint16_t>(byte() << 8U);
        const auto raw = static_cast<std::int16_t>(high | byte());
        return static_cast<float>(raw) / 64.0F;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

}  // namespace corvel::fuzz
