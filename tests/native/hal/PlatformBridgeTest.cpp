#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "corvel/hal/platform/MockPlatform.hpp"
#include "corvel/hal/platform/PlatformBridge.hpp"

using corvel::hal::platform::BridgeBadArgument;
using corvel::hal::platform::BridgeDetached;
using corvel::hal::platform::bridgeNoReading;
using corvel::hal::platform::bridgeNoWorld;
using corvel::hal::platform::BridgeOk;
using corvel::hal::platform::BridgeWorldState;
using corvel::hal::platform::MockPlatform;
using corvel::hal::platform::platformBridge;

namespace {

// A differential robot whose wheel 1 is driven by slot 3, inverted; a line sensor on port 2
// over a painted line, and a stored value of 300 on port 4.
const std::string kScene = R"({
  "robot": {"width_cm": 10, "length_cm": 10, "wheel_radius_m": 0.03, "track_width_m": 0.2,
            "drive_mode": "differential", "motor_slots": [0, 3], "inverted": [false, true],
            "time_constant_s": 0, "start_pose": {"x_cm": 50, "y_cm": 50, "theta_rad": 0},
            "sensors": {"2": {"kind": "line"}}},
  "table": {"width_cm": 100, "height_cm": 100,
            "lines": [{"from_cm": [0, 50], "to_cm": [100, 50], "width_cm": 2}]},
  "platform": {"analog_values": {"4": 300}}
})";

double clockAt(void* context) { return *static_cast<double*>(context); }

std::uint64_t attach(double* clock, char* error = nullptr, std::size_t size = 0,
                     const std::string& text = kScene, std::uint64_t seed = 0) {
    return platformBridge().attachScene(text.data(), text.size(), "scene.json", seed, clockAt,
                                        clock, error, size);
}

// kScene with an imperfections block.
std::string imperfect(const std::string& block) {
    return kScene.substr(0, kScene.rfind('}')) + R"(, "imperfections": )" + block + "}";
}

BridgeWorldState stateOf(std::uint64_t id) {
    BridgeWorldState state{};
    EXPECT_EQ(platformBridge().worldState(id, &state), BridgeOk);
    return state;
}

}  // namespace

TEST(PlatformBridge, IdentifiesItsLayoutAndBuild) {
    const auto& bridge = platformBridge();
    EXPECT_EQ(bridge.version, corvel::hal::platform::bridgeVersion);
    EXPECT_EQ(bridge.size, sizeof(corvel::hal::platform::PlatformBridge));
    EXPECT_GT(std::strlen(bridge.buildId), 0U);
}

TEST(PlatformBridge, AttachStepsOnItsClockAndDetachRestoresThePlatform) {
    auto& platform = MockPlatform::instance();
    platform.setAnalogValue(4, 100);
    double clock = 0.0;
    const auto& bridge = platformBridge();
    const auto id = attach(&clock);
    ASSERT_NE(id, 0U);
    EXPECT_EQ(platform.analogValue(4), 300);
    EXPECT_TRUE(platform.simulationEnabled());

    // Wheel targets reach the slot that drives the wheel, negated for the inverted one, so
    // that both wheels turn forward.
    EXPECT_EQ(bridge.setWheelTarget(id, 0, 10.0F), BridgeOk);
    EXPECT_EQ(bridge.setWheelTarget(id, 1, 10.0F), BridgeOk);
    EXPECT_EQ(bridge.setWheelTarget(id, 2, 10.0F), BridgeBadArgument);
    EXPECT_EQ(bridge.setMotorCommand(id, 4, 1.0F), BridgeBadArgument);
    auto state = stateOf(id);
    EXPECT_EQ(state.motorCommand[0], 10.0F);
    EXPECT_EQ(state.motorCommand[3], -10.0F);
    EXPECT_EQ(state.wheelCount, 2U);

    clock = 0.02;
    EXPECT_EQ(bridge.advance(id), BridgeOk);
    state = stateOf(id);
    EXPECT_EQ(state.clock, 0.02);
    EXPECT_EQ(state.historySize, 1U);
    EXPECT_EQ(state.wheelSpeed[0], state.wheelSpeed[1]);
    EXPECT_GT(state.wheelSpeed[0], 9.0F);
    EXPECT_GT(state.pose.x, 50.0F);
    corvel::hal::platform::BridgePose pose{};
    EXPECT_EQ(bridge.copyHistory(id, 0, 1, &pose), BridgeOk);
    EXPECT_EQ(pose.x, state.pose.x);
    EXPECT_EQ(bridge.copyHistory(id, 1, 1, &pose), BridgeBadArgument);

    EXPECT_EQ(bridge.worldReading(id, 2), 0);  // on the line
    EXPECT_EQ(bridge.worldReading(id, 4), bridgeNoReading);
    EXPECT_EQ(bridge.worldReading(id, 1000), bridgeNoReading);

    EXPECT_EQ(bridge.detach(id), BridgeOk);
    EXPECT_EQ(platform.analogValue(4), 100);
    EXPECT_FALSE(platform.simulationEnabled());
    EXPECT_FALSE(platform.withWorld([](auto&) {}));
    EXPECT_EQ(bridge.detach(id), BridgeDetached);
    platform.setAnalogValue(4, 512);
}

