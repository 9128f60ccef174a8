#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "corvel/hal/sim/SimWorld.hpp"
#include "corvel/kinematics/DifferentialDrive.hpp"
#include "corvel/kinematics/MecanumDrive.hpp"

using corvel::foundation::ChassisVelocity;
using corvel::hal::motor::IMotor;
using corvel::hal::sim::DriveMode;
using corvel::hal::sim::SimWorld;
using corvel::kinematics::DifferentialDrive;
using corvel::kinematics::MecanumDrive;
using corvel::kinematics::MotorDrive;
using corvel::kinematics::WheelGeometry;

namespace {

// Remembers what it was told; reports `measured` as its speed.
struct RecordingMotor : IMotor {
    void setVelocity(double radPerSecond) override { target = radPerSecond; }
    void setPower(int percent) override { power = percent; }
    double velocity() const override { return measured; }
    void brake() override { braked = true; }
    double target = 0.0;
    int power = 0;
    double measured = 0.0;
    bool braked = false;
};

struct Rig {
    std::vector<std::shared_ptr<RecordingMotor>> motors;
    std::unique_ptr<MotorDrive> drive;
};

const WheelGeometry kGeometry{0.03, 0.2, 0.16};

Rig makeRig(bool mecanum, const WheelGeometry& geometry = kGeometry) {
    Rig rig;
    std::vector<std::shared_ptr<IMotor>> motors;
    for (int i = 0; i < (mecanum ? 4 : 2); ++i) {
        rig.motors.push_back(std::make_shared<RecordingMotor>());
        motors.push_back(rig.motors.back());
    }
    if (mecanum) {
        rig.drive = std::make_unique<MecanumDrive>(motors, geometry);
    } else {
        rig.drive = std::make_unique<DifferentialDrive>(motors, geometry);
    }
    return rig;
}

struct MotionCase {
    const char* name;
    bool mecanum;
    ChassisVelocity velocity;
};

const MotionCase kMotions[] = {
    {"DifferentialForward", false, {0.3, 0.0, 0.0}},
    {"DifferentialTurnLeft", false, {0.0, 0.0, 1.5}},
    {"DifferentialArcRight", false, {0.2, 0.0, -0.8}},
    {"MecanumForward", true, {0.3, 0.0, 0.0}},
    {"MecanumStrafeLeft", true, {0.0, 0.25, 0.0}},
    {"MecanumStrafeRight", true, {0.0, -0.25, 0.0}},
    {"MecanumTurnLeft", true, {0.0, 0.0, 1.2}},
    {"MecanumEverything", true, {0.1, -0.2, 0.7}},
};

class DriveMotion : public testing::TestWithParam<MotionCase> {};

TEST_P(DriveMotion, ForwardKinematicsUndoesInverseKinematics) {
    const auto& c = GetParam();
    const Rig rig = makeRig(c.mecanum);
    const auto back = rig.drive->forward_kinematics(rig.drive->inverse_kinematics(c.velocity));
    EXPECT_NEAR(back.vx, c.velocity.vx, 1e-12);
    EXPECT_NEAR(back.vy, c.velocity.vy, 1e-12);
    EXPECT_NEAR(back.wz, c.velocity.wz, 1e-12);
}

// The wheel speeds that apply_command sets, written to the simulator's motor slots in wheel
// order, move the simulated robot at the commanded velocity: order and signs agree.
TEST_P(DriveMotion, TheSimulatorDrivesTheCommandedVelocity) {
    const auto& c = GetParam();
    Rig rig = makeRig(c.mecanum);
    rig.drive->apply_command(c.velocity, 0.05);

    SimWorld world;
    world.driveMode = c.mecanum ? DriveMode::Mecanum : DriveMode::Differential;
    world.wheelRadius = static_cast<float>(kGeometry.wheelRadius);
    world.trackWidth = static_cast<float>(kGeometry.trackWidth);
    world.wheelbase = static_cast<float>(kGeometry.wheelbase);
    world.timeConstant = 0.0F;  // the wheels reach their targets within one step
    for (std::size_t i = 0; i < rig.motors.size(); ++i) {
        world.motorCommand[i] = static_cast<float>(rig.motors[i]->target);
    }
    const float dt = 0.05F;
    world.step(dt);

    // From heading 0, the body frame is the table frame for this one step.
    EXPECT_NEAR(world.pose.x, c.velocity.vx * 100 * dt, 1e-4);
    EXPECT_NEAR(world.pose.y, c.velocity.vy * 100 * dt, 1e-4);
    EXPECT_NEAR(world.yawRate, c.velocity.wz, 1e-5);
}

TEST_P(DriveMotion, EstimatesTheStateFromTheMotorsMeasuredSpeeds) {
    const auto& c = GetParam();
    Rig rig = makeRig(c.mecanum);
    const auto wheels = rig.drive->inverse_kinematics(c.velocity);
    for (std::size_t i = 0; i < wheels.size(); ++i) {
        rig.motors[i]->measured = wheels[i];
    }
    const auto estimate = rig.drive->estimate_state();
    EXPECT_NEAR(estimate.vx, c.velocity.vx, 1e-12);
    EXPECT_NEAR(estimate.vy, c.velocity.vy, 1e-12);
    EXPECT_NEAR(estimate.wz, c.velocity.wz, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Motions, DriveMotion, testing::ValuesIn(kMotions),
                         [](const auto& info) { return info.param.name; });

TEST(Drivetrain, HandWorkedWheelSpeeds) {
    // Differential: 0.3 m/s on 3 cm wheels is 10 rad/s; 1 rad/s on a 20 cm track adds 0.1 m/s
    // to the right wheel and takes it from the left.
    EXPECT_EQ(makeRig(false).drive->inverse_kinematics({0.3, 0.0, 1.0}),
              (std::vector<double>{(0.3 - 0.1) / 0.03, (0.3 + 0.1) / 0.03}));
    // Mecanum strafing left: wheels 0 and 3 forward, 1 and 2 backward.
    const auto strafe = makeRig(true).drive->inverse_kinematics({0.0, 0.3, 0.0});
    const double expected[] = {10.0, -10.0, -10.0, 10.0};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(strafe[i], expected[i], 1e-12) << i;
    }
    // Mecanum turning counter-clockwise: wheels 1 and 3 forward, 0 and 2 backward, each at
    // wz (wheelbase + track) / 2 / r = 1 * 0.18 / 0.03.
    const auto turn = makeRig(true).drive->inverse_kinematics({0.0, 0.0, 1.0});
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(turn[i], (i % 2 == 1 ? 6.0 : -6.0), 1e-12) << i;
    }
    // A differential drive cannot strafe: vy is ignored.
    EXPECT_FALSE(makeRig(false).drive->supports_lateral_motion());
    EXPECT_TRUE(makeRig(true).drive->supports_lateral_motion());
    EXPECT_EQ(makeRig(false).drive->inverse_kinematics({0.0, 0.5, 0.0}),
              (std::vector<double>{0.0, 0.0}));
}

