#include "corvel/hal/platform/MockPlatform.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <stdexcept>
#include <string>
#include <utility>

#include "corvel/hal/sim/SimWorld.hpp"

namespace corvel::hal::platform {
namespace {

std::atomic<bool> platformCreated{false};

// The low 32 bits of the steady clock's nanosecond count: a different noise stream each run.
std::uint32_t clockSeed() {
    return static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

// Nanoseconds on a clock that costs a few nanoseconds to read, at the kernel's tick (a few
// milliseconds): cheap enough to time every read of a run.
std::uint64_t coarseNanoseconds() {
#ifdef CLOCK_MONOTONIC_COARSE
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000U +
           static_cast<std::uint64_t>(now.tv_nsec);
#else
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
#endif
}

// Adds the real time of its scope to `total`, when `timed`.
class ReadTimer {
public:
    ReadTimer(bool timed, std::uint64_t& total)
        : total_(timed ? &total : nullptr), began_(timed ? coarseNanoseconds() : 0) {}
    ~ReadTimer() {
        if (total_ != nullptr) {
            *total_ += coarseNanoseconds() - began_;
        }
    }
    ReadTimer(const ReadTimer&) = delete;
    ReadTimer& operator=(const ReadTimer&) = delete;

private:
    std::uint64_t* total_;
    std::uint64_t began_;
};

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

MockPlatform::~MockPlatform() {
    // The time source goes first: it may refer to the world it drives.
    timeSource = nullptr;
    world.reset();
}

std::uint16_t MockPlatform::readAnalog(std::uint8_t port) {
    if (port > highestPort) {
        return 0;
    }

    {
        std::lock_guard<std::mutex> lock(simMutex);
        const ReadTimer timer(world != nullptr, readNanoseconds);
        stepSimulation();
        if (world) {
            ++analogReads;
            if (const auto simulated = world->readAnalog(port)) {
                return *simulated;
            }
            // A program that reads this port in a simulation gets no simulated value: note it,
            // so that the run can say so.
            storedReads |= 1U << port;
        }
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

void MockPlatform::stepSimulation() {
    if (!simEnabled || !world || !timeSource) {
        return;
    }
    const double now = timeSource();
    // A clock that answers NaN or an infinity has not moved: were it the reference, every
    // later difference would be NaN and the world would never step again.
    if (!std::isfinite(now)) {
        return;
    }
    const double dt = now - lastSimTime;
    // Also when the clock stood still or went back: the new time is the next reference.
    lastSimTime = now;
    if (!(dt > 0.0)) {
        return;
    }
    // Time beyond the longest step is dropped, not carried over.
    world->step(static_cast<float>(std::min(dt, static_cast<double>(maxSimStep))));
}

std::unique_ptr<sim::SimWorld> MockPlatform::attachWorld(std::unique_ptr<sim::SimWorld> next) {
    std::lock_guard<std::mutex> lock(simMutex);
    std::swap(world, next);
    attachment = 0;  // whoever attached the old world no longer owns what is attached
    return next;
}

std::uint64_t MockPlatform::attachSimulation(std::unique_ptr<sim::SimWorld> next,
                                             std::function<double()> source) {
    std::unique_ptr<sim::SimWorld> replaced;
    std::function<double()> oldSource;
    {
        std::lock_guard<std::mutex> lock(simMutex);
        replaced = std::exchange(world, std::move(next));
        oldSource = std::exchange(timeSource, std::move(source));
        lastSimTime = 0.0;
        simEnabled = true;
        storedReads = 0;
        analogReads = 0;
        readNanoseconds = 0;
        attachment = ++lastAttachment;
        return attachment;
    }
}

std::uint32_t MockPlatform::storedReadsSince(std::uint64_t id) const {
    std::lock_guard<std::mutex> lock(simMutex);
    return id != 0 && id == attachment ? storedReads : 0;
}

std::uint64_t MockPlatform::analogReadsSince(std::uint64_t id) const {
    std::lock_guard<std::mutex> lock(simMutex);
    return id != 0 && id == attachment ? analogReads : 0;
}

std::uint64_t MockPlatform::readNanosecondsSince(std::uint64_t id) const {
    std::lock_guard<std::mutex> lock(simMutex);
    return id != 0 && id == attachment ? readNanoseconds : 0;
}

bool MockPlatform::detachSimulation(std::uint64_t id) {
    std::unique_ptr<sim::SimWorld> detached;
    std::function<double()> oldSource;
    {
        std::lock_guard<std::mutex> lock(simMutex);
        if (id == 0 || id != attachment) {
            return false;
        }
        simEnabled = false;
        oldSource = std::exchange(timeSource, defaultTimeSource);
        lastSimTime = 0.0;
        detached = std::move(world);
        attachment = 0;
    }
    return true;
}

bool MockPlatform::withWorld(std::uint64_t id, const std::function<void(sim::SimWorld&)>& use) {
    std::lock_guard<std::mutex> lock(simMutex);
    if (id == 0 || id != attachment || !world) {
        return false;
    }
    use(*world);
    return true;
}

bool MockPlatform::advanceSimulation(std::uint64_t id) {
    std::lock_guard<std::mutex> lock(simMutex);
    if (id == 0 || id != attachment) {
        return false;
    }
    stepSimulation();
    return true;
}

void MockPlatform::setSimulationEnabled(bool enabled) {
    std::lock_guard<std::mutex> lock(simMutex);
    simEnabled = enabled;
}

bool MockPlatform::simulationEnabled() const {
    std::lock_guard<std::mutex> lock(simMutex);
    return simEnabled;
}

void MockPlatform::setTimeSource(std::function<double()> source) {
    std::lock_guard<std::mutex> lock(simMutex);
    timeSource = std::move(source);
    // The old clock's last value means nothing on the new one.
    lastSimTime = 0.0;
}

double MockPlatform::lastSimulationTime() const {
    std::lock_guard<std::mutex> lock(simMutex);
    return lastSimTime;
}

bool MockPlatform::withWorld(const std::function<void(sim::SimWorld&)>& use) {
    std::lock_guard<std::mutex> lock(simMutex);
    if (!world) {
        return false;
    }
    use(*world);
    return true;
}

}  // namespace corvel::hal::platform
