"""
Python bindings for corvel-irranger
"""
from __future__ import annotations
import tovana.hal
__all__: list[str] = ['ETSensor']
class ETSensor(tovana.hal.AnalogSensor):
    """
    The infra-red distance sensor (ET sensor) on one of the controller's six analog
    ports. Import tovana.hal before irranger: ETSensor derives from its AnalogSensor.
    """
    def __init__(self, port: int) -> None:
        """
        Claims analog port `port`, 0 to 5.

        Raises IndexError("Port number out of range") for any other port, and TypeError
        for a port that is not an int. Two sensors may share a port; dropping a sensor
        releases its port.
        """
    def raw(self) -> int:
        """
        The port's raw 10-bit reading: an int from 0 to 1023.

        Off the robot the mock controller answers: from the stored value of the port (512
        at start) with a little noise, or, with a simulated world attached, from the
        simulated sensor on the port (see docs/distance-sensor.md for the distance curve).
        """
