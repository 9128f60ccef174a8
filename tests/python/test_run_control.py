"""How a program's run ends, whatever the program does, and what it leaves behind: the time
module given back, no second run at once, no threads, and memory bounded by what was asked."""

from __future__ import annotations

import importlib
import json
import math
import os
import re
import signal
import subprocess
import sys
import textwrap
import threading
import time
import warnings
from pathlib import Path

import pytest

import tovana.hal  # noqa: F401  (irranger's base class)
import irranger
from tovana.hal import ChassisVelocity

from conftest import ROOT, module_env
from corvel_sim import (
    MAX_RUN_SECONDS,
    ProgramError,
    ProgramIgnoredStop,
    ProgramStalled,
    RunInProgress,
    Simulation,
    load_program,
)
from corvel_sim.run.virtual_time import CLOCK_NAMES

SCENES = ROOT / "examples" / "scenes"
ARENA = SCENES / "arena-slide.json"
REAL = {name: getattr(time, name) for name in CLOCK_NAMES}
REAL_FORK = os.fork
REAL_EXECUTE = subprocess.Popen._execute_child


@pytest.fixture
def arena():
    with Simulation.load(ARENA, seed=1) as simulation:
        yield simulation


@pytest.fixture
def helper_module(tmp_path, monkeypatch):
    """A module of the user's own, beside the program, that took the clock's names."""
    (tmp_path / "pacing.py").write_text(
        "from time import monotonic, sleep\n\n"
        "def wait(seconds):\n"
        "    sleep(seconds)\n"
        "    return monotonic()\n")
    monkeypatch.syspath_prepend(str(tmp_path))
    module = importlib.import_module("pacing")
    yield module
    sys.modules.pop("pacing", None)


def sleeps_forever(drive):
    while True:
        time.sleep(0.02)


def swallows_everything(drive):
    while True:
        try:
            time.sleep(0.02)
        except:  # noqa: E722  (what is being tested)
            pass


def stalls(drive):
    while True:
        drive.apply_command(ChassisVelocity(vx=0.1), 0.02)


def stalls_and_swallows(drive):
    while True:
        try:
            drive.hard_stop()
        except BaseException:
            pass


def hangs(drive):
    while True:
        pass


def exits(drive):
    time.sleep(0.1)
    sys.exit(4)


def interrupts(drive):
    time.sleep(0.1)
    raise KeyboardInterrupt


def starts_a_thread(drive):
    threading.Thread(target=print).start()


def starts_a_thread_and_hides_it(drive):
    try:
        threading.Thread(target=print).start()
    except Exception:
        pass
    time.sleep(0.5)


# Every way a run can end, and what the caller gets.
ENDINGS = [
    pytest.param(sleeps_forever, {}, None, id="time-up"),
    pytest.param(lambda drive: 7, {}, None, id="returns"),
    pytest.param(lambda drive: {}["x"], {}, KeyError, id="raises"),
    pytest.param(exits, {}, SystemExit, id="sys-exit"),
    pytest.param(interrupts, {}, KeyboardInterrupt, id="keyboard-interrupt"),
    pytest.param(stalls, {"stall_limit": 100}, ProgramStalled, id="stalls-by-count"),
    pytest.param(hangs, {"stall_timeout": 0.2}, ProgramStalled, id="stalls-by-time"),
    pytest.param(swallows_everything, {}, ProgramIgnoredStop, id="swallows-the-end"),
    pytest.param(starts_a_thread, {}, ProgramError, id="starts-a-thread"),
]


@pytest.mark.parametrize("program, options, error", ENDINGS)
def test_the_real_clock_is_back_by_identity_however_a_run_ends(arena, helper_module, program,
                                                              options, error):
    def uses_the_helper(drive):
        helper_module.wait(0.1)
        return program(drive)

    if error is None:
        arena.run(uses_the_helper, seconds=1, **options)
    else:
        with pytest.raises(error):
            arena.run(uses_the_helper, seconds=1, **options)
    assert {name: getattr(time, name) for name in CLOCK_NAMES} == REAL
    assert (helper_module.sleep, helper_module.monotonic) == (REAL["sleep"], REAL["monotonic"])
    assert threading.Thread.start is not None and threading.Thread(target=print).start() is None
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
    # And the simulation runs on from where it is, on a clock that moves.
    before = arena.time
    assert arena.run(lambda drive: time.sleep(0.5), seconds=1).ended == "returned"
    assert arena.time == pytest.approx(before + 0.5)


