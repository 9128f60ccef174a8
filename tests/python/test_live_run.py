"""The pacing of a live run, in the process: the same steps as an unpaced run, a pause that
falls inside a long sleep, single steps, the speed, and the run held as soon as its page goes
away. The test stands in for the page's server (a thread of its own, or the program's thread at
a known moment): it only talks to the LiveState, as the server does."""

from __future__ import annotations

import os
import signal
import threading
import time
from contextlib import contextmanager

import pytest

import tovana.hal  # noqa: F401  (irranger's base class)
from tovana.hal import ChassisVelocity

from conftest import ROOT
from corvel_sim import Simulation
from corvel_sim.live.run import LiveRun
from corvel_sim.live.state import LiveState
from corvel_sim.run.run_control import PageClosed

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
                found = self.state.take(stream)
                if found is None:
                    self.state.wait(0.05)
                elif self.act(found.snapshot, stream) is False:
                    return
        except BaseException as failure:  # reported by the test
            self.failure = failure


def sleeps_long(drive):
    drive.apply_command(ChassisVelocity(vx=0.1), 0.02)
    time.sleep(100)


@pytest.mark.alone
def test_a_pause_falls_inside_a_long_sleep_and_steps_go_one_tick():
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
            seen["still"] = state.take(stream)
            state.command({"step": True})
            return True
        if seen["paused_at"] is not None and snapshot["time"] > seen["paused_at"]:
            seen["stepped_to"] = snapshot["time"]
            seen["status"] = snapshot["status"]
            state.stream_closed(stream)
            return False
        return True

    page = Page(state, act)
    page.start()
    with Simulation.load(ARENA) as simulation:
        state.command({"speed": 10})
        with pytest.raises(PageClosed):
            simulation._run(sleeps_long, 200, pacer=LiveRun(state, grace=0.0),
                            stall_timeout=0.2)
        page.join(10)
        assert page.failure is None
        paused_at = seen["paused_at"]
        # Held on a tick of the world, well inside the 100 s sleep.
        assert 0.5 <= paused_at < 5 and round(paused_at / 0.05, 6) % 1 == 0, paused_at
        assert seen["still"] is None  # no new snapshot: the clock stood still
        assert seen["stepped_to"] == pytest.approx(paused_at + 0.05, abs=1e-9)
        assert seen["status"] == "paused"
        # The run ended where the step left it.
        assert simulation.time == pytest.approx(paused_at + 0.05, abs=1e-9)


def test_ctrl_c_while_the_page_state_is_locked_ends_the_run_and_leaves_it_unlocked(
        monkeypatch):
    # Ctrl-C lands just after the state's lock was taken and before the block that releases
    # it began: raised there, it would leave the lock held, and the page's server waiting for
    # it for ever.
    publish = LiveState.publish

    def publish_under_ctrl_c(self, *args, **kwargs):
        self._lock.acquire()
        os.kill(os.getpid(), signal.SIGINT)
        for _ in range(100000):
            pass  # the signal's handler runs here
        self._lock.release()
        return publish(self, *args, **kwargs)

    monkeypatch.setattr(LiveState, "publish", publish_under_ctrl_c)
    state = LiveState()
    with Simulation.load(ARENA) as simulation:
        with pytest.raises(KeyboardInterrupt):
            simulation._run(sleeps_long, 200, pacer=LiveRun(state))
    server = threading.Thread(target=state.stream_opened, daemon=True)
    server.start()
    server.join(5)
    assert not server.is_alive(), "the page's server waits for the state's lock"


class MadeUpTime:
    """Real time for a pacer, made up: each wait it asks for passes at once and moves the
    clock on by as much; what a page does happens at the real time it is due."""

    def __init__(self):
        self.now = 0.0
        self.waits = []
        self._due = []

    def clock(self):
        return self.now

    def wait(self, seconds):
        self.waits.append(seconds)
        self.now += seconds
        for due in [due for due in self._due if due[0] <= self.now]:
            self._due.remove(due)
            due[1]()

    def later(self, seconds, action):
        self._due.append((self.now + seconds, action))


