"""Trials a user can trust: a trial's result depends on the scene, the program, the seed and the
check alone (wherever it runs, and as its replay command runs it), every trial ends whatever
its program does, a verdict of the machine's is never the program's, and nothing finished is
lost however the trials end."""

from __future__ import annotations

import csv
import os
import random
import re
import signal
import subprocess
import sys
import textwrap
import threading
import time
from pathlib import Path

import pytest

from conftest import ROOT, module_env
from corvel_sim import InlineExecutor, Pose, Simulation, trials
from corvel_sim.experiments.seeded_trials import Trial, TrialsReport

SCENES = ROOT / "examples" / "scenes"
PROGRAMS = ROOT / "examples" / "programs"
# No imperfections, and no sleep lateness: a trial's time is what its program slept.
PLAIN = SCENES / "wall-approach.json"
WALL = SCENES / "wall-approach-realistic.json"
SIM = os.environ.get("CORVEL_SIM")
command = pytest.mark.skipif(not SIM, reason="CORVEL_SIM (the corvel-sim binary) is not set")


def write(folder: Path, name: str, text: str) -> Path:
    path = folder / name
    path.write_text(textwrap.dedent(text))
    return path


def corvel_sim(*args, **options):
    return subprocess.run([SIM, *map(str, args)], capture_output=True, text=True,
                          timeout=options.pop("timeout", 300), **options)


def essentials(report):
    return [(t.seed, t.outcome, t.ended, t.time, t.end_pose, t.wall_contacts, t.reason)
            for t in report.trials]


# -- the same result wherever a trial runs ------------------------------------------------------

@pytest.fixture
def stateful(tmp_path):
    """A program whose every run would differ from the one before, were anything of an earlier
    run left: a helper module's list, the working folder, the environment, `sys.path` (a
    module found only where an earlier run pointed it), and `random`."""
    write(tmp_path, "memory.py", "seen = []\n")
    (tmp_path / "elsewhere").mkdir()
    write(tmp_path / "elsewhere", "left_behind.py", "")
    return write(tmp_path, "stateful.py", """
        import importlib.util
        import os
        import random
        import sys
        import time

        import memory

        def main(drive):
            memory.seen.append(1)
            runs = int(os.environ.get("STATEFUL_RUNS", "0")) + 1
            os.environ["STATEFUL_RUNS"] = str(runs)
            wandered = os.path.basename(os.getcwd()) == "elsewhere"
            elsewhere = os.path.join(os.path.dirname(__file__), "elsewhere")
            os.chdir(elsewhere)
            pointed = importlib.util.find_spec("left_behind") is not None
            sys.path.insert(0, elsewhere)
            time.sleep(0.1 * len(memory.seen) + 0.01 * runs + 0.5 * wandered + 2 * pointed
                       + random.random())
        """)


def expected_time(seed: int) -> float:
    # One run's worth of everything, and the seed's first random number.
    return pytest.approx(0.1 + 0.01 + random.Random(seed).random(), abs=1e-9)