def test_a_ctrl_c_handler_of_the_callers_own_is_left_to_it(arena):
    caught = []
    previous = signal.signal(signal.SIGINT, lambda signum, frame: caught.append(signum))
    try:
        def interrupts_itself(drive):
            os.kill(os.getpid(), signal.SIGINT)
            time.sleep(0.5)

        assert arena.run(interrupts_itself, seconds=1).ended == "returned"
    finally:
        signal.signal(signal.SIGINT, previous)
    assert caught == [signal.SIGINT]


def test_a_sleep_in_the_users_own_modules_moves_the_simulated_clock(arena, helper_module):
    outcome = arena.run(lambda drive: helper_module.wait(2.5), seconds=10)
    assert outcome.value == 2.5 and arena.time == 2.5


def test_loop_rounds_are_counted_exactly_up_to_the_end(arena):
    rounds = []

    def program(drive):
        while True:
            rounds.append(time.monotonic())
            time.sleep(0.02)

    assert arena.run(program, seconds=1).ended == "time"
    # Rounds start at 0, 0.02, ..., 0.98: the sleep that reaches 1 s ends the run, and no
    # round starts at the end.
    assert len(rounds) == 50 and rounds[-1] == 0.98 and arena.time == 1.0


@pytest.mark.parametrize("program, options, message", [
    pytest.param(swallows_everything, {}, r"caught the end of its run at .*line \d+: except:",
                 id="bare-except-round-sleep"),
    pytest.param(stalls_and_swallows, {"stall_limit": 100},
                 r"100 times without the simulated time moving.*caught the stop of its run at "
                 r".*except BaseException:", id="swallows-the-stall"),
])
def test_a_program_that_swallows_the_end_is_stopped_by_force_within_a_second_or_so(
        arena, program, options, message):
    began = time.monotonic()
    with pytest.raises((ProgramIgnoredStop, ProgramStalled), match=message):
        arena.run(program, seconds=1, **options)
    assert time.monotonic() - began < 5


def test_a_loop_around_a_bare_except_is_stopped_at_once_not_after_its_grace(arena):
    rounds = []

    def swallows_and_counts(drive):
        while True:
            rounds.append(1)
            try:
                time.sleep(0.02)
            except:  # noqa: E722  (what is being tested)
                pass

    with pytest.raises(ProgramIgnoredStop):
        arena.run(swallows_and_counts, seconds=0.1)
    # Five rounds in the run's 0.1 s, then the end is raised a few more times: a loop that
    # had its whole second of grace would go round many thousand times.
    assert len(rounds) <= 5 + 4


def test_sleeping_no_time_stalls_also_where_sleeps_wake_late():
    # Lateness is added to sleeps that ask for time; one that asks for none lets none pass.
    def sleeps_no_time(drive):
        while True:
            time.sleep(0)

    with Simulation.load(SCENES / "line-track-realistic.json", seed=3) as realistic:
        with pytest.raises(ProgramStalled, match="100 times without the simulated time moving"):
            realistic.run(sleeps_no_time, seconds=1, stall_limit=100, stall_timeout=30)
        assert realistic.time == 0.0


def test_a_program_may_clean_up_when_its_time_is_up(arena):
    def cleans_up(drive):
        try:
            sleeps_forever(drive)
        except:  # noqa: E722  (stops the motors whatever happened, then ends)
            drive.hard_stop()
            return "stopped"

    assert arena.run(cleans_up, seconds=1).ended == "time"
    assert arena.motor_commands == (0.0, 0.0, 0.0, 0.0)


@pytest.mark.alone
def test_a_stalled_program_is_stopped_within_its_bound(arena):
    began = time.monotonic()
    with pytest.raises(ProgramStalled, match=r"ran for 0\.4 real seconds"):
        arena.run(hangs, seconds=1, stall_timeout=0.4)
    assert 0.4 <= time.monotonic() - began < 1.5


