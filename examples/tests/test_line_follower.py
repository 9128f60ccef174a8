"""The line follower goes round the whole track and never loses the tape for long."""

import math
from collections.abc import Callable

import pytest

from corvel_sim import Program, Simulation, TrialsReport

pytestmark = pytest.mark.scene("../scenes/line-track.json")

ON_TAPE = 512


def turns(headings: list[float]) -> float:
    """Full turns made through a sequence of headings (counter-clockwise positive)."""
    total = 0.0
    for before, after in zip(headings, headings[1:]):
        total += (after - before + math.pi) % (2 * math.pi) - math.pi
    return total / (2 * math.pi)


def test_completes_the_track_without_losing_the_line_for_long(
    sim: Simulation, line_follower: Program
) -> None:
    outcome = sim.run(line_follower, seconds=35)

    assert outcome.ended == "time"
    history = sim.history
    assert turns([sample.pose.theta for sample in history]) >= 1.0  # a whole lap

    longest_off, off_since = 0.0, None
    for sample in history:
        off = all(reading >= ON_TAPE for reading in sample.readings.values())
        if off and off_since is None:
            off_since = sample.time
        elif not off and off_since is not None:
            longest_off, off_since = max(longest_off, sample.time - off_since), None
    assert longest_off <= 0.25
    assert off_since is None  # on the tape at the end



@pytest.mark.scene("../scenes/line-track-realistic.json")
def test_reaches_the_far_straight_on_an_imperfect_table_almost_always(
    trials: Callable[..., TrialsReport], line_follower: Program
) -> None:
    # 50 seeds of a robot put down by hand, with wheels that slip and sensors that err; the
    # scene's goal: the far straight within 25 s, without touching a wall.
    trials(line_follower, runs=50).require(0.95)
