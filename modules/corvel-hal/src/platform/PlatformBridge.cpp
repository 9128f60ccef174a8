#include "corvel/hal/platform/PlatformBridge.hpp"

#include <array>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "corvel/hal/platform/MockPlatform.hpp"
#include "corvel/hal/sim/ImperfectionState.hpp"
#include "corvel/hal/sim/Scene.hpp"
#include "corvel/hal/sim/SimWorld.hpp"

#ifndef CORVEL_BUILD_ID
#error "CORVEL_BUILD_ID names the build; the build system defines it"
#endif

namespace corvel::hal::platform {
namespace {

using sim::SimWorld;

// The stored values from before a chain of attachments, put back when its last one detaches.
// Guarded by its own lock, which is never held while a platform lock is taken.
struct StoredValues {
    std::mutex mutex;
    std::uint64_t current = 0;  // the attachment that owns `saved`; 0 when none
    std::array<std::uint16_t, 6> saved{};
};

StoredValues& storedValues() {
    static StoredValues values;
    return values;
}

// A message cut to the buffer ends before a character it would split, so that the caller
// always gets UTF-8 (Python's conversion refuses anything else).
void copyMessage(const char* message, char* error, std::size_t errorSize) {
    if (error == nullptr || errorSize == 0) {
        return;
    }
    std::size_t length = std::strlen(message);
    if (length > errorSize - 1) {
        length = errorSize - 1;
        while (length > 0 && (static_cast<unsigned char>(message[length]) & 0xC0U) == 0x80U) {
            --length;
        }
    }
    std::memcpy(error, message, length);
    error[length] = '\0';
}

bool isMecanum(const SimWorld& world) { return world.driveMode == sim::DriveMode::Mecanum; }

std::uint64_t attachScene(const char* json, std::size_t length, const char* name,
                          std::uint64_t seed, BridgeClock clock, void* clockContext, char* error,
                          std::size_t errorSize) noexcept {
    try {
        // Everything that can fail comes before anything changes.
        sim::Scene scene = sim::parseScene(std::string(json, length), name);
        auto world = std::make_unique<SimWorld>(std::move(scene.world));
        sim::seedImperfections(*world, seed);
        std::function<double()> source = defaultTimeSource;
        if (clock != nullptr) {
            source = [clock, clockContext] { return clock(clockContext); };
        }
        auto& platform = MockPlatform::instance();
        std::array<std::uint16_t, 6> before{};
        for (int port = 0; port < 6; ++port) {
            before[static_cast<std::size_t>(port)] = platform.analogValue(port);
        }
        const std::uint64_t id = platform.attachSimulation(std::move(world), std::move(source));
        for (int port = 0; port < 6; ++port) {
            platform.setAnalogValue(port, scene.analogValues[static_cast<std::size_t>(port)]);
        }
        auto& values = storedValues();
        std::lock_guard<std::mutex> lock(values.mutex);
        if (values.current == 0) {
            values.saved = before;
        }
        values.current = id;
        return id;
    } catch (const std::exception& failure) {
        copyMessage(failure.what(), error, errorSize);
    } catch (...) {
        copyMessage("unknown error while attaching the scene", error, errorSize);
    }
    return 0;
}

int detach(std::uint64_t id) noexcept {
    std::array<std::uint16_t, 6> restore{};
    {
        auto& values = storedValues();
        std::lock_guard<std::mutex> lock(values.mutex);
        if (id == 0 || id != values.current) {
            return BridgeDetached;
        }
        values.current = 0;
        restore = values.saved;
    }
    auto& platform = MockPlatform::instance();
    platform.detachSimulation(id);
    for (int port = 0; port < 6; ++port) {
        platform.setAnalogValue(port, restore[static_cast<std::size_t>(port)]);
    }
    return BridgeOk;
}

int advance(std::uint64_t id) noexcept {
    // The clock does not throw and a step allocates at most its history entry.
    try {
        return MockPlatform::instance().advanceSimulation(id) ? BridgeOk : BridgeDetached;
    } catch (const std::bad_alloc&) {
        return BridgeFailed;
    }
}

// Runs `use` on attachment `id`'s world; `use` returns a status.
template <typename Use>
int onWorld(std::uint64_t id, const Use& use) noexcept {
    int status = BridgeDetached;
    try {
        MockPlatform::instance().withWorld(id, [&](SimWorld& world) { status = use(world); });
    } catch (...) {
        return BridgeFailed;
    }
    return status;
}

int setMotorCommand(std::uint64_t id, std::uint32_t slot, float radPerSecond) noexcept {
    return onWorld(id, [&](SimWorld& world) {
        if (slot >= world.motorCommand.size()) {
            return BridgeBadArgument;
        }
        world.motorCommand[slot] = radPerSecond;
        return BridgeOk;
    });
}

int setWheelTarget(std::uint64_t id, std::uint32_t wheel, float radPerSecond) noexcept {
    return onWorld(id, [&](SimWorld& world) {
        const bool mecanum = isMecanum(world);
        if (wheel >= (mecanum ? 4U : 2U)) {
            return BridgeBadArgument;
        }
        const std::uint8_t slot = mecanum ? world.mecanumMotor[wheel] : world.diffMotor[wheel];
        const bool inverted = mecanum ? world.mecanumInverted[wheel] : world.diffInverted[wheel];
        if (slot >= world.motorCommand.size()) {
            return BridgeBadArgument;
        }
        // The drive step negates an inverted wheel's command, so the wheel turns at the target.
        world.motorCommand[slot] = inverted ? -radPerSecond : radPerSecond;
        return BridgeOk;
    });
}

int worldState(std::uint64_t id, BridgeWorldState* out) noexcept {
    const double clock = MockPlatform::instance().lastSimulationTime();
    return onWorld(id, [&](SimWorld& world) {
        out->clock = clock;
        out->pose = {world.pose.x, world.pose.y, world.pose.theta};
        for (std::size_t i = 0; i < 4; ++i) {
            out->wheelSpeed[i] = world.wheelSpeed[i];
            out->wheelAngle[i] = world.wheelAngle[i];
            out->motorCommand[i] = world.motorCommand[i];
        }
        out->yawRate = world.yawRate;
        out->wallContacts = world.wallContacts;
        out->historySize = world.poseHistory.size();
        out->wheelCount = isMecanum(world) ? 4 : 2;
        out->slidSeconds = world.slidSeconds;
        return BridgeOk;
    });
}

int copyHistory(std::uint64_t id, std::uint64_t first, std::uint64_t count,
                BridgePose* out) noexcept {
    return onWorld(id, [&](SimWorld& world) {
        const std::uint64_t size = world.poseHistory.size();
        if (first > size || count > size - first) {
            return BridgeBadArgument;
        }
        for (std::uint64_t i = 0; i < count; ++i) {
            const auto& pose = world.poseHistory[static_cast<std::size_t>(first + i)];
            out[i] = {pose.x, pose.y, pose.theta};
        }
        return BridgeOk;
    });
}

int worldReading(std::uint64_t id, std::uint32_t port) noexcept {
    int reading = bridgeNoWorld;
    onWorld(id, [&](SimWorld& world) {
        const auto value = port <= 0xFF ? world.readAnalog(static_cast<std::uint8_t>(port))
                                        : std::optional<std::uint16_t>{};
        reading = value ? static_cast<int>(*value) : bridgeNoReading;
        return BridgeOk;
    });
    return reading;
}

void seedNoise(std::uint32_t seed) noexcept { MockPlatform::instance().seedNoise(seed); }

int sleepLateness(std::uint64_t id, double* seconds) noexcept {
    return onWorld(id, [&](SimWorld& world) {
        *seconds = sim::drawSleepLateness(world);
        return BridgeOk;
    });
}

int placeRobot(std::uint64_t id, BridgePose pose) noexcept {
    return onWorld(id, [&](SimWorld& world) {
        world.pose = {pose.x, pose.y, pose.theta};
        world.wheelSpeed.fill(0.0F);
        world.motorCommand.fill(0.0F);
        world.yawRate = 0.0F;
        return BridgeOk;
    });
}

int storedReads(std::uint64_t id, std::uint32_t* ports) noexcept {
    auto& platform = MockPlatform::instance();
    *ports = platform.storedReadsSince(id);
    // A current attachment may have none; one that is not current is no longer the caller's.
    return platform.withWorld(id, [](SimWorld&) {}) ? BridgeOk : BridgeDetached;
}

int analogReads(std::uint64_t id, std::uint64_t* count) noexcept {
    auto& platform = MockPlatform::instance();
    *count = platform.analogReadsSince(id);
    return platform.withWorld(id, [](SimWorld&) {}) ? BridgeOk : BridgeDetached;
}

int readTime(std::uint64_t id, std::uint64_t* nanoseconds) noexcept {
    auto& platform = MockPlatform::instance();
    *nanoseconds = platform.readNanosecondsSince(id);
    return platform.withWorld(id, [](SimWorld&) {}) ? BridgeOk : BridgeDetached;
}

const PlatformBridge table{
    bridgeVersion,   sizeof(PlatformBridge),
    CORVEL_BUILD_ID, attachScene,
    detach,          advance,
    setMotorCommand, setWheelTarget,
    worldState,      copyHistory,
    worldReading,    seedNoise,
    sleepLateness,   placeRobot,
    storedReads,     analogReads,
    readTime,
};

}  // namespace

const PlatformBridge& platformBridge() { return table; }

}  // namespace corvel::hal::platform