struct LimitCase {
    const char* name;
    double limit;
    ChassisVelocity velocity;
    bool saturated;
    float scale;
};

class DriveLimit : public testing::TestWithParam<LimitCase> {};

TEST_P(DriveLimit, ScalesEveryWheelByOneFactorWhenOneWouldExceedTheLimit) {
    const auto& c = GetParam();
    Rig rig = makeRig(true);
    if (std::isfinite(c.limit)) {
        rig.drive->set_max_wheel_speed(c.limit);
    }
    const auto wanted = rig.drive->inverse_kinematics(c.velocity);
    const auto commands = rig.drive->apply_command(c.velocity, 0.02);
    EXPECT_EQ(commands.saturated, c.saturated);
    EXPECT_FLOAT_EQ(commands.scale, c.scale);
    ASSERT_EQ(commands.wheelSpeeds.size(), 4U);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(commands.wheelSpeeds[i], wanted[i] * c.scale, 1e-9) << i;
        EXPECT_EQ(rig.motors[i]->target, commands.wheelSpeeds[i]) << i;
        EXPECT_LE(std::fabs(commands.wheelSpeeds[i]), c.limit + 1e-12) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, DriveLimit,
    testing::Values(LimitCase{"WithinLimit", 20.0, {0.3, 0.0, 0.0}, false, 1.0F},
                    LimitCase{"ExactlyAtLimit", 10.0, {0.3, 0.0, 0.0}, false, 1.0F},
                    LimitCase{"TwiceTheLimit", 5.0, {0.3, 0.0, 0.0}, true, 0.5F},
                    // Strafing and turning together: the fastest wheel sets the factor.
                    LimitCase{"Mixed", 4.0, {0.0, 0.06, 1.0}, true, 0.5F},
                    // A drive starts without a limit (and none can be set to infinity).
                    LimitCase{"NeverLimited",
                              std::numeric_limits<double>::infinity(),
                              {30.0, 0.0, 0.0},
                              false,
                              1.0F}),
    [](const auto& info) { return info.param.name; });