TEST(PlatformBridge, AReplacedAttachmentRefusesEverythingAndTheFirstValuesComeBack) {
    auto& platform = MockPlatform::instance();
    double clock = 0.0;
    const auto& bridge = platformBridge();
    const auto first = attach(&clock);
    const auto second = attach(&clock);
    ASSERT_NE(first, second);
    BridgeWorldState state{};
    EXPECT_EQ(bridge.worldState(first, &state), BridgeDetached);
    EXPECT_EQ(bridge.advance(first), BridgeDetached);
    EXPECT_EQ(bridge.setMotorCommand(first, 0, 1.0F), BridgeDetached);
    EXPECT_EQ(bridge.worldReading(first, 2), bridgeNoWorld);
    EXPECT_EQ(bridge.detach(first), BridgeDetached);
    EXPECT_TRUE(platform.simulationEnabled());  // the second is still attached

    EXPECT_EQ(bridge.detach(second), BridgeOk);
    EXPECT_EQ(platform.analogValue(4), 512);  // as before the first, not as the first left it
}

TEST(PlatformBridge, ASceneThatDoesNotLoadAttachesNothingAndSaysWhy) {
    double clock = 0.0;
    char error[256];
    std::memset(error, 'x', sizeof error);
    const auto id = attach(&clock, error, sizeof error, R"({"robot": 1})");
    EXPECT_EQ(id, 0U);
    EXPECT_NE(std::string(error).find("scene.json: robot"), std::string::npos) << error;
    EXPECT_FALSE(MockPlatform::instance().withWorld([](auto&) {}));
    EXPECT_FALSE(MockPlatform::instance().simulationEnabled());

    // A message longer than the buffer is cut, and still terminated.
    char tiny[8];
    EXPECT_EQ(attach(&clock, tiny, sizeof tiny, "{"), 0U);
    EXPECT_EQ(std::strlen(tiny), sizeof tiny - 1);
    // ... before a character it would split: "scene.json: " is 12 bytes, "é" the next 2.
    char cut[14];
    EXPECT_EQ(attach(&clock, cut, sizeof cut, R"({"é": 1})"), 0U);
    EXPECT_EQ(std::string(cut), "scene.json: ");
}

