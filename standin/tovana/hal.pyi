"""
Stand-in for tovana.hal: the hardware-layer base types
"""
from __future__ import annotations
import typing
__all__: list[str] = ['AnalogSensor', 'ChassisVelocity', 'IMotor', 'MotorCommands']
class AnalogSensor:
    pass
class ChassisVelocity:
    """
    Chassis velocity in the body frame: vx forward and vy to the left in m/s, wz counter-clockwise in rad/s
    """
    __hash__: typing.ClassVar[None] = None
    vx: float
    vy: float
    wz: float
    def __eq__(self, arg0: ChassisVelocity) -> bool:
        ...
    def __init__(self, vx: float = 0.0, vy: float = 0.0, wz: float = 0.0) -> None:
        ...
    def __repr__(self) -> str:
        ...
class IMotor:
    pass
class MotorCommands:
    """
    Motor commands of one control step
    """
    @property
    def saturated(self) -> bool:
        """
        Whether the wheel speeds were scaled down to the limit
        """
    @property
    def scale(self) -> float:
        """
        The factor they were scaled by
        """
    @property
    def wheel_speeds(self) -> list[float]:
        """
        Target wheel speeds, rad/s
        """