def test_without_a_stall_timeout_a_program_that_computes_for_ever_is_stopped_in_seconds(arena):
    began = time.monotonic()
    with pytest.raises(ProgramStalled, match=r"ran for 2 real seconds"):
        arena.run(hangs, seconds=1)
    assert time.monotonic() - began < 10


@pytest.mark.alone
def test_the_stall_clock_starts_again_whenever_simulated_time_moves(arena):
    # Each round takes real time (a slow computation, or a real wait), but less than the
    # timeout; all of them together take more, which is no stall.
    def slow_rounds(drive):
        for _ in range(6):
            threading.Event().wait(0.2)
            time.sleep(0.1)
        return "done"

    assert arena.run(slow_rounds, seconds=5, stall_timeout=0.5).value == "done"


@pytest.mark.alone
def test_time_the_simulator_spends_answering_reads_is_not_the_programs_stall():
    # Thousands of lines painted through the line sensor's point: the simulator tests each one
    # at every reading, which costs it far longer, in any build, than the program's own loop
    # around the reading.
    start = json.loads(ARENA.read_text())["robot"]["start_pose"]
    x, y = start["x_cm"], start["y_cm"]
    through = [(math.cos(math.pi * k / 5000), math.sin(math.pi * k / 5000)) for k in range(5000)]
    lines = [{"from_cm": [x + 30 * c, y + 30 * s], "to_cm": [x - 30 * c, y - 30 * s],
              "width_cm": 2} for c, s in through]
    scene = json.loads(ARENA.read_text())
    scene["table"]["lines"] = lines
    # Mounted at the pivot, whose table position the start pose gives.
    scene["robot"]["sensors"] = {"0": {"kind": "line",
                                       "mount_x_cm": scene["robot"].get("pivot_x_cm", 0),
                                       "mount_y_cm": scene["robot"].get("pivot_y_cm", 0)}}

    def reads_for_a_while_each_round(drive):
        sensor = irranger.ETSensor(0)
        for _ in range(3):
            began = time.process_time()  # real time: the simulated clock stands still
            while time.process_time() - began < 0.4:
                sensor.raw()
            time.sleep(0.05)
        return "read"

    with Simulation.from_json(json.dumps(scene)) as expensive:
        outcome = expensive.run(reads_for_a_while_each_round, seconds=1, stall_timeout=0.2)
    assert (outcome.ended, outcome.value) == ("returned", "read")


@pytest.mark.alone
def test_a_slow_first_import_of_a_library_is_no_stall_and_one_of_the_users_own_is(tmp_path):
    # Top-level code that imports a library (a machine-learning one takes seconds the first
    # time) is the machine's time; a module of the user's that takes as long is their code.
    library, own = tmp_path / "library", tmp_path / "own"
    for folder, module in ((library, "heavy"), (own, "mine")):
        folder.mkdir()
        (folder / f"{module}.py").write_text("import time\n\ntime.sleep(1)\n")
        (tmp_path / f"uses_{module}.py").write_text(f"import {module}\n\n\n"
                                                     "def main(drive):\n    pass\n")
    code = f"""
        import sys
        from corvel_sim import ProgramStalled
        from corvel_sim.run import user_code
        from corvel_sim.run.program import ProgramFile

        # The library's folder is installed code, as site-packages is.
        user_code._INSTALLED += ({str(library.resolve())!r},)
        user_code.is_user_file.cache_clear()
        sys.path[:0] = [{str(library)!r}, {str(own)!r}]
        for module in ("heavy", "mine"):
            try:
                ProgramFile.read({str(tmp_path)!r} + f"/uses_{{module}}.py").start(
                    stall_timeout=0.3)
                print(module, "loaded")
            except ProgramStalled:
                print(module, "stalled")
        """
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=module_env(),
                            capture_output=True, text=True, timeout=60)
    assert (result.returncode, result.stdout) == (0, "heavy loaded\nmine stalled\n"), \
        result.stderr


