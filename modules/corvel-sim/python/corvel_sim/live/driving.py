"""Driving the simulated robot by hand from the live page: a built-in robot program that, every
round of its loop, puts the robot down where the page asked, drives it as the keys held on
the page say, and sleeps, on the same clock and loop as any program (corvel-sim drive)."""

from __future__ import annotations

import time

import kinematics
from tovana.hal import ChassisVelocity

from corvel_sim._native import MotorDrive
from corvel_sim.live.run import LiveRun
from corvel_sim.run.program import Program

#: Seconds per round of the loop: a 50 Hz loop, as a program's.
ROUND_SECONDS = 0.02
#: The share of the top wheel speed that driving straight ahead or sideways takes: quick, and
#: leaves room to turn at the same time without the command being scaled down.
TRAVEL_SHARE = 0.5
#: The share of the top wheel speed that turning on the spot takes: slow enough to aim.
TURN_SHARE = 0.35


def top_speed(drive: MotorDrive, share: float, **unit: float) -> float:
    """The speed along one axis (m/s for vx or vy, rad/s for wz, given as 1.0 in `unit`) at
    which the fastest wheel turns at `share` of the drive's top wheel speed; 0 for an axis
    the drive cannot move along (vy on a differential drive)."""
    per_unit = max(abs(speed) for speed in drive.inverse_kinematics(ChassisVelocity(**unit)))
    return share * drive.max_wheel_speed / per_unit if per_unit > 0 else 0.0


def keyboard_drive(live: LiveRun) -> Program:
    """The robot program that drives as the page's keys say (see live_state.KEYS)."""

    def drive_by_keyboard(drive: kinematics.IKinematics) -> None:
        assert isinstance(drive, MotorDrive), "a simulation's drive"
        ahead = top_speed(drive, TRAVEL_SHARE, vx=1.0)
        sideways = top_speed(drive, TRAVEL_SHARE, vy=1.0)
        turn = top_speed(drive, TURN_SHARE, wz=1.0)
        state = live.state
        while True:
            placement = state.take_placement()
            if placement is not None:
                try:
                    live.place(*placement)
                except ValueError as refused:
                    live.tell(str(refused))
            keys = state.keys()
            command = ChassisVelocity(
                vx=ahead * (("forward" in keys) - ("back" in keys)),
                vy=sideways * (("strafe-left" in keys) - ("strafe-right" in keys)),
                wz=turn * (("left" in keys) - ("right" in keys)))
            drive.apply_command(command, ROUND_SECONDS)
            time.sleep(ROUND_SECONDS)

    return drive_by_keyboard
