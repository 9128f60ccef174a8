"""Follow a line of tape with three line sensors (left, centre, right).

Runs unchanged on the robot and in the simulator:

    corvel-sim run examples/scenes/line-track.json examples/programs/line_follower.py

A line sensor reads a low value over the tape (0 in the simulator) and a high one elsewhere
(1023). With the centre sensor on the tape the robot drives straight; a side sensor on the tape
turns it towards that side; with no sensor on the tape it turns, slowly, towards the side where
it saw the tape last, to find it again.
"""

import time

import tovana.hal  # noqa: F401  first: it registers the base class of irranger's sensor
import irranger
import kinematics
from tovana.hal import ChassisVelocity

LEFT, CENTRE, RIGHT = 1, 2, 3  # analog ports
ON_TAPE = 512  # readings below this are tape
SPEED = 0.2  # m/s
TURN = 3.0  # rad/s when a side sensor sees the tape
SEARCH_SPEED = 0.05  # m/s while no sensor sees the tape
PERIOD = 0.02  # s: a 50 Hz control loop


def steer(left: bool, centre: bool, right: bool, last_side: float) -> ChassisVelocity:
    """The chassis velocity for what the sensors see; last_side is +1 (left) or -1 (right)."""
    if left and not right:
        return ChassisVelocity(vx=SPEED * 0.6, wz=TURN)
    if right and not left:
        return ChassisVelocity(vx=SPEED * 0.6, wz=-TURN)
    if centre or (left and right):
        return ChassisVelocity(vx=SPEED)
    return ChassisVelocity(vx=SEARCH_SPEED, wz=TURN * last_side)


def main(drive: kinematics.IKinematics) -> None:
    sensors = [irranger.ETSensor(port) for port in (LEFT, CENTRE, RIGHT)]
    last_side = 1.0
    while True:
        left, centre, right = (sensor.raw() < ON_TAPE for sensor in sensors)
        if left != right:
            last_side = 1.0 if left else -1.0
        drive.apply_command(steer(left, centre, right, last_side), PERIOD)
        time.sleep(PERIOD)
