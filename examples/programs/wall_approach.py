"""Drive towards the wall ahead, slowing down as it nears, and stop short of it.

Runs unchanged on the robot and in the simulator:

    corvel-sim run examples/scenes/wall-approach.json examples/programs/wall_approach.py

The front distance sensor (port 0, range 80 cm) reads 275 while nothing is in range, 188 once
the wall is 45 to 80 cm away, and then rises as the wall nears: about 421 at 20 cm and 634 just
above 10 cm. So a reading of 275 means "nothing yet" only until the wall has been seen; after
that it is the wall at about 30 cm (docs/distance-sensor.md).
"""

import time

import tovana.hal  # noqa: F401  first: it registers the base class of irranger's sensor
import irranger
import kinematics
from tovana.hal import ChassisVelocity

FRONT_PORT = 0
NOTHING_IN_RANGE = 275  # also the reading at about 30 cm
FAR = 188  # the wall is 45 cm away or more
STOP = 560  # about 12 cm: stop here, the robot rolls on a little
CRUISE = 0.35  # m/s while the wall is far
CREEP = 0.06  # m/s just before stopping
PERIOD = 0.02  # s: a 50 Hz control loop


def speed_for(reading: int, wall_seen: bool) -> float:
    """Forward speed for a reading: full speed while the wall is far, slower as it nears."""
    if not wall_seen or reading <= FAR:
        return CRUISE
    nearness = min(1.0, (reading - FAR) / (STOP - FAR))
    return CRUISE + (CREEP - CRUISE) * nearness


def main(drive: kinematics.IKinematics) -> None:
    front = irranger.ETSensor(FRONT_PORT)
    wall_seen = False
    while True:
        reading = front.raw()
        wall_seen = wall_seen or reading != NOTHING_IN_RANGE
        if wall_seen and reading >= STOP:
            break
        drive.apply_command(ChassisVelocity(vx=speed_for(reading, wall_seen)), PERIOD)
        time.sleep(PERIOD)
    drive.hard_stop()
    time.sleep(0.5)  # let the wheels come to rest before the program ends