@contextmanager
def paced(**settings):
    """A live run's pacer on made-up real time: (the pacer, its LiveState, the time)."""
    state = LiveState()
    made_up = MadeUpTime()
    state.wait = made_up.wait
    yield LiveRun(state, clock=made_up.clock, **settings), state, made_up


def moves_on(drive):
    """A 50 Hz loop for as long as the run goes."""
    while True:
        drive.apply_command(ChassisVelocity(vx=0.1, wz=0.3), 0.02)
        time.sleep(0.02)


@pytest.mark.parametrize("speed", [1, 2, 10])
def test_the_page_s_speed_divides_the_real_time_a_simulated_second_takes(speed):
    with paced() as (pacer, state, made_up), Simulation.load(ARENA) as simulation:
        state.stream_opened()
        state.command({"speed": speed})
        outcome = simulation._run(moves_on, 2.0, pacer=pacer)
    assert outcome.ended == "time"
    # After the step that sets the pace, one wait per step: 0.02 simulated s at that speed.
    assert made_up.waits == pytest.approx([0.02 / speed] * 99)
    assert pacer.held_seconds == 0


# What a page does once the run has gone 1 simulated second, given the page and the made-up
# real time: it closes, leaves, comes back...
def closes(page, made_up):
    page.close()


def says_it_leaves_then_its_stream_closes(page, made_up):
    page.leave()
    made_up.later(0.5, page.close)


def reloads(page, made_up):
    page.close()
    made_up.later(1.0, page.open)


def comes_back_too_late(page, made_up):
    page.close()
    made_up.later(2.0, page.open)


def a_second_page_comes_and_goes(page, made_up):
    second = page.state.stream_opened()
    page.state.stream_closed(second)


def pauses_for_3_seconds(page, made_up):
    page.state.command({"pause": True})
    made_up.later(3.0, lambda: page.state.command({"pause": False}))


def opens_2_seconds_late(page, made_up):
    pass


def closes_before_the_run_begins(page, made_up):
    pass


class OnePage:
    def __init__(self, state):
        self.state = state
        self.stream = None

    def open(self):
        self.stream = self.state.stream_opened()

    def close(self):
        self.state.stream_closed(self.stream)

    def leave(self):
        self.state.command({"leave": self.stream})


# what the page does -> how the run ends, at what simulated time, and the real seconds it was
# held (the grace being 1.5 s)
PAGES = [
    (closes, "the page was closed", 1.0, 1.5),
    (says_it_leaves_then_its_stream_closes, "the page was closed", 1.0, 1.5),
    (reloads, "time up", 3.0, 1.0),
    (comes_back_too_late, "the page was closed", 1.0, 1.5),
    (a_second_page_comes_and_goes, "time up", 3.0, 0.0),
    (pauses_for_3_seconds, "time up", 3.0, 3.0),
    (opens_2_seconds_late, "time up", 3.0, 2.0),
    (closes_before_the_run_begins, "the page was closed", 0.0, 1.5),
]


@pytest.mark.parametrize("act, ended, at, held", PAGES, ids=[case[0].__name__ for case in PAGES])
def test_a_page_going_away_holds_the_run_at_once_and_ends_it_unless_one_comes_back(
        act, ended, at, held):
    with paced(grace=1.5) as (pacer, state, made_up), Simulation.load(ARENA) as simulation:
        page = OnePage(state)
        if act is opens_2_seconds_late:
            made_up.later(2.0, page.open)
        else:
            page.open()
        if act is closes_before_the_run_begins:
            page.close()
        acted = []

        def program(drive):
            while True:
                drive.apply_command(ChassisVelocity(vx=0.1), 0.02)
                time.sleep(0.02)
                if time.monotonic() >= 1.0 and not acted:
                    acted.append(time.monotonic())
                    act(page, made_up)

        try:
            simulation._run(program, 3.0, pacer=pacer)
            how = "time up"
        except PageClosed:
            how = "the page was closed"
        # No simulated time passes once the page has gone.
        assert (how, simulation.time) == (ended, at)
    # Polled every 0.05 s while held.
    assert pacer.held_seconds == pytest.approx(held, abs=0.051)


@pytest.mark.alone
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
    from corvel_sim.live.server import refusal

    assert refusal(client, "127.0.0.1:8000", "/token/events", None, "GET", 8000, "token") == why
