"""
Python bindings for corvel-kinematics
"""
from __future__ import annotations
import tovana.hal
__all__: list[str] = ['IKinematics']
class IKinematics:
    def apply_command(self, cmd: tovana.hal.ChassisVelocity, dt: float) -> tovana.hal.MotorCommands:
        ...
    def apply_power_command(self, direction: tovana.hal.ChassisVelocity, power_percent: int) -> None:
        """
        Command motors at raw open-loop power using kinematics for direction
        """
    def estimate_state(self) -> tovana.hal.ChassisVelocity:
        ...
    def hard_stop(self) -> None:
        ...
    def supports_lateral_motion(self) -> bool:
        """
        Query whether the drivetrain can strafe sideways (vy motion)
        """
    def wheel_count(self) -> int:
        ...
    @property
    def motors(self) -> list[tovana.hal.IMotor]:
        """
        List of motors managed by this kinematics model
        """
