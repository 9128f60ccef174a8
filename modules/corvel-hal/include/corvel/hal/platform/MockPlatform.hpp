#pragma once

// The process-wide stand-in for the robot controller: answers raw analog reads for ports 0 to 5
// from an attached simulation world, or from stored values with Gaussian noise.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>

namespace corvel::hal::sim {
class SimWorld;
}

namespace corvel::hal::platform {

// Seconds elapsed on the steady clock since this function was first called in the process.
double defaultTimeSource();

class MockPlatform {
public:
    static constexpr std::uint8_t highestPort = 5;
    static constexpr std::uint16_t highestValue = 1023;

    // The singleton, constructed by the first call (thread-safe) and destroyed at exit.
    static MockPlatform& instance();
    // Whether instance() has constructed the singleton yet; never constructs it.
    static bool exists() noexcept;

    MockPlatform(const MockPlatform&) = delete;
    MockPlatform& operator=(const MockPlatform&) = delete;
    ~MockPlatform();

    // Raw reading of `port`, 0 to 1023; 0 for a port above 5. An attached world that is
    // enabled and has a time source is first advanced by the time since the last read (at most
    // maxSimStep); the world's reading is returned when it has one for the port, otherwise the
    // stored value with noise.
    std::uint16_t readAnalog(std::uint8_t port);

    // Returns once no stored-value read holds the state lock; always true.
    bool ensureAvailable();

    // The stored raw value of a port. Both throw std::out_of_range for a port outside 0 to 5,
    // and setAnalogValue also for a value outside 0 to 1023, changing nothing.
    void setAnalogValue(int port, int value);
    std::uint16_t analogValue(int port) const;

    // Restarts the noise stream from `seed`, for reproducible readings.
    void seedNoise(std::uint32_t seed);

    // The simulation switches; each takes the simulation lock.
    // Attaches `world` (null detaches) and returns the world it replaces.
    std::unique_ptr<sim::SimWorld> attachWorld(std::unique_ptr<sim::SimWorld> world);
    // Lets reads advance the attached world in time.
    void setSimulationEnabled(bool enabled);
    bool simulationEnabled() const;
    // The clock that reads step the world by, in seconds; an empty function stops stepping.
    // The new clock starts from 0.0 as its reference, as the first clock did.
    void setTimeSource(std::function<double()> source);
    // The time source's value at the last step attempt.
    double lastSimulationTime() const;
    // Calls `use` with the attached world while holding the simulation lock, so that a caller
    // can read or change it between reads; false (and `use` not called) when none is attached.
    // `use` must not read analog ports or call these switches.
    bool withWorld(const std::function<void(sim::SimWorld&)>& use);

    // Attachments: a world together with its clock, switched on in one step under the
    // simulation lock, and named by the number this returns. Whoever attached it uses the
    // number to reach it, so that a caller whose world was replaced by a later attachment
    // (or detached) finds out instead of acting on someone else's world.
    std::uint64_t attachSimulation(std::unique_ptr<sim::SimWorld> world,
                                   std::function<double()> source);
    // Detaches attachment `id` (stepping off, default clock, no world); false, changing
    // nothing, when `id` is no longer the current attachment.
    bool detachSimulation(std::uint64_t id);
    // withWorld for attachment `id` only.
    bool withWorld(std::uint64_t id, const std::function<void(sim::SimWorld&)>& use);
    // Steps attachment `id` as a read would (by the clock's time since the last step, at
    // most maxSimStep), without reading; false when `id` is not the current attachment.
    bool advanceSimulation(std::uint64_t id);
    // The ports (bit p for port p) that reads have answered from the stored values, for want
    // of a simulated sensor, since attachment `id` was attached; 0 when `id` is not current.
    std::uint32_t storedReadsSince(std::uint64_t id) const;
    // How many analog reads (of any port) there were while attachment `id` was attached;
    // 0 when `id` is not current.
    std::uint64_t analogReadsSince(std::uint64_t id) const;
    // Real nanoseconds that analog reads took while attachment `id` was attached, from the
    // simulation lock taken to the reading, stepping and time source included, on a coarse
    // clock (each read counts the ticks it saw pass: over many reads, their time); 0 when `id`
    // is not current.
    std::uint64_t readNanosecondsSince(std::uint64_t id) const;

private:
    MockPlatform();

    float addNoise(float value);
    void stepSimulation();

    struct OutputChannel {
        bool flag = false;
        std::int32_t values[3] = {0, 0, 0};
    };
    struct ServoChannel {
        bool flag = true;
        std::uint16_t value = 1500;
    };

    mutable std::mutex stateMutex;
    // The next members up to createdAt are part of the controller record but no operation of
    // this stand-in reads them; they keep their initial values.
    [[maybe_unused]] std::array<OutputChannel, 4> portTableA{};
    [[maybe_unused]] std::array<ServoChannel, 4> portTableB{};
    std::array<std::uint16_t, 6> analogValues{512, 512, 512, 512, 512, 512};
    [[maybe_unused]] std::uint16_t auxWord = 0;
    std::mt19937 rng;
    std::normal_distribution<float> noise{0.0F, 0.01F};
    [[maybe_unused]] std::array<float, 3> vectorA{0.0F, 0.0F, 0.0F};
    [[maybe_unused]] std::array<float, 3> vectorB{0.0F, 0.0F, 9.81F};
    [[maybe_unused]] std::array<float, 3> vectorC{0.0F, 0.0F, 1.0F};
    [[maybe_unused]] std::chrono::steady_clock::time_point createdAt;

    mutable std::mutex simMutex;
    std::unique_ptr<sim::SimWorld> world;
    [[maybe_unused]] std::int64_t simValue64 = 0;
    [[maybe_unused]] std::int32_t simValue32 = 0;
    bool simEnabled = false;
    std::function<double()> timeSource = defaultTimeSource;
    double lastSimTime = 0.0;
    float maxSimStep = 0.05F;
    // The current attachment's number; 0 while none is attached through attachSimulation.
    std::uint64_t attachment = 0;
    std::uint64_t lastAttachment = 0;
    // Ports read from the stored values while a world was attached, bit p for port p.
    std::uint32_t storedReads = 0;
    // Analog reads while a world was attached: a program that only reads, never letting the
    // clock move, is stalled as surely as one that only looks at the clock.
    std::uint64_t analogReads = 0;
    // Their real time: the simulator's, not the program's, when a run asks how long the
    // program has kept the clock from moving.
    std::uint64_t readNanoseconds = 0;
};

}  // namespace corvel::hal::platform