// A wheel geometry in single precision puts "full speed" a rounding above the limit: that asks
// for the limit, it is not a capped command. A real excess, however small, still is.
TEST(DriveLimit, AWheelOverTheLimitByRoundingIsAtTheLimitNotCapped) {
    for (const auto& [over, capped] : {std::pair{4.5e-8, false}, std::pair{5e-7, false},
                                       std::pair{1e-5, true}, std::pair{1e-3, true}}) {
        Rig rig = makeRig(true);
        const double limit = rig.drive->inverse_kinematics({0.3, 0.0, 0.0})[0] / (1.0 + over);
        rig.drive->set_max_wheel_speed(limit);
        const auto commands = rig.drive->apply_command({0.3, 0.0, 0.0}, 0.02);
        EXPECT_EQ(commands.saturated, capped) << over;
        for (const double speed : commands.wheelSpeeds) {
            EXPECT_LE(std::fabs(speed), limit) << over;
            EXPECT_NEAR(std::fabs(speed), limit, limit * 1e-12) << over;
        }
    }
}

TEST(Drivetrain, PowerGoesToTheWheelThatNeedsItMostAndTheOthersInProportion) {
    Rig rig = makeRig(false);
    rig.drive->apply_power_command({0.3, 0.0, 1.0}, 60);  // wheels in the ratio 2 : 4
    EXPECT_EQ(rig.motors[0]->power, 30);
    EXPECT_EQ(rig.motors[1]->power, 60);
    rig.drive->apply_power_command({-0.3, 0.0, 0.0}, 100);
    EXPECT_EQ(rig.motors[0]->power, -100);
    EXPECT_EQ(rig.motors[1]->power, -100);
    rig.drive->apply_power_command({0.0, 0.0, 0.0}, 80);  // no direction: stop
    EXPECT_EQ(rig.motors[0]->power, 0);
    EXPECT_EQ(rig.motors[1]->power, 0);
}

// A direction is only a direction: its size, however large or small, changes nothing.
TEST(Drivetrain, PowerDependsOnTheDirectionsProportionsOnly) {
    const double huge = 1e307;
    const double tiny = std::numeric_limits<double>::denorm_min();
    const struct {
        bool mecanum;
        ChassisVelocity scaled;
        ChassisVelocity unit;
    } cases[] = {
        {false, {huge, 0.0, 0.0}, {1.0, 0.0, 0.0}},
        {false, {-1e308, 0.0, 1e308}, {-1.0, 0.0, 1.0}},
        {false, {tiny, 0.0, 0.0}, {1.0, 0.0, 0.0}},
        {false, {huge, huge, 0.0}, {1.0, 1.0, 0.0}},  // vy: a differential drive ignores it
        {true, {huge, -huge, 0.5 * huge}, {1.0, -1.0, 0.5}},
        {true, {0.0, 1e308, -1e308}, {0.0, 1.0, -1.0}},
    };
    for (const auto& c : cases) {
        Rig scaled = makeRig(c.mecanum);
        Rig unit = makeRig(c.mecanum);
        scaled.drive->apply_power_command(c.scaled, 70);
        unit.drive->apply_power_command(c.unit, 70);
        for (std::size_t i = 0; i < scaled.motors.size(); ++i) {
            EXPECT_EQ(scaled.motors[i]->power, unit.motors[i]->power) << c.scaled.vx << " " << i;
        }
        EXPECT_NE(unit.motors[0]->power, 0);
    }
}

