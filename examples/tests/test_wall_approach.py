"""The wall approach stops close to the wall without touching it, slowing down on the way."""

import pytest

from corvel_sim import Program, Simulation

pytestmark = pytest.mark.scene("../scenes/wall-approach.json")

WALL_FACE_X = 188.0  # cm: the near face of the 4 cm wall centred on x = 190
NOSE = 12.0  # cm from the robot's pose to its front edge (pivot 3 cm behind a 18 cm body)


def gap_to_wall(x: float) -> float:
    return WALL_FACE_X - (x + NOSE)


def test_stops_within_a_band_of_the_wall(sim: Simulation, wall_approach: Program) -> None:
    outcome = sim.run(wall_approach, seconds=20)

    assert outcome.ended == "returned"
    assert 5.0 <= gap_to_wall(sim.pose.x) <= 20.0
    assert sim.wall_contacts == 0
    assert sim.wheel_speeds == pytest.approx((0.0, 0.0), abs=0.05)


def test_slows_down_as_the_wall_nears(sim: Simulation, wall_approach: Program) -> None:
    sim.run(wall_approach, seconds=20)
    history = sim.history

    def speed_at_gap(gap: float) -> float:
        """Forward speed (cm/s) where the robot first came within `gap` of the wall."""
        for before, after in zip(history, history[1:]):
            if gap_to_wall(after.pose.x) <= gap:
                return (after.pose.x - before.pose.x) / (after.time - before.time)
        raise AssertionError(f"the robot never came within {gap} cm of the wall")

    assert speed_at_gap(60) > speed_at_gap(30) > speed_at_gap(15) > 0