@pytest.mark.alone
def test_a_debugger_stops_the_clock_without_stalling_the_run(tmp_path):
    # breakpoint() waits for the person at the debugger's prompt far longer than the timeout.
    program = tmp_path / "debugged.py"
    program.write_text("import time\n\ndef main(drive):\n    time.sleep(0.1)\n"
                       "    breakpoint()\n    time.sleep(0.1)\n    return 'after the debugger'\n")
    script = (f"from corvel_sim import Simulation, load_program\n"
              f"with Simulation.load({str(ARENA)!r}) as sim:\n"
              f"    print(sim.run(load_program({str(program)!r}), seconds=5, "
              f"stall_timeout=0.3).value)\n")
    process = subprocess.Popen([sys.executable, "-c", script], env=module_env(),
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    time.sleep(1.5)  # the person thinks
    out, err = process.communicate("continue\n", timeout=60)
    assert process.returncode == 0, err
    assert out.splitlines()[-1].endswith("after the debugger"), out


def test_a_program_that_starts_a_process_fails_the_run_even_if_it_catches_the_error(arena):
    def program(drive):
        try:
            subprocess.run(["true"])
        except Exception:
            pass
        time.sleep(0.5)

    with pytest.raises(ProgramError, match=r"the program started a process \(subprocess\) at "
                                           r".*test_run_control\.py, line \d+: a program runs as "
                                           r"one process"):
        arena.run(program, seconds=1)
    # Others may, before and after.
    assert subprocess.run(["true"]).returncode == 0
    assert os.fork is REAL_FORK and subprocess.Popen._execute_child is REAL_EXECUTE


def test_a_fork_made_by_another_thread_during_a_run_is_left_alone(arena):
    # The trials' worker pools, a test runner's helpers: forked from threads of their own.
    statuses = []
    running, forked = threading.Event(), threading.Event()

    def forks():
        running.wait(10)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)  # forking a threaded process
            child = os.fork()
        if child == 0:
            os._exit(7)
        statuses.append(os.waitstatus_to_exitcode(os.waitpid(child, 0)[1]))
        forked.set()

    thread = threading.Thread(target=forks)
    thread.start()

    def program(drive):
        running.set()
        forked.wait(10)  # a real wait, while the other thread forks
        time.sleep(0.1)

    assert arena.run(program, seconds=1, stall_timeout=30).ended == "returned"
    thread.join()
    assert statuses == [7]


def test_a_thread_the_program_starts_fails_the_run_even_if_it_catches_the_error(arena):
    with pytest.raises(ProgramError, match=r"the program started a thread \('Thread-\d+ "
                                           r"\(print\)'\) at .*test_run_control\.py, line \d+: "
                                           r"a program runs on one thread"):
        arena.run(starts_a_thread_and_hides_it, seconds=1)


def test_a_program_file_that_starts_a_thread_on_import_is_refused(tmp_path):
    program = tmp_path / "threaded.py"
    program.write_text("import threading\nthreading.Thread(target=print).start()\n"
                       "def main(drive):\n    pass\n")
    with pytest.raises(ProgramError, match="the program started a thread"):
        load_program(program)


def test_other_threads_keep_the_real_clock_during_a_run(arena):
    seen: list[float] = []
    running = threading.Event()
    done = threading.Event()

    def watcher():
        running.wait()
        seen.append(time.time())
        done.set()

    thread = threading.Thread(target=watcher)
    thread.start()

    def program(drive):
        running.set()
        done.wait(10)  # a real wait: the watcher looks at the clock meanwhile
        time.sleep(100)

    arena.run(program, seconds=200, epoch=0.0, stall_timeout=30)
    thread.join()
    assert abs(seen[0] - REAL["time"]()) < 60  # the wall clock, not epoch 0 + 0 s


@pytest.mark.parametrize("name", [name for name in CLOCK_NAMES if name != "sleep"])
def test_other_threads_get_what_the_real_clock_functions_give(arena, name):
    answers = []
    started = threading.Event()
    # Another part of the process (a test runner's, a cluster client's) asks during the run.
    other = threading.Thread(target=lambda: (started.wait(), answers.append(
        getattr(time, name)())))
    other.start()

    def program_with_a_neighbour(drive):
        time.sleep(0.1)
        started.set()
        other.join()
        time.sleep(0.1)

    arena.run(program_with_a_neighbour, seconds=1)
    (answer,) = answers
    real = REAL[name]()
    assert type(answer) is type(real)
    assert abs(answer - real) < (60 * 10**9 if name.endswith("_ns") else 60)


