"""Helpers a robot program uses with the drivetrain it gets from its drivetrain module.

``kinematics.IKinematics`` is the common interface of every drivetrain model (differential,
mecanum, ...); the objects themselves come from the module that builds the robot's drive.
Run directly, this prints the interface's members.
"""

import tovana.hal
import kinematics
from tovana.hal import ChassisVelocity


def creep_forward(drive: kinematics.IKinematics, speed: float = 0.1, dt: float = 0.02) -> None:
    """Command a slow forward motion for one control step and report it."""
    commands = drive.apply_command(ChassisVelocity(vx=speed), dt=dt)
    print(f"wheel targets {commands.wheel_speeds} rad/s, scaled: {commands.saturated}")


def strafe_or_turn(drive: kinematics.IKinematics, power_percent: int) -> None:
    """Move sideways where the drivetrain can, otherwise turn on the spot, at open-loop power."""
    if drive.supports_lateral_motion():
        direction = ChassisVelocity(vy=1.0)
    else:
        direction = ChassisVelocity(wz=1.0)
    drive.apply_power_command(direction, power_percent)


def motor_names(drive: kinematics.IKinematics) -> list[str]:
    """The class name of each motor the drive manages ("-" for an empty slot)."""
    motors: list[tovana.hal.IMotor | None] = list(drive.motors)
    return [type(motor).__name__ if motor is not None else "-" for motor in motors]


def main() -> None:
    members = [name for name in vars(kinematics.IKinematics) if not name.startswith("_")]
    print("kinematics.IKinematics:", ", ".join(members))


if __name__ == "__main__":
    main()
