#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Reports.hpp"
#include "Session.hpp"
#include "SimMotor.hpp"
#include "corvel/hal/platform/PlatformBridge.hpp"

using corvel::foundation::ChassisVelocity;
using corvel::hal::platform::platformBridge;
using corvel::hal::sim::parseScene;
using corvel::tools::makeSimDrive;
using corvel::tools::Session;

namespace {

// A robot with 3 cm wheels (differential, or mecanum with a 20 x 20 cm wheel frame) in open
// space: at the 20 rad/s limit it drives about 0.6 m/s (a little less: the radius is a float).
std::shared_ptr<Session> session(const char* mode) {
    return std::make_shared<Session>(platformBridge(),
                                     parseScene(std::string(R"({
          "robot": {"width_cm": 10, "length_cm": 10, "wheel_radius_m": 0.03,
                    "track_width_m": 0.2, "wheelbase_m": 0.2, "drive_mode": ")") +
                                                    mode + R"(", "time_constant_s": 0.05,
                    "start_pose": {"x_cm": 50, "y_cm": 50, "theta_rad": 0}},
          "table": {"width_cm": 0, "height_cm": 0}})",
                                                "drive.json"),
                                     "drive.json");
}

// One command to the drive, after setting its wheel-speed limit (rad/s) when given.
struct Command {
    ChassisVelocity velocity;
    std::optional<double> limit;
};

struct CapCase {
    const char* name;
    const char* mode;
    std::vector<Command> commands;
    std::uint64_t capped;
    std::optional<double> factor;
    std::string line;  // the summary's line about them; empty: it has none
};

void PrintTo(const CapCase& c, std::ostream* out) { *out << c.name; }

class CappedCommands : public testing::TestWithParam<CapCase> {};

TEST_P(CappedCommands, AreCountedOnTheRunRecordAndSummedUpInTheSummary) {
    const auto& c = GetParam();
    const auto run = session(c.mode);
    const auto drive = makeSimDrive(run, 20.0);
    for (const auto& command : c.commands) {
        if (command.limit) {
            drive->set_max_wheel_speed(*command.limit);
        }
        drive->apply_command(command.velocity, 0.02);
        run->advanceTo(run->time() + 0.02);
    }
    // A command the drive refuses is no command: it counts nowhere.
    EXPECT_THROW(drive->apply_command({NAN, 0, 0}, 0.02), std::invalid_argument);

    const auto record = run->result();
    EXPECT_EQ(record.driveCommands, c.commands.size());
    EXPECT_EQ(record.cappedCommands, c.capped);
    ASSERT_EQ(record.largestCapFactor.has_value(), c.factor.has_value());
    if (c.factor) {
        EXPECT_NEAR(*record.largestCapFactor, *c.factor, 1e-5);
    }
    std::ostringstream summary;
    corvel::tools::writeSummary(summary, record, std::nullopt);
    const std::string text = summary.str();
    const auto at = text.find("\ncapped ");
    if (c.line.empty()) {
        EXPECT_EQ(at, std::string::npos) << text;
    } else {
        ASSERT_NE(at, std::string::npos) << text;
        EXPECT_EQ(text.substr(at + 1, text.find('\n', at + 1) - at - 1), c.line);
        // Right after the collisions.
        EXPECT_EQ(text.find('\n', text.find("\ncollisions  ") + 1), at) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Drives, CappedCommands,
    testing::Values(
        CapCase{"WithinTheLimit",
                "differential",
                {{{0.3, 0, 0}, {}}, {{0.59, 0, 0}, {}}, {{-0.2, 0, 1}, {}}},
                0,
                std::nullopt,
                ""},
        // 18 m/s where 18 cm/s was meant: 600 rad/s, 30 times the limit.
        CapCase{"SpeedInTheWrongUnit",
                "differential",
                {{{0.3, 0, 0}, {}}, {{18, 0, 0}, {}}, {{0.9, 0, 0}, {}}},
                2,
                30.0,
                "capped      2 of 3 drive commands asked more than the 20 rad/s wheel-speed limit "
                "(up to 30.0 times); they were scaled down"},
        // Strafing 1.2 m/s turns every mecanum wheel at 40 rad/s.
        CapCase{"MecanumStrafingTooFast",
                "mecanum",
                {{{0, 1.2, 0}, {}}},
                1,
                2.0,
                "capped      1 of 1 drive command asked more than the 20 rad/s wheel-speed limit "
                "(up to 2.0 times); they were scaled down"},
        // The most capped command names the limit it exceeded.
        CapCase{"LimitLoweredOnTheWay",
                "differential",
                {{{1.2, 0, 0}, {}}, {{0.9, 0, 0}, 10.0}, {{0.1, 0, 0}, {}}},
                2,
                3.0,
                "capped      2 of 3 drive commands asked more than the 10 rad/s wheel-speed limit "
                "(up to 3.0 times); they were scaled down"},
        CapCase{"JustOverTheLimit",
                "differential",
                {{{0.612, 0, 0}, {}}},
                1,
                1.02,
                "capped      1 of 1 drive command asked more than the 20 rad/s wheel-speed limit "
                "(up to 1.020 times); they were scaled down"}),
    [](const testing::TestParamInfo<CapCase>& info) { return info.param.name; });

struct SpeedCase {
    double radPerSecond;
    const char* shown;  // as the message writes it; empty: accepted
};

void PrintTo(const SpeedCase& c, std::ostream* out) { *out << c.radPerSecond; }

class MotorSpeed : public testing::TestWithParam<SpeedCase> {};

// A simulated motor takes the wheel speeds a motor command to its slot takes, and refuses the
// rest with the same message: a speed the world's floats would hold as infinity, or as a number
// no motor turns at, would otherwise leave the robot standing still without a word.
TEST_P(MotorSpeed, IsBoundAsAMotorCommandIs) {
    const auto& c = GetParam();
    const auto run = session("differential");
    const auto drive = makeSimDrive(run, 20.0);
    corvel::hal::motor::IMotor* motor = drive->motors()[1];
    motor->setVelocity(5.0);
    if (*c.shown == '\0') {
        motor->setVelocity(c.radPerSecond);
        EXPECT_EQ(run->state().motorCommand[1], static_cast<float>(c.radPerSecond));
        return;
    }
    try {
        motor->setVelocity(c.radPerSecond);
        ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(std::string(error.what()),
                  std::string("a motor command must be a finite number of rad/s, at most 1e+06 "
                              "either way, got ") +
                      c.shown);
    }
    EXPECT_EQ(run->state().motorCommand[1], 5.0F);  // as it was
}

INSTANTIATE_TEST_SUITE_P(Speeds, MotorSpeed,
                         testing::Values(SpeedCase{1e6, ""}, SpeedCase{-1e6, ""},
                                         SpeedCase{0.0, ""}, SpeedCase{1000000.1, "1000000.1"},
                                         SpeedCase{-2e6, "-2000000.0"}, SpeedCase{1e20, "1e+20"},
                                         SpeedCase{1e39, "1e+39"}, SpeedCase{-1e308, "-1e+308"},
                                         SpeedCase{INFINITY, "inf"}, SpeedCase{-INFINITY, "-inf"},
                                         SpeedCase{NAN, "nan"}, SpeedCase{-NAN, "nan"}));

}  // namespace
