"""The pacing of a live run, in the process: the same steps as an unpaced run, a pause that
falls inside a long sleep, single steps, and the end of the run when its page closes. A thread
of the test stands in for the page's server: it only talks to the LiveState, as the server
does."""

from __future__ import annotations

import threading
import time

import pytest

import tovana.hal  # noqa: F401  (irranger's base class)
from tovana.hal import ChassisVelocity

from conftest import ROOT
from corvel_sim import Simulation
from corvel_sim.live_run import LiveRun
from corvel_sim.live_state import LiveState
from corvel_sim.run_control import PageClosed

ARENA = ROOT / "examples" / "scenes" / "arena-slide.json"


def drives_and_turns(drive):
    """Sleeps of several lengths, some longer than a tick, some not on its grid."""
    for k in range(40):
        drive.apply_command(ChassisVelocity(vx=0.2, wz=0.5 if k % 2 else -0.3), 0.02)
        time.sleep((0.013, 0.02, 0.17, 0.3)[k % 4])


def test_a_live_run_as_fast_as_it_goes_is_the_same_run_step_for_step():
    with Simulation.load(ARENA, seed=1) as plain:
        plain.run(drives_and_turns, seconds=30)
        expected = plain.history
    state = LiveState()
    state.stream_opened()
    state.command({"speed": None})
    with Simulation.load(ARENA, seed=1) as live:
        live._run(drives_and_turns, 30, pacer=LiveRun(state))
        assert live.history == expected
    assert len(expected) > 100


class Page(threading.Thread):
    """What a page does, from a thread of its own: opens its event stream, and `act`s on the
    snapshots it receives."""

    def __init__(self, state, act):
        super().__init__(daemon=True)
        self.state = state
        self.act = act
        self.failure = None

    def run(self):
        stream = self.state.stream_opened()
        try:
            while True:
                found = self.state.next_snapshot(stream, 0.5, 0)
                if found is not None and self.act(found[0], stream) is False:
                    return
        except BaseException as failure:  # reported by the test
            self.failure = failure


def sleeps_long(drive):
    drive.apply_command(ChassisVelocity(vx=0.1), 0.02)
    time.sleep(100)


def test_a_pause_falls_inside_a_long_sleep_steps_go_one_tick_and_closing_ends_the_run():
    state = LiveState()
    seen = {}

    def act(snapshot, stream):
        if "paused_at" not in seen:
            if snapshot["time"] >= 0.5:
                state.command({"pause": True})
                seen["paused_at"] = None
            return True
        if seen["paused_at"] is None and snapshot["status"] == "paused":
            seen["paused_at"] = snapshot["time"]
            # Held longer than the stall timeout: a pause is not a stall.
            time.sleep(0.5)
            seen["still"] = state.next_snapshot(stream, 0.1, 0)
            state.command({"step": True})
            return True
        if seen["paused_at"] is not None and snapshot["time"] > seen["paused_at"]:
            seen["stepped_to"] = snapshot["time"]
            seen["status"] = snapshot["status"]
            state.stream_closed(stream, 0.0)
            return False
        return True

    page = Page(state, act)
    page.start()
    with Simulation.load(ARENA) as simulation:
        state.command({"speed": 10})
        with pytest.raises(PageClosed):
            simulation._run(sleeps_long, 200, pacer=LiveRun(state), stall_timeout=0.2)
        page.join(10)
        assert page.failure is None
        paused_at = seen["paused_at"]
        # Held on a tick of the world, well inside the 100 s sleep.
        assert 0.5 <= paused_at < 5 and round(paused_at / 0.05, 6) % 1 == 0, paused_at
        assert seen["still"] is None  # no new snapshot: the clock stood still
        assert seen["stepped_to"] == pytest.approx(paused_at + 0.05, abs=1e-9)
        assert seen["status"] == "paused"
        # The run ended where the step left it, at the next look at the page.
        assert simulation.time == pytest.approx(paused_at + 0.05, abs=1e-9)


def test_a_page_closed_before_the_run_begins_ends_it_at_once():
    state = LiveState()
    stream = state.stream_opened()
    state.stream_closed(stream, 0.0)
    with Simulation.load(ARENA) as simulation, pytest.raises(PageClosed):
        simulation._run(sleeps_long, 200, pacer=LiveRun(state))
    assert simulation.time == 0


def test_a_real_time_sleep_longer_than_the_stall_timeout_is_no_stall():
    def sleeps_half_a_second(drive):
        time.sleep(0.5)
        return "awake"

    with Simulation.load(ARENA) as simulation:
        began = time.monotonic()
        outcome = simulation.run(sleeps_half_a_second, 2, realtime=True, stall_timeout=0.2)
        assert (outcome.ended, outcome.value) == ("returned", "awake")
        assert time.monotonic() - began >= 0.5


# client address -> why the live page's server refuses it (None: it answers)
CLIENTS = [
    ("127.0.0.1", None),
    ("127.8.9.10", None),
    ("::1", None),
    ("192.168.1.20", "this page answers this machine only"),
    ("10.0.0.1", "this page answers this machine only"),
    ("fe80::1%eth0", "this page answers this machine only"),
    ("not an address", "this page answers this machine only"),
]


@pytest.mark.parametrize("client, why", CLIENTS)
def test_the_live_page_answers_this_machine_alone(client, why):
    from corvel_sim.live_server import refusal

    assert refusal(client, "127.0.0.1:8000", "/token/events", None, "GET", 8000, "token") == why