// The seed reaches the world when it is attached: it decides where the robot is put down and
// every later draw, such as the program's sleeps.
TEST(PlatformBridge, TheRunsSeedDrawsTheScenesImperfections) {
    double clock = 0.0;
    const auto& bridge = platformBridge();
    const std::string scene = imperfect(R"({"start_pose": {"x_spread_cm": 2},
        "sleep": {"late_min_s": 0.001, "late_spread_s": 0.002}})");
    struct Run {
        float startX;
        std::vector<double> sleeps;
    };
    const auto run = [&](const std::string& text, std::uint64_t seed) {
        const auto id = attach(&clock, nullptr, 0, text, seed);
        Run out{stateOf(id).pose.x, {}};
        for (int i = 0; i < 5; ++i) {
            double seconds = -1.0;
            EXPECT_EQ(bridge.sleepLateness(id, &seconds), BridgeOk);
            out.sleeps.push_back(seconds);
        }
        EXPECT_EQ(bridge.detach(id), BridgeOk);
        double ignored = 0.0;
        EXPECT_EQ(bridge.sleepLateness(id, &ignored), BridgeDetached);
        return out;
    };
    const Run first = run(scene, 7);
    const Run again = run(scene, 7);
    const Run other = run(scene, 8);
    EXPECT_EQ(first.startX, again.startX);
    EXPECT_EQ(first.sleeps, again.sleeps);
    EXPECT_NE(first.startX, other.startX);
    EXPECT_NE(first.sleeps, other.sleeps);
    EXPECT_NE(first.startX, 50.0F);
    for (const double seconds : first.sleeps) {
        EXPECT_GE(seconds, 0.001F);
    }
    // Without the block the seed changes nothing, and a sleep is never late.
    const Run perfect = run(kScene, 7);
    EXPECT_EQ(perfect.startX, 50.0F);
    EXPECT_EQ(run(kScene, 8).startX, 50.0F);
    EXPECT_EQ(perfect.sleeps, std::vector<double>(5, 0.0));
}

TEST(PlatformBridge, PlacingTheRobotMovesItWithItsWheelsStoppedAndKeepsTheRecord) {
    double clock = 0.0;
    const auto& bridge = platformBridge();
    const auto id = attach(&clock);
    ASSERT_NE(id, 0U);
    ASSERT_EQ(bridge.setWheelTarget(id, 0, 10.0F), BridgeOk);
    ASSERT_EQ(bridge.setWheelTarget(id, 1, 5.0F), BridgeOk);
    clock = 0.05;
    ASSERT_EQ(bridge.advance(id), BridgeOk);
    const auto before = stateOf(id);
    ASSERT_GT(before.wheelSpeed[0], 0.0F);
    ASSERT_NE(before.yawRate, 0.0F);
    EXPECT_EQ(bridge.worldReading(id, 2), 0);  // still on the line at y = 50

    EXPECT_EQ(bridge.placeRobot(id, {20.0F, 30.0F, 1.5F}), BridgeOk);
    const auto placed = stateOf(id);
    EXPECT_EQ(placed.pose.x, 20.0F);
    EXPECT_EQ(placed.pose.y, 30.0F);
    EXPECT_EQ(placed.pose.theta, 1.5F);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(placed.wheelSpeed[i], 0.0F) << i;
        EXPECT_EQ(placed.motorCommand[i], 0.0F) << i;
        EXPECT_EQ(placed.wheelAngle[i], before.wheelAngle[i]) << i;  // wheels turned, not reset
    }
    EXPECT_EQ(placed.yawRate, 0.0F);
    // Not a step: the clock and the history stay as they were.
    EXPECT_EQ(placed.clock, before.clock);
    EXPECT_EQ(placed.historySize, before.historySize);
    EXPECT_EQ(bridge.worldReading(id, 2), 1023);  // off the line now

    // With nothing commanded the robot stays where it was put.
    clock = 0.1;
    ASSERT_EQ(bridge.advance(id), BridgeOk);
    EXPECT_EQ(stateOf(id).pose.x, 20.0F);
    EXPECT_EQ(stateOf(id).pose.y, 30.0F);

    const auto second = attach(&clock);
    EXPECT_EQ(bridge.placeRobot(id, {50.0F, 50.0F, 0.0F}), BridgeDetached);
    EXPECT_EQ(bridge.detach(second), BridgeOk);
}

