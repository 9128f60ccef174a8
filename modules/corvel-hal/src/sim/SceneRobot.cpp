/*
 * Reads and writes the robot block of a scene into Scene and its SimWorld. The drive mode is read
 * before the wheelbase and the motors, because mecanum needs a wheelbase and four wheels while
 * differential uses two. The mode is also handed back to the caller, and it stays empty when the
 * mode could not be read. Sensors are read and written last, through readSensors and writeSensors.
 * Writing gives every field except the optional speed and drive limits.
 */
#include "sim/SceneParts.hpp"

#include <cstdint>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "corvel/hal/sim/Pose.hpp"

namespace corvel::hal::sim::scene_file {
namespace {

// The first word is the one nameOf falls back to for any mode not listed here.
constexpr Word<DriveMode> kDriveModes[] = {{"differential", DriveMode::Differential},
                                           {"mecanum", DriveMode::Mecanum}};

// The wheel count depends on the drive mode; with an unknown mode (already reported) the
// entries are still checked one by one.
void readMotors(const Object& robot, std::optional<DriveMode> mode, SimWorld& world) {
    const bool mecanum = mode == DriveMode::Mecanum;
    // With an unknown mode there are 0 wheels, and the entries are still checked but stored
    // nowhere.
    const std::size_t wheels = !mode ? 0 : mecanum ? 4 : 2;
    if (const auto slots = robot.optional("motor_slots")) {
        attempt([&] {
            const auto entries = slots->array(wheels);
            for (std::size_t i = 0; i < entries.size(); ++i) {
                attempt([&] {
                    const auto slot =
                        static_cast<std::uint8_t>(entries[i].integer(0, 3, "motor slot"));
                    if (mode) {
                        (mecanum ? world.mecanumMotor[i] : world.diffMotor[i]) = slot;
                    }
                });
            }
        });
    }
    if (const auto inverted = robot.optional("inverted")) {
        attempt([&] {
            const auto entries = inverted->array(wheels);
            for (std::size_t i = 0; i < entries.size(); ++i) {
                attempt([&] {
                    const bool value = entries[i].boolean();
                    if (mode) {
                        (mecanum ? world.mecanumInverted[i] : world.diffInverted[i]) = value;
                    }
                });
            }
        });
    }
}

// robot.max_wheel_acceleration_rad_per_s2 and robot.friction_coefficient, if either is there.
void readDriveLimits(const Object& robot, SimWorld& world) {
    DriveLimits limits;
    const bool torque = robot.readIfPresent(
        "max_wheel_acceleration_rad_per_s2", limits.maxWheelAcceleration, [](const Node& value) {
            return positiveWithin(value, kWheelSpeed,
                                  "no wheel could ever turn; leave the key out for motors that "
                                  "reach their speed as fast as their time constant allows");
        });
    const bool grip = robot.readIfPresent(
        "friction_coefficient", limits.frictionCoefficient, [](const Node& value) {
            return positiveWithin(value, kGrip,
                                  "a robot without grip never moves; leave the key out for "
                                  "unlimited grip");
        });
    // driveLimits is replaced only when at least one key is present; otherwise it keeps whatever
    // the world held before.
    if (torque || grip) {
        world.driveLimits = limits;
    }
}

}  // namespace

void readRobot(const Node& node, Scene& scene, std::optional<DriveMode>& mode) {
    SimWorld& world = scene.world;
    const Object robot(
        node,
        {"width_cm", "length_cm", "pivot_x_cm", "pivot_y_cm", "wheel_radius_m", "track_width_m",
         "wheelbase_m", "drive_mode", "motor_slots", "inverted", "time_constant_s",
         "viscous_friction_per_s", "coulomb_friction_rad_per_s2", "max_wheel_speed_rad_per_s",
         "max_wheel_acceleration_rad_per_s2", "friction_coefficient", "start_pose", "sensors"});
    robot.read("width_cm", world.bodyWidth, kLength);
    robot.read("length_cm", world.bodyLength, kLength);
    robot.readIfPresent("pivot_x_cm", world.pivotX, kPosition);
    robot.readIfPresent("pivot_y_cm", world.pivotY, kPosition);
    robot.read("wheel_radius_m", world.wheelRadius, kWheelGeometry);
    robot.read("track_width_m", world.trackWidth, kWheelGeometry);
    // A missing or wrong drive_mode is reported here and leaves mode empty; the dependent reads
    // below then treat the drive as unknown.
    attempt([&] { mode = valueNamed(robot.required("drive_mode"), kDriveModes); });
    if (mode) {
        world.driveMode = *mode;
    }
    // Mecanum requires a wheelbase; for any other mode, or an unknown one, the wheelbase is
    // optional.
    if (mode == DriveMode::Mecanum) {
        robot.read("wheelbase_m", world.wheelbase, kWheelGeometry);
    } else {
        robot.readIfPresent("wheelbase_m", world.wheelbase, kWheelGeometry);
    }
    readMotors(robot, mode, world);
    robot.read("time_constant_s", world.timeConstant, kTimeConstant);
    robot.readIfPresent("viscous_friction_per_s", world.viscousFriction, kFriction);
    robot.readIfPresent("coulomb_friction_rad_per_s2", world.coulombFriction, kFriction);
    robot.readIfPresent("max_wheel_speed_rad_per_s", scene.maxWheelSpeed, [](const Node& value) {
        return positiveWithin(value, kWheelSpeed, "no motor could turn its wheel");
    });
    readDriveLimits(robot, world);

    attempt([&] {
        const Object start(robot.required("start_pose"), {"x_cm", "y_cm", "theta_rad"});
        start.read("x_cm", world.pose.x, kPosition);
        start.read("y_cm", world.pose.y, kPosition);
        start.read("theta_rad", world.pose.theta, [&](const Node& theta) {
            // The heading is kept as written in startHeadingAsWritten, while the pose holds its
            // wrapped value.
            const float written = kAngle(theta);
            scene.startHeadingAsWritten = written;
            return wrapAngle(written);
        });
    });

    // Sensors come after the body and drive, as the header says they are read with the robot.
    readSensors(robot, world);
}

void writeRobot(const Scene& scene, nlohmann::ordered_json& robot) {
    const SimWorld& world = scene.world;
    const bool mecanum = world.driveMode == DriveMode::Mecanum;
    robot["width_cm"] = shortest(world.bodyWidth);
    robot["length_cm"] = shortest(world.bodyLength);
    // Pivot and wheelbase are always written, even though reading can leave them out.
    robot["pivot_x_cm"] = shortest(world.pivotX);
    robot["pivot_y_cm"] = shortest(world.pivotY);
    robot["wheel_radius_m"] = shortest(world.wheelRadius);
    robot["track_width_m"] = shortest(world.trackWidth);
    robot["wheelbase_m"] = shortest(world.wheelbase);
    robot["drive_mode"] = nameOf(world.driveMode, kDriveModes);
    // Filled before they are added: a reference into an object does not survive adding a key.
    auto slots = nlohmann::ordered_json::array();
    auto inverted = nlohmann::ordered_json::array();
    // Writes as many entries as the drive has wheels, from the array that matches the drive.
    for (std::size_t i = 0; i < (mecanum ? 4U : 2U); ++i) {
        slots.push_back(mecanum ? world.mecanumMotor[i] : world.diffMotor[i]);
        inverted.push_back(mecanum ? world.mecanumInverted[i] : world.diffInverted[i]);
    }
    robot["motor_slots"] = std::move(slots);
    robot["inverted"] = std::move(inverted);
    robot["time_constant_s"] = shortest(world.timeConstant);
    robot["viscous_friction_per_s"] = shortest(world.viscousFriction);
    robot["coulomb_friction_rad_per_s2"] = shortest(world.coulombFriction);
    // This key is written only when the scene has a maximum wheel speed.
    if (scene.maxWheelSpeed) {
        robot["max_wheel_speed_rad_per_s"] = shortest(*scene.maxWheelSpeed);
    }
    if (world.driveLimits) {
        // Only the limits that are set: 0 is no limit, and no value the reader takes.
        if (world.driveLimits->maxWheelAcceleration > 0.0F) {
            robot["max_wheel_acceleration_rad_per_s2"] =
                shortest(world.driveLimits->maxWheelAcceleration);
        }
        if (world.driveLimits->frictionCoefficient > 0.0F) {
            robot["friction_coefficient"] = shortest(world.driveLimits->frictionCoefficient);
        }
    }
    // The wrapped heading is written, not startHeadingAsWritten.
    robot["start_pose"] = {{"x_cm", shortest(world.pose.x)},
                           {"y_cm", shortest(world.pose.y)},
                           {"theta_rad", shortest(world.pose.theta)}};
    // Sensors are added last, after the other robot keys.
    writeSensors(world, robot);
}

}  // namespace corvel::hal::sim::scene_file