@pytest.mark.parametrize("secs", [
    "0.02", None, 1j, float("nan"), -0.5, -1, float("inf"), -float("inf"), 1e300, 2**70,
    -2**70, __import__("decimal").Decimal("0.1"), __import__("fractions").Fraction(1, 50),
])
def test_sleep_refuses_exactly_what_the_real_one_refuses(arena, secs):
    with pytest.raises(Exception) as real:
        REAL["sleep"](secs)  # raises before it would sleep

    def program(drive):
        time.sleep(secs)

    with pytest.raises(type(real.value)) as simulated:
        arena.run(program, seconds=1)
    assert str(simulated.value) == str(real.value)
    assert arena.time == 0.0


@pytest.mark.parametrize("secs, slept", [(True, 1.0), (0, 0.0), (-0.0, 0.0), (2, 2.0)])
def test_sleep_accepts_what_the_real_one_accepts(arena, secs, slept):
    class Index:  # an integer-like object, as numpy's are
        def __index__(self) -> int:
            return 1

    arena.run(lambda drive: (time.sleep(secs), time.sleep(Index())), seconds=10)
    assert arena.time == slept + 1.0


def test_a_second_run_while_one_is_in_progress_is_refused_and_the_clock_survives(arena):
    started = threading.Event()
    tried = threading.Event()
    errors: list[BaseException] = []

    def waits_for_the_other(drive):
        started.set()
        tried.wait(10)
        time.sleep(0.5)

    def first():
        arena.run(waits_for_the_other, seconds=100, stall_timeout=30)

    thread = threading.Thread(target=first)
    thread.start()
    started.wait(10)
    for attempt in (lambda: arena.run(sleeps_forever, seconds=1),
                    lambda: Simulation.load(ARENA),
                    lambda: arena.step(1.0)):
        try:
            attempt()
        except RunInProgress as error:
            errors.append(error)
    tried.set()
    thread.join()
    assert len(errors) == 3
    assert "another Simulation.run is in progress in this process" in str(errors[0])
    assert {name: getattr(time, name) for name in CLOCK_NAMES} == REAL
    assert arena.time == 0.5
    assert arena.run(sleeps_forever, seconds=1).time == 1.5  # asked 1 s, ran 1 s


def test_a_program_cannot_load_a_simulation_or_run_one_inside_its_run(arena):
    def loads(drive):
        Simulation.load(ARENA)

    def nests(drive):
        arena.run(sleeps_forever, seconds=1)

    with pytest.raises(RunInProgress, match="a robot program cannot load a simulation while "
                                            "it runs in one"):
        arena.run(loads, seconds=1)
    with pytest.raises(RunInProgress, match="a program cannot start a run while it runs in one"):
        arena.run(nests, seconds=1)
    assert not arena.closed


@pytest.mark.parametrize("call", [
    lambda sim: sim.step(1e308),
    lambda sim: sim.step(MAX_RUN_SECONDS * 2),
    lambda sim: sim.run(sleeps_forever, seconds=1e7),
])
def test_an_advance_no_run_could_complete_is_refused_up_front(arena, call):
    with pytest.raises(ValueError, match=r"more simulated time than can be run at once \(at "
                                         r"most 500000 s, 5\.8 days\)"):
        call(arena)
    assert arena.time == 0.0