// A program that reads a port no simulated sensor answers gets the stored value; the platform
// notes which ports, for each attachment afresh.
TEST(PlatformBridge, NotesThePortsReadFromStoredValuesSinceEachAttachment) {
    const auto& bridge = platformBridge();
    double clock = 0.0;
    const auto first = attach(&clock);
    auto& platform = MockPlatform::instance();
    std::uint32_t ports = 99;
    ASSERT_EQ(bridge.storedReads(first, &ports), BridgeOk);
    EXPECT_EQ(ports, 0U);
    platform.readAnalog(2);  // the line sensor answers
    platform.readAnalog(4);
    platform.readAnalog(5);
    platform.readAnalog(4);
    platform.readAnalog(7);  // no port at all
    ASSERT_EQ(bridge.storedReads(first, &ports), BridgeOk);
    EXPECT_EQ(ports, (1U << 4) | (1U << 5));

    const auto second = attach(&clock);
    EXPECT_EQ(bridge.storedReads(first, &ports), BridgeDetached);
    ASSERT_EQ(bridge.storedReads(second, &ports), BridgeOk);
    EXPECT_EQ(ports, 0U);
    bridge.detach(second);
    platform.readAnalog(4);  // no world: nothing to note
    EXPECT_EQ(bridge.storedReads(second, &ports), BridgeDetached);
}

// Every analog read of a port is counted for the attachment it reached, simulated or not: what
// a program that reads and never sleeps has done.
TEST(PlatformBridge, CountsTheAnalogReadsSinceEachAttachment) {
    const auto& bridge = platformBridge();
    double clock = 0.0;
    const auto first = attach(&clock);
    auto& platform = MockPlatform::instance();
    std::uint64_t count = 99;
    ASSERT_EQ(bridge.analogReads(first, &count), BridgeOk);
    EXPECT_EQ(count, 0U);
    platform.readAnalog(2);
    platform.readAnalog(4);
    platform.readAnalog(2);
    platform.readAnalog(7);  // no port at all: not a read
    ASSERT_EQ(bridge.analogReads(first, &count), BridgeOk);
    EXPECT_EQ(count, 3U);

    const auto second = attach(&clock);
    EXPECT_EQ(bridge.analogReads(first, &count), BridgeDetached);
    ASSERT_EQ(bridge.analogReads(second, &count), BridgeOk);
    EXPECT_EQ(count, 0U);
    bridge.detach(second);
    platform.readAnalog(2);
    EXPECT_EQ(bridge.analogReads(second, &count), BridgeDetached);
}

namespace {

// A time source that takes 10 ms to answer, as an expensive world would take to read.
double slowClockAt(void* context) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
    while (std::chrono::steady_clock::now() < until) {
    }
    return *static_cast<double*>(context);
}

}  // namespace

// What the reads cost in real time is the simulator's, not the program's: counted for the
// attachment they reached, from the lock taken to the reading, and none while no world is
// attached. The clock counted on ticks of a few milliseconds, so the figures are bounds.
TEST(PlatformBridge, CountsTheRealTimeOfTheReadsSinceEachAttachment) {
    using std::chrono::duration_cast;
    using std::chrono::nanoseconds;
    const auto& bridge = platformBridge();
    auto& platform = MockPlatform::instance();
    double clock = 0.0;
    const std::string& text = kScene;
    const auto first = bridge.attachScene(text.data(), text.size(), "scene.json", 0, slowClockAt,
                                          &clock, nullptr, 0);
    std::uint64_t spent = 99;
    ASSERT_EQ(bridge.readTime(first, &spent), BridgeOk);
    EXPECT_EQ(spent, 0U);
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) {
        platform.readAnalog(i % 2 == 0 ? 2 : 4);  // a simulated sensor, and a stored value
    }
    const auto took = static_cast<std::uint64_t>(
        duration_cast<nanoseconds>(std::chrono::steady_clock::now() - began).count());
    ASSERT_EQ(bridge.readTime(first, &spent), BridgeOk);
    const std::uint64_t tick = 10'000'000;  // more than a coarse clock's tick
    EXPECT_GE(spent + tick, 50'000'000U);
    EXPECT_LE(spent, took + tick);

    const auto second = attach(&clock);
    EXPECT_EQ(bridge.readTime(first, &spent), BridgeDetached);
    ASSERT_EQ(bridge.readTime(second, &spent), BridgeOk);
    EXPECT_EQ(spent, 0U);
    bridge.detach(second);
    platform.readAnalog(2);
    EXPECT_EQ(bridge.readTime(second, &spent), BridgeDetached);
}