def test_a_trial_starts_afresh_wherever_it_runs(stateful, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    # The caller has the helper already, with state of its own (a test file that imported the
    # program, say): no trial may see it, in this process or in a worker forked from it.
    monkeypatch.syspath_prepend(str(tmp_path))
    monkeypatch.delitem(sys.modules, "memory", raising=False)  # and gone again afterwards
    import memory
    memory.seen.append("the caller's")
    before = (os.getcwd(), dict(os.environ), sys.path[:], random.getstate())
    inline = trials(PLAIN, stateful, runs=6, executor=InlineExecutor())
    # This process is given back as it was.
    assert (os.getcwd(), dict(os.environ), sys.path[:], random.getstate()) == before
    assert sys.modules["memory"] is memory and memory.seen == ["the caller's"]
    assert [t.time for t in inline.trials] == [expected_time(seed) for seed in range(6)]
    for jobs in (1, 2):
        assert essentials(trials(PLAIN, stateful, runs=6, jobs=jobs)) == essentials(inline)


def test_a_trial_is_the_same_on_a_dask_cluster_for_a_program_with_state(stateful):
    distributed = pytest.importorskip("distributed")
    inline = trials(PLAIN, stateful, runs=4, executor=InlineExecutor())
    with distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        client.upload_file(str(stateful.parent / "memory.py"))
        on_dask = trials(PLAIN, stateful, runs=4, executor=client.get_executor())
    assert essentials(on_dask) == essentials(inline)


@command
def test_the_same_command_gives_the_same_csv_and_a_replay_gives_its_trial(stateful, tmp_path):
    runs = [corvel_sim("trials", PLAIN, stateful, "--runs", "4", "--jobs", jobs,
                       "--csv", tmp_path / f"jobs-{jobs}.csv", cwd=tmp_path)
            for jobs in ("1", "2", "2")]
    assert all(run.returncode == 0 for run in runs), runs[0].stderr
    texts = {(tmp_path / f"jobs-{jobs}.csv").read_text() for jobs in ("1", "2")}
    assert len(texts) == 1
    rows = list(csv.DictReader(texts.pop().splitlines()))
    for seed in (0, 3):
        replay = corvel_sim("run", PLAIN, stateful, "--seed", seed, cwd=tmp_path)
        assert replay.returncode == 0, replay.stderr
        seconds = 0.11 + random.Random(seed).random()
        assert f"ended       the program returned at {seconds:.3f} s" in replay.stdout.splitlines()
        assert float(rows[seed]["time_s"]) == pytest.approx(seconds, abs=1e-6)


def test_a_simulation_of_a_seed_runs_a_program_as_the_trial_of_that_seed(tmp_path):
    from corvel_sim import load_program

    program = write(tmp_path, "dice.py", """
        import time
        from random import random

        def main(drive):
            time.sleep(random())
        """)
    trial = trials(PLAIN, program, seeds=[3], executor=InlineExecutor()).trials[0]
    state = random.getstate()
    with Simulation.load(PLAIN, seed=3) as sim:
        assert sim.run(load_program(program), seconds=5).time == trial.time
        # A second run goes on drawing where the first stopped.
        assert sim.run(load_program(program), seconds=5).time - trial.time == \
            pytest.approx(random.Random(3).random() and _second(3), abs=1e-9)
    assert random.getstate() == state


def _second(seed: int) -> float:
    generator = random.Random(seed)
    generator.random()
    return generator.random()


def test_another_thread_of_the_caller_draws_from_its_own_generator_during_trials(tmp_path):
    # Each trial draws 2000 numbers between short sleeps while a thread of the caller draws
    # as fast as it can: neither may take a number out of the other's sequence.
    program = write(tmp_path, "draws.py", """
        import random
        import time

        def main(drive):
            total = 0.0
            for _ in range(2000):
                total += random.random()
                time.sleep(0.001)
            time.sleep(total / 1000)
        """)
    alone = trials(PLAIN, program, runs=3, executor=InlineExecutor())
    state = random.getstate()
    random.seed(7)
    drawn: list[float] = []
    stop = threading.Event()

    def draw() -> None:
        while not stop.is_set():
            drawn.append(random.random())

    drawer = threading.Thread(target=draw)
    drawer.start()
    try:
        while not drawn:
            time.sleep(0.001)
        beside = trials(PLAIN, program, runs=3, executor=InlineExecutor())
    finally:
        stop.set()
        drawer.join()
        random.setstate(state)
    assert essentials(beside) == essentials(alone)
    own = random.Random(7)
    assert drawn == [own.random() for _ in drawn]


def test_numpys_global_generator_is_seeded_too(tmp_path):
    pytest.importorskip("numpy")
    program = write(tmp_path, "uses_numpy.py", """
        import time
        import numpy

        def main(drive):
            time.sleep(float(numpy.random.random()))
        """)
    import numpy
    numpy.random.seed(12345)  # the caller's own state, which the trials leave alone
    state = numpy.random.get_state()[1].tolist()
    inline = trials(PLAIN, program, runs=3, executor=InlineExecutor())
    assert numpy.random.get_state()[1].tolist() == state
    assert essentials(trials(PLAIN, program, runs=3, jobs=2)) == essentials(inline)
    assert [t.time for t in inline.trials] == \
        [round(numpy.random.RandomState(seed).random_sample(), 9) for seed in range(3)]


def test_a_program_edited_between_two_calls_runs_as_it_is_now(tmp_path):
    program = write(tmp_path, "edited.py", "import time\n\ndef main(drive):\n"
                                           "    time.sleep(0.25)\n")
    for executor in (InlineExecutor(), None):
        first = trials(PLAIN, program, runs=2, executor=executor, jobs=1)
        program.write_text(program.read_text().replace("0.25", "0.75"))
        second = trials(PLAIN, program, runs=2, executor=executor, jobs=1)
        program.write_text(program.read_text().replace("0.75", "0.25"))
        assert ([t.time for t in first.trials], [t.time for t in second.trials]) == \
            ([0.25, 0.25], [0.75, 0.75])


def check_the_speed_limit(sim: Simulation) -> bool:
    return sim.drive.max_wheel_speed == 5.0


def test_the_wheel_speed_limit_reaches_each_trial():
    assert trials(PLAIN, PROGRAMS / "wall_approach.py", runs=2, jobs=2, max_wheel_speed=5.0,
                  check=check_the_speed_limit).success_rate == 1.0
    assert trials(PLAIN, PROGRAMS / "wall_approach.py", runs=2, jobs=2,
                  check=check_the_speed_limit).success_rate == 0.0


def test_a_script_without_a_main_guard_may_call_trials_again_and_again(tmp_path):
    # The first call forks its workers; the next must see the process as the first did, not
    # its pool's threads on their way out (and then need a fork server, which such a script
    # cannot start).
    script = write(tmp_path, "script.py", f"""
        from corvel_sim import trials
        for _ in range(5):
            report = trials({str(PLAIN)!r}, {str(PROGRAMS / "wall_approach.py")!r}, runs=2,
                            jobs=2)
            print(report.success_rate)
        """)
    result = subprocess.run([sys.executable, str(script)], env=module_env(), cwd=tmp_path,
                            capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["1.0"] * 5


# -- verdicts of the machine's --------------------------------------------------------------------

@pytest.mark.alone
def test_a_trial_that_stands_still_once_is_run_again_alone_and_counts_as_its_second_run(tmp_path):
    # Stands still the first time each seed runs (as a trial on a busy machine might), and
    # runs as it should when run again: the result is the second run's, and the report says so.
    program = write(tmp_path, "first_time.py", f"""
        import os
        import time

        MARK = os.path.join({str(tmp_path)!r}, "stood-still")

        def main(drive):
            time.sleep(0.1)
            try:
                os.close(os.open(MARK, os.O_CREAT | os.O_EXCL))
            except FileExistsError:
                time.sleep(0.1)  # any run after the very first
            else:
                while True:
                    pass
        """)
    report = trials(PLAIN, program, runs=3, jobs=2, stall_timeout=0.3)
    assert [(t.outcome, t.time) for t in report.trials] == [("success", 0.2)] * 3
    assert len(report.retried) == 1
    (line,) = [line for line in report.summary().splitlines() if line.startswith("retried")]
    assert line.startswith(f"retried     seed {report.retried[0]}: the run stood still for 0.3 "
                           "real seconds (a busy machine, or a call that blocks), so it was run "
                           "again alone")


@pytest.mark.alone
@pytest.mark.parametrize("executor", [None, InlineExecutor()], ids=["workers", "in-process"])
def test_a_trial_that_stands_still_twice_is_lost_naming_where_it_was(tmp_path, executor):
    program = write(tmp_path, "computes.py", """
        import time

        def main(drive):
            time.sleep(0.1)
            while True:
                pass
        """)
    report = trials(PLAIN, program, runs=2, jobs=2, executor=executor, stall_timeout=0.3)
    assert [t.outcome for t in report.trials] == ["lost", "lost"]
    assert sorted(report.retried) == [0, 1]
    for trial in report.trials:
        assert trial.reason.startswith("lost: it stood still in real time twice, the second time "
                                       "alone: the program ran for 0.3 real seconds without "
                                       "the simulated time moving (it was at "), trial.reason
        assert re.search(r"computes\.py, line (6|7): (while True:|pass)\)", trial.reason)
    assert "2 trials were lost" in str(pytest.raises(AssertionError, report.require, 0.5).value)
    assert report.summary().splitlines()[-1] == ("success     0.0% (0 of 0; 2 more were lost and "
                                                 "not judged), 95% interval 0.0% to 100.0%")
    assert "note" not in report.summary()  # lost, not alike


@pytest.mark.alone
@command
def test_the_commands_stall_timeout_reaches_the_trials_and_their_replay(tmp_path):
    program = write(tmp_path, "computes.py", "def main(drive):\n    while True:\n        pass\n")
    result = corvel_sim("trials", PLAIN, program, "--runs", "1", "--stall-timeout", "0.3")
    assert result.returncode == 1
    assert "the program ran for 0.3 real seconds without the simulated time moving" in \
        result.stdout
    assert "--seed 0 --stall-timeout 0.3 --html seed-0.html" in result.stdout


def check_never_returns(sim: Simulation) -> bool:
    while True:
        pass


def test_a_check_that_never_returns_is_stopped(monkeypatch):
    monkeypatch.setattr("corvel_sim.experiments.trial_run.CHECK_SECONDS", 0.3)
    report = trials(PLAIN, PROGRAMS / "wall_approach.py", runs=1, check=check_never_returns,
                    executor=InlineExecutor())
    (trial,) = report.trials
    assert (trial.outcome, trial.reason) == (
        "lost", "lost: it stood still in real time twice, the second time alone: "
                "check_never_returns(sim) ran 0.3 real seconds without returning")


# -- every trial ends -----------------------------------------------------------------------------

BLOCKS = """import os
import random
import signal
import time

def main(drive):
    time.sleep(0.1)
    if random.random() < 0.5:  # a coin of the seed's
        r, w = os.pipe()
        signal.pthread_sigmask(signal.SIG_BLOCK, signal.valid_signals())
        os.read(r, 1)
    time.sleep(0.1)
"""


@pytest.mark.alone
def test_a_program_that_never_comes_back_from_a_call_costs_its_trial_only(tmp_path):
    program = write(tmp_path, "blocks.py", BLOCKS)
    report = trials(PLAIN, program, runs=8, jobs=2, stall_timeout=0.3)
    blocked = {seed for seed in range(8) if random.Random(seed).random() < 0.5}
    assert 0 < len(blocked) < 8
    for trial in report.trials:
        if trial.seed in blocked:
            assert re.match(r"lost: its worker was ended: the program did not come back from a "
                            r"call \(at .*blocks\.py, line 11: os\.read\(r, 1\)\)",
                            trial.reason), trial.reason
        else:  # in the same workers, before and after: kept
            assert (trial.outcome, trial.time) == ("success", 0.2), trial


@pytest.mark.alone
@command
@pytest.mark.parametrize("signum, twice, code, told", [
    (signal.SIGINT, False, 130, "interrupted (Ctrl-C)"),
    # A second Ctrl-C hard on the first's heels hurries the same ending: nothing is lost.
    (signal.SIGINT, True, 130, "interrupted (Ctrl-C)"),
    (signal.SIGTERM, False, 143, "terminated (SIGTERM)"),
    (signal.SIGHUP, False, 129, "hung up (SIGHUP)")],
    ids=["ctrl-c", "ctrl-c-twice", "sigterm", "sighup"])
def test_a_signal_ends_the_trials_with_what_finished_written_and_marked_partial(
        tmp_path, signum, twice, code, told):
    # Its program shrugs off SIGTERM, as a robot program may, and some of its trials take
    # minutes: the workers end at once anyway.
    program = write(tmp_path, "stubborn.py", """
        import random
        import signal
        import time

        signal.signal(signal.SIGTERM, signal.SIG_IGN)

        def main(drive):
            if random.random() < 0.2:
                time.sleep(100000)  # days of simulated time
            time.sleep(30)
        """)
    process = subprocess.Popen(
        [SIM, "trials", str(PLAIN), str(program), "--runs", "400", "--jobs", "2",
         "--duration", "200000", "--csv", str(tmp_path / "t.csv")],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
    time.sleep(4)
    for _ in range(2 if twice else 1):
        if signum == signal.SIGINT:
            os.killpg(process.pid, signum)  # as a terminal's Ctrl-C reaches the whole group
        else:
            os.kill(process.pid, signum)  # as a CI runner's timeout, or a closed terminal
        time.sleep(0.05)
    began = time.monotonic()
    out, err = process.communicate(timeout=60)
    assert time.monotonic() - began < 10
    assert process.returncode == code, err
    partial = next(line for line in out.splitlines() if line.startswith("partial"))
    done = int(partial.split()[1])
    assert 0 < done < 400 and partial == f"partial     {done} of 400 trials finished: {told}"
    assert len((tmp_path / "t.csv").read_text().splitlines()) == done + 1
    # No worker goes on running the trials behind the command's back.
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        try:
            os.killpg(process.pid, 0)
        except ProcessLookupError:
            break
        time.sleep(0.1)
    else:
        os.killpg(process.pid, signal.SIGKILL)
        pytest.fail("worker processes outlived the command")


# -- what the report says -------------------------------------------------------------------------

def test_the_report_tells_successes_from_failures_and_a_scene_that_varies_nothing(tmp_path):
    report = TrialsReport("s.json", "p.py", "main", 30.0, requested=3)
    for seed, (outcome, x) in enumerate([("success", 10.0), ("success", 12.0),
                                         ("failure", 50.0)]):
        report.add(Trial(seed, outcome, "time", 1.0, end_pose=Pose(x, 5.0, 0.0),
                         reason="" if outcome == "success" else "goal missed: far"))
    lines = report.summary().splitlines()
    assert ("end poses   2 successes: x 11.0 ± 1.4 cm, y 5.0 ± 0.0 cm, heading 0.000 ± 0.000 "
            "rad (mean ± standard deviation)") in lines
    assert "            1 failure: x 50.0 cm, y 5.0 cm, heading 0.000 rad" in lines
    assert not any(line.startswith("note") for line in lines)  # the runs differ
    low, high = report.interval  # a pair, as it reads
    assert 0 < low < 2 / 3 < high < 1

    alike = trials(PLAIN, PROGRAMS / "wall_approach.py", runs=3, executor=InlineExecutor())
    assert ("note        every trial ran alike: the scene makes nothing imperfect, so one seed "
            "is much like another; give it an imperfections block (docs/imperfections.md) to "
            "learn how often the program succeeds") in alike.summary().splitlines()
    assert not any(line.startswith("note")
                   for line in trials(WALL, PROGRAMS / "wall_approach.py", runs=3,
                                      executor=InlineExecutor()).summary().splitlines())


def test_the_report_says_how_often_the_wheel_speed_limit_capped_a_command(tmp_path):
    # 18 m/s where 18 cm/s was meant, on some seeds: 18 / 0.035 = 514 rad/s, 25.7 times 20.
    program = write(tmp_path, "too_fast.py", """
        import random
        import time
        from tovana.hal import ChassisVelocity

        def main(drive):
            speed = 18 if random.random() < 0.5 else 0.18
            for _ in range(10):
                drive.apply_command(ChassisVelocity(vx=speed), 0.02)
                time.sleep(0.02)
        """)
    report = trials(SCENES / "arena-slide.json", program, runs=6, jobs=2)
    fast = [seed for seed in range(6) if random.Random(seed).random() < 0.5]
    assert 0 < len(fast) < 6
    assert [t.seed for t in report.trials if t.capped_commands == 10] == fast
    rows = list(csv.DictReader(report.csv().splitlines()))
    assert [int(row["seed"]) for row in rows if row["capped_commands"] == "10"] == fast
    assert {row["wall_contacts"] for row in rows} == {"0"}
    assert (f"capped      in {len(fast)} of 6 trials, drive commands asked more than the "
            "wheel-speed limit (up to 25.7 times); they were scaled down") in \
        report.summary().splitlines()
    assert not any(line.startswith("capped") for line in trials(
        PLAIN, PROGRAMS / "wall_approach.py", runs=2, jobs=2).summary().splitlines())


def test_a_replay_command_carries_what_the_trials_ran_with(tmp_path):
    report = trials(PLAIN, PROGRAMS / "wall_approach.py", runs=1, seconds=12.5, entry="main",
                    stall_timeout=4.5, executor=InlineExecutor())
    assert report.replay_command(0) == (
        f"corvel-sim run {PLAIN} {PROGRAMS / 'wall_approach.py'} --seed 0 --duration 12.5 "
        "--stall-timeout 4.5 --html seed-0.html")


def check_forgets_to_return(sim: Simulation) -> None:
    sim.pose  # noqa: B018  (looked, and said nothing)


def check_returns_zero(sim: Simulation) -> int:
    return 0


@pytest.mark.parametrize("check, reason", [
    (check_forgets_to_return, "check_forgets_to_return(sim) returned None: a check returns "
                              "whether the trial succeeded"),
    (check_returns_zero, "check_returns_zero(sim) was false"),
])
def test_a_check_that_returns_nothing_or_something_false_fails_the_trial(check, reason):
    report = trials(PLAIN, PROGRAMS / "wall_approach.py", runs=2, jobs=2, check=check)
    assert [(t.outcome, t.reason) for t in report.trials] == [("failure", reason)] * 2


def test_a_failing_trial_names_the_line_that_raised_in_the_programs_own_helper(tmp_path):
    write(tmp_path, "steering.py", "def turn(reading):\n    return 100 / reading\n")
    program = write(tmp_path, "steers.py", "import steering\n\ndef main(drive):\n"
                                           "    steering.turn(0)\n")
    (trial,) = trials(PLAIN, program, runs=1, jobs=1).trials
    assert (trial.outcome, trial.reason) == (
        "error", "ZeroDivisionError: division by zero (steering.py, line 2)")


def test_the_csv_holds_each_trials_own_figures(tmp_path):
    report = trials(WALL, PROGRAMS / "wall_approach.py", runs=4, executor=InlineExecutor())
    rows = list(csv.DictReader(report.csv().splitlines()))
    for row, trial in zip(rows, report.trials, strict=True):
        assert int(row["seed"]) == trial.seed
        assert (float(row["x_cm"]), float(row["y_cm"]), float(row["theta_rad"])) == (
            pytest.approx(trial.end_pose.x, rel=1e-5), pytest.approx(trial.end_pose.y, rel=1e-5),
            pytest.approx(trial.end_pose.theta, rel=1e-5, abs=1e-6))
        assert float(row["time_s"]) == pytest.approx(trial.time)
    assert len({row["y_cm"] for row in rows}) > 1  # the seeds put the robot down apart


@command
def test_the_command_runs_the_seeds_it_was_asked_for_and_gates_at_the_rate_reached(tmp_path):
    result = corvel_sim("trials", WALL, PROGRAMS / "wall_approach.py", "--runs", "6",
                        "--first-seed", "7", "--jobs", "2", "--csv", tmp_path / "t.csv")
    rows = list(csv.DictReader((tmp_path / "t.csv").read_text().splitlines()))
    assert [int(row["seed"]) for row in rows] == list(range(7, 13))
    succeeded = sum(row["outcome"] == "success" for row in rows)
    assert 0 < succeeded < 6, "these seeds should both meet and miss the goal"
    rate = succeeded / 6
    again = corvel_sim("trials", WALL, PROGRAMS / "wall_approach.py", "--runs", "6",
                       "--first-seed", "7", "--jobs", "2", "--require", repr(rate))
    assert again.returncode == 0, again.stderr
    above = corvel_sim("trials", WALL, PROGRAMS / "wall_approach.py", "--runs", "6",
                       "--first-seed", "7", "--jobs", "2", "--require", repr(rate + 1e-9))
    assert above.returncode == 3
    assert result.returncode in (0, 3)
