#pragma once

// A small C-level table of operations on one process's platform, for code that cannot call
// MockPlatform directly: every extension module that links the hardware layer has its own copy
// of it, and with it its own platform, but a robot program's reads are answered by the one in
// the `irranger` module. That module publishes its table under bridgeKey in pybind11's
// process-wide shared data; another module looks it up and checks version and buildId before
// it uses anything else in it.
//
// Only plain C types cross: no exception, allocation or standard-library object passes from
// one copy of the code to the other. Every operation takes the platform's locks as a read does
// (the simulation lock for the world, the clock and the switches; the state lock for the
// stored values) and none is held when it returns.

#include <cstddef>
#include <cstdint>

namespace corvel::hal::platform {

// Raised whenever the table's layout or meaning changes; a reader refuses any other version.
inline constexpr std::uint32_t bridgeVersion = 7;
inline constexpr const char* bridgeKey = "corvel.platform_bridge";

// How a call went.
enum BridgeStatus : int {
    BridgeOk = 0,
    BridgeDetached = 1,     // the attachment is no longer the platform's (closed or replaced)
    BridgeBadArgument = 2,  // a wheel, slot or port the attached robot does not have
    BridgeSceneError = 3,   // the scene text did not load
    BridgeFailed = 4,       // anything else (out of memory); the message says what
};

inline constexpr int bridgeNoReading = -1;
inline constexpr int bridgeNoWorld = -2;

struct BridgePose {
    float x;
    float y;
    float theta;
};

// What a report needs of the attached world after a step.
struct BridgeWorldState {
    double clock;  // the time source's value at the last step attempt, s
    BridgePose pose;
    float wheelSpeed[4];    // rad/s, by wheel
    float wheelAngle[4];    // rad, by wheel
    float motorCommand[4];  // rad/s, by motor slot
    float yawRate;          // rad/s
    std::uint64_t wallContacts;
    std::uint64_t historySize;  // poses in the world's history
    std::uint32_t wheelCount;   // 2 (differential) or 4 (mecanum)
    double slidSeconds;         // time in which the tyres could not give what the wheels asked
};

// A clock for the platform to step the world by: seconds, called with the context it was
// given, under the simulation lock. It must not throw and must not call the table.
using BridgeClock = double (*)(void* context);

// The first three members keep their place in every version, so that any reader can tell.
struct PlatformBridge {
    std::uint32_t version;  // bridgeVersion of the publisher
    std::uint32_t size;     // sizeof(PlatformBridge) of the publisher
    const char* buildId;    // the publisher's build; a reader built elsewhere refuses it

    // Loads a scene from JSON text (`name` stands for its file in messages), sets the stored
    // analog values it gives, and attaches its world with stepping on and `clock` as the
    // time source, replacing whatever was attached; the scene's imperfections are drawn from
    // the run's `seed`. Returns the attachment's number (above 0), or 0 with the loader's
    // message in `error` (always terminated), nothing attached.
    std::uint64_t (*attachScene)(const char* json, std::size_t length, const char* name,
                                 std::uint64_t seed, BridgeClock clock, void* clockContext,
                                 char* error, std::size_t errorSize);
    // Detaches attachment `id`: no world, stepping off, the default clock, and the stored
    // values as they were before the first of a chain of replacing attachments. Nothing
    // happens for an attachment that is no longer the current one.
    int (*detach)(std::uint64_t id);
    // Steps the world as a read does: by the clock's time since the last step, at most 0.05 s.
    int (*advance)(std::uint64_t id);
    // The target speed of motor slot 0 to 3, rad/s.
    int (*setMotorCommand)(std::uint64_t id, std::uint32_t slot, float radPerSecond);
    // The target speed of wheel `wheel`, rad/s, written to the slot that drives it and
    // negated when that wheel is inverted, so that the wheel itself turns at the target.
    int (*setWheelTarget)(std::uint64_t id, std::uint32_t wheel, float radPerSecond);
    int (*worldState)(std::uint64_t id, BridgeWorldState* out);
    // Copies `count` poses of the world's history, oldest first, starting at `first`.
    int (*copyHistory)(std::uint64_t id, std::uint64_t first, std::uint64_t count, BridgePose* out);
    // The world's reading of `port` without stepping it: 0 to 1023; bridgeNoReading when no
    // simulated sensor answers for it, bridgeNoWorld when `id` is not the current attachment.
    int (*worldReading)(std::uint64_t id, std::uint32_t port);
    // Restarts the stored values' noise stream from `seed`.
    void (*seedNoise)(std::uint32_t seed);
    // Draws how late the program's next sleep wakes in the attached world, in s, into
    // `seconds`: 0 when its scene declares no such lateness.
    int (*sleepLateness)(std::uint64_t id, double* seconds);
    // Puts the robot down at `pose`, as a hand lifting it would: its wheels and yaw rate
    // stopped, no motor commanded. The world's history and the clock are left as they are.
    int (*placeRobot)(std::uint64_t id, BridgePose pose);
    // The ports (bit p for port p) that reads answered from the stored values, having no
    // simulated sensor, since attachment `id` was attached, into `ports`.
    int (*storedReads)(std::uint64_t id, std::uint32_t* ports);
    // How many analog reads (of any port) there were since attachment `id` was attached, into
    // `count`.
    int (*analogReads)(std::uint64_t id, std::uint64_t* count);
    // How many real nanoseconds those reads took, into `nanoseconds` (see
    // MockPlatform::readNanosecondsSince).
    int (*readTime)(std::uint64_t id, std::uint64_t* nanoseconds);
};

// This copy's table, over this copy's platform. The platform is created by the first
// operation that needs it, never by the lookup.
const PlatformBridge& platformBridge();

}  // namespace corvel::hal::platform