// Each mistake is refused with its value named, and leaves the motors as they were.
TEST(Drivetrain, RefusalsNameTheValue) {
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::pair<std::function<void(MotorDrive&)>, std::string>> cases{
        {[](MotorDrive& d) { d.apply_command({1e308, 0.0, 0.0}, 0.02); },
         "the commanded velocity (vx=1e+308, vy=0, wz=0) is too large: its wheel speeds "
         "overflow"},
        {[](MotorDrive& d) { d.apply_command({1e300, 0.0, -1e308}, 0.02); },
         "the commanded velocity (vx=1e+300, vy=0, wz=-1e+308) is too large: its wheel speeds "
         "overflow"},
        {[&](MotorDrive& d) { d.apply_command({nan, 1e-10, 0.0}, 0.02); },
         "the commanded velocity must be finite, got (vx=nan, vy=1e-10, wz=0)"},
        {[](MotorDrive& d) { d.apply_command({0.1, 0.0, 0.0}, -0.02); },
         "dt must be a finite number of seconds, 0 or more, got -0.02"},
        {[&](MotorDrive& d) { d.apply_command({0.1, 0.0, 0.0}, nan); },
         "dt must be a finite number of seconds, 0 or more, got nan"},
        {[&](MotorDrive& d) { d.set_max_wheel_speed(inf); },
         "the largest wheel speed must be a finite number of rad/s above 0, got inf"},
        {[](MotorDrive& d) { d.set_max_wheel_speed(-0.0); },
         "the largest wheel speed must be a finite number of rad/s above 0, got -0"},
        // Beyond any motor, and beyond what a motor's single-precision target can hold.
        {[](MotorDrive& d) { d.set_max_wheel_speed(1e308); },
         "the largest wheel speed must be at most 1e+06 rad/s (about ten million rpm), got "
         "1e+308"},
        {[&](MotorDrive& d) { d.apply_power_command({inf, 0.0, 0.0}, 50); },
         "the direction must be finite, got (vx=inf, vy=0, wz=0)"},
    };
    for (const auto& [call, message] : cases) {
        Rig rig = makeRig(false);
        try {
            call(*rig.drive);
            ADD_FAILURE() << "accepted: " << message;
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()), message);
        }
        EXPECT_EQ(rig.motors[0]->target, 0.0);
        EXPECT_EQ(rig.motors[0]->power, 0);
    }
    // dt 0 is a command for no time at all, not a mistake.
    Rig rig = makeRig(false);
    rig.drive->apply_command({0.3, 0.0, 0.0}, 0.0);
    EXPECT_EQ(rig.motors[0]->target, 10.0);
}

TEST(Drivetrain, HardStopBrakesEveryMotorAndMotorsComeInWheelOrder) {
    Rig rig = makeRig(true);
    rig.drive->hard_stop();
    const auto motors = rig.drive->motors();
    ASSERT_EQ(motors.size(), 4U);
    EXPECT_EQ(rig.drive->wheel_count(), 4U);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(motors[i], rig.motors[i].get());
        EXPECT_TRUE(rig.motors[i]->braked);
    }
}

TEST(Drivetrain, RefusesWhatItCannotDrive) {
    Rig rig = makeRig(false);
    const double nan = std::nan("");
    const auto refuses = [](auto call) { EXPECT_THROW(call(), std::invalid_argument); };
    refuses([&] { rig.drive->apply_command({nan, 0.0, 0.0}, 0.02); });
    refuses([&] { rig.drive->apply_command({0.0, 0.0, INFINITY}, 0.02); });
    refuses([&] { rig.drive->apply_power_command({0.1, 0.0, 0.0}, 101); });
    refuses([&] { rig.drive->apply_power_command({0.1, 0.0, 0.0}, -101); });
    refuses([&] { rig.drive->set_max_wheel_speed(0.0); });
    refuses([&] { rig.drive->set_max_wheel_speed(nan); });
    refuses([&] { rig.drive->forward_kinematics({1.0, 2.0, 3.0}); });
    EXPECT_EQ(rig.motors[0]->target, 0.0);  // nothing reached the motors

    const auto motor = std::make_shared<RecordingMotor>();
    refuses([&] { DifferentialDrive({motor}, kGeometry); });
    refuses([&] { DifferentialDrive({motor, nullptr}, kGeometry); });
    refuses([&] { MecanumDrive({motor, motor}, kGeometry); });
    refuses([&] { DifferentialDrive({motor, motor}, {0.0, 0.2, 0.0}); });
    refuses([&] { DifferentialDrive({motor, motor}, {nan, 0.2, 0.0}); });
}

}  // namespace
