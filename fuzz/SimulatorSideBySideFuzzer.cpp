// The simulator's fast paths (the obstacle index kept between steps) against its straightforward
// reference on arbitrary worlds: every step, reading, ray and motion must agree to the bit.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzInput.hpp"
#include "SideBySide.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    corvel::fuzz::FuzzInput in(data, size);
    const std::string difference = corvel::fuzz::sideBySide(in);
    if (!difference.empty()) {
        std::fprintf(stderr, "fast path and reference differ: %s\n", difference.c_str());
        std::abort();
    }
    return 0;
}
