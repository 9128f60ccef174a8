"""
Python bindings for corvel-kinematics
"""
from __future__ import annotations
import tovana.hal
__all__: list[str] = ['IKinematics']
class IKinematics:
    """
    A drivetrain model (differential, mecanum, ...): turns a chassis velocity into
    commands for its motors and estimates the velocity back from them. The objects
    come from the module that builds the robot's drive; this is their common interface.
    """
    def apply_command(self, cmd: tovana.hal.ChassisVelocity, dt: float) -> tovana.hal.MotorCommands:
        """
        Commands the motors to move the chassis at `cmd` for the next `dt` seconds.

        `cmd` holds vx forward and vy to the left in m/s and wz counter-clockwise in
        rad/s. Returns what was commanded, as a new MotorCommands: the target speed of
        each wheel in rad/s, and whether they were scaled down to the speed limit.

        A drivetrain that cannot strafe (supports_lateral_motion() is False: a
        differential drive) ignores vy and drives vx and wz only.
        """
    def apply_power_command(self, direction: tovana.hal.ChassisVelocity, power_percent: int) -> None:
        """
        Command motors at raw open-loop power using kinematics for direction

        Drives the motors open-loop, without speed control, at `power_percent` (-100 to
        100), mixed so that the chassis moves in the direction of `direction`.
        """
    def estimate_state(self) -> tovana.hal.ChassisVelocity:
        """
        The chassis velocity estimated from the motors' measured speeds, as a new
        ChassisVelocity; changing it changes nothing in the drivetrain.
        """
    def hard_stop(self) -> None:
        """
        Stops every motor at once.
        """
    def supports_lateral_motion(self) -> bool:
        """
        Query whether the drivetrain can strafe sideways (vy motion)

        True when the drivetrain can move sideways (a mecanum drive), False when it
        cannot (a differential drive).
        """
    def wheel_count(self) -> int:
        """
        The number of driven wheels.
        """
    @property
    def motors(self) -> list[tovana.hal.IMotor | None]:
        """
        List of motors managed by this kinematics model

        The motors in wheel order, as a new list on each access. An entry is None where
        the drivetrain has no motor; the motors are borrowed from the drivetrain and keep
        it alive.
        """
