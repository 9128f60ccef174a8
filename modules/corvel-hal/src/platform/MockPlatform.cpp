#include "corvel/hal/platform/MockPlatform.hpp"

#include <atomic>
#include <stdexcept>
#include <string>

namespace corvel::hal::platform {
namespace {

std::atomic<bool> platformCreated{false};

// The low 32 bits of the steady clock's nanosecond count: a different noise stream each run.
std::uint32_t clockSeed() {
    return static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

void checkPort(int port) {
    if (port < 0 || port > MockPlatform::highestPort) {
        throw std::out_of_range("Analog port " + std::to_string(port) +
                                " is out of range (valid ports are 0 to 5)");
    }
}

}  // namespace

double defaultTimeSource() {
    static const auto start = std::chrono::steady_clock::now();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return static_cast<double>(std::chrono::nanoseconds(elapsed).count()) / 1e9;
}

MockPlatform& MockPlatform::instance() {
    static MockPlatform platform;
    return platform;
}

bool MockPlatform::exists() noexcept { return platformCreated.load(std::memory_order_acquire); }

MockPlatform::MockPlatform() : rng(clockSeed()), createdAt(std::chrono::steady_clock::now()) {
    platformCreated.store(true, std::memory_order_release);
}

MockPlatform::~MockPlatform() = default;

std::uint16_t MockPlatform::readAnalog(std::uint8_t port) {
    if (port > highestPort) {
        return 0;
    }

    float reading = 0.0F;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        const auto stored = static_cast<float>(analogValues[port]);
        const float noisy = addNoise(stored);
        // The stored value with the noise scaled by ten: a stored 512 reads 511 or 512.
        reading = stored + (noisy - stored) * 10.0F;
    }

    if (reading > 1023.0F) {
        return highestValue;
    }
    if (reading < 0.0F) {
        return 0;
    }
    return static_cast<std::uint16_t>(reading);
}

bool MockPlatform::ensureAvailable() {
    std::lock_guard<std::mutex> lock(stateMutex);
    return true;
}

void MockPlatform::setAnalogValue(int port, int value) {
    checkPort(port);
    if (value < 0 || value > highestValue) {
        throw std::out_of_range("Analog value " + std::to_string(value) +
                                " is out of range (valid values are 0 to 1023)");
    }
    std::lock_guard<std::mutex> lock(stateMutex);
    analogValues[static_cast<std::size_t>(port)] = static_cast<std::uint16_t>(value);
}

std::uint16_t MockPlatform::analogValue(int port) const {
    checkPort(port);
    std::lock_guard<std::mutex> lock(stateMutex);
    return analogValues[static_cast<std::size_t>(port)];
}

void MockPlatform::seedNoise(std::uint32_t seed) {
    std::lock_guard<std::mutex> lock(stateMutex);
    rng.seed(seed);
    noise.reset();
}

float MockPlatform::addNoise(float value) { return value + noise(rng); }

}  // namespace corvel::hal::platform