@pytest.mark.alone
def test_a_long_step_stops_at_ctrl_c_within_a_second():
    code = f"""
        import sys, time
        from corvel_sim import Simulation
        sim = Simulation.load({str(ARENA)!r})
        print("stepping", flush=True)
        began = time.monotonic()
        try:
            sim.step(400000)  # eight million steps
        except KeyboardInterrupt:
            print(f"interrupted after {{time.monotonic() - began:.2f}} s at {{sim.time:.2f}}")
        """
    process = subprocess.Popen([sys.executable, "-c", textwrap.dedent(code)], env=module_env(),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert process.stdout is not None
    assert process.stdout.readline() == "stepping\n"
    time.sleep(0.5)
    process.send_signal(signal.SIGINT)
    out, err = process.communicate(timeout=60)
    assert out.startswith("interrupted after "), out + err
    elapsed, simulated = (float(word) for word in out.split()[2::3])
    assert elapsed < 2.0 and 0 < simulated < 400000


def test_a_second_ctrl_c_while_the_first_is_being_recorded_ends_the_run_all_the_same():
    # The second Ctrl-C arrives while the run records the first, holding its own lock: it
    # must hurry that ending, not wait for the lock inside it for ever.
    code = f"""
        import os, signal, time
        from corvel_sim import Simulation
        from corvel_sim.run.run_control import RunControl

        recorded = RunControl.stop

        def stop_under_a_second_ctrl_c(self, error):
            with self._lock:
                os.kill(os.getpid(), signal.SIGINT)
                for _ in range(100000):
                    pass  # its handler runs here, the lock held
            return recorded(self, error)

        RunControl.stop = stop_under_a_second_ctrl_c

        def program(drive):
            os.kill(os.getpid(), signal.SIGINT)
            while True:
                time.sleep(0.02)

        with Simulation.load({str(ARENA)!r}) as sim:
            try:
                sim.run(program, seconds=100)
            except KeyboardInterrupt:
                print(f"interrupted at {{sim.time:.2f}} s")
        """
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=module_env(),
                            capture_output=True, text=True, timeout=30)
    assert (result.returncode, result.stdout) == (0, "interrupted at 0.00 s\n"), result.stderr


def test_the_history_keeps_what_the_scene_asks(tmp_path):
    scene = ARENA.read_text().replace('"pose_history_limit": 2000', '"pose_history_limit": 30')
    assert '"pose_history_limit": 30' in scene
    with Simulation.from_json(scene, name="limited.json") as sim:
        sim.run(sleeps_forever, seconds=4)
        history = sim.history
        assert len(history) == 30 and history[-1].time == 4.0 and history[0].time == 3.42
        assert sim.csv().count("\n") == 31


def test_the_replay_of_a_long_run_is_thinned_and_says_so(arena):
    arena.run(sleeps_forever, seconds=2600)  # 130,000 steps
    html = arena.html()
    assert "every 4th of 130,000 steps" in html
    assert len(html) < 10_000_000


@pytest.mark.parametrize("seeds, same", [((3, 3), True), ((3, 4), False)])
def test_the_seed_fixes_the_stored_ports_noise(seeds, same):
    readings = []
    for seed in seeds:
        # Port 4 stores 300 and has no simulated sensor: it reads 299 or 300 by the noise.
        with Simulation.load(ARENA, seed=seed):
            readings.append([irranger.ETSensor(4).raw() for _ in range(200)])
    assert (readings[0] == readings[1]) is same
    assert len(set(readings[0])) > 1


def test_an_unreadable_program_file_is_a_program_error(tmp_path, monkeypatch):
    program = tmp_path / "locked.py"
    program.write_text("def main(drive):\n    pass\n")

    def refuse(self):
        raise PermissionError(13, "Permission denied")

    monkeypatch.setattr(Path, "read_bytes", refuse)
    with pytest.raises(ProgramError, match=r"locked\.py: cannot read the program: Permission "
                                           r"denied$"):
        load_program(program)


# Beyond what any motor turns, and beyond what the simulator's single precision holds: the robot
# would stand still, silently.
@pytest.mark.parametrize("value", [float("nan"), float("inf"), -float("inf"), 3e38, -1e308,
                                   1.0000001e6])
def test_a_motor_command_that_is_not_a_wheel_speed_is_refused(arena, value):
    with pytest.raises(ValueError, match="a motor command must be a finite number of rad/s, at "
                                         "most 1e\\+06 either way"):
        arena.set_motor_command(0, value)
    assert arena.motor_commands == (0.0, 0.0, 0.0, 0.0)


@pytest.mark.parametrize("limit", [3e38, 1e308, 0.0, float("nan")])
def test_a_wheel_speed_limit_beyond_any_motor_is_refused(arena, limit):
    with pytest.raises(ValueError, match="max_wheel_speed must be a positive number of rad/s up "
                                         "to 1e\\+06"):
        Simulation.load(ARENA, max_wheel_speed=limit)
    with pytest.raises(ValueError, match="the largest wheel speed must be"):
        arena.drive.max_wheel_speed = limit
    assert arena.drive.max_wheel_speed == 20.0
    assert not arena.closed  # a refused load replaced nothing
