"""Values set from outside (a program's constants, a scene's values), checks named on the
command line, and trials that must clear their interval's lower bound: what reaches the run,
what the trials and their replay commands carry, and the mistakes refused before anything
runs."""

from __future__ import annotations

import csv
import json
import os
import re
import shlex
import signal
import subprocess
import sys
import textwrap
import time
from pathlib import Path

import pytest

from conftest import ROOT, module_env
from corvel_sim import InlineExecutor, SettingError, Simulation, load_program, trials
from corvel_sim.experiments.trial_run import Trial
from corvel_sim.experiments.trials_report import TrialsReport

SCENES = ROOT / "examples" / "scenes"
PROGRAMS = ROOT / "examples" / "programs"
WALL = SCENES / "wall-approach-realistic.json"
WALL_PROGRAM = PROGRAMS / "wall_approach.py"
SIM = os.environ.get("CORVEL_SIM")

# A program that says what it sees of its constants, and returns at once.
TELLING = """
    from tuning import GAIN

    SPEED = 0.2
    LABEL = "plain"
    helper_speed = None


    def main(drive, speed=SPEED):
        import tuning
        print(f"SPEED={SPEED!r} LABEL={LABEL!r} default={speed!r} GAIN={GAIN!r} "
              f"tuning.GAIN={tuning.GAIN!r}")
    """
# Ends the run judged by where the robot stopped: with some seeds above the centre line.
CHECKS = """
    LIMIT = 60.0
    COUNT = 3


    def ended_high(sim):
        return sim.pose.y >= LIMIT


    def takes_two(sim, other):
        return True


    def yields(sim):
        yield sim.pose.y >= LIMIT


    async def awaits(sim):
        return True
    """


def corvel_sim(*args: object, cwd: Path | None = None) -> subprocess.CompletedProcess[str]:
    if SIM is None:
        pytest.skip("CORVEL_SIM is not set")
    env = module_env()
    env.pop("COLUMNS", None)
    return subprocess.run([SIM, *map(str, args)], capture_output=True, text=True, cwd=cwd,
                          env=env, timeout=300)


def _write(folder: Path, name: str, text: str) -> Path:
    path = folder / name
    path.write_text(textwrap.dedent(text), encoding="utf-8")
    return path


@pytest.fixture
def telling(tmp_path: Path) -> Path:
    _write(tmp_path, "tuning.py", "GAIN = 1.5\n")
    return _write(tmp_path, "telling.py", TELLING)


@pytest.fixture
def checks(tmp_path: Path) -> Path:
    return _write(tmp_path, "checks.py", CHECKS)


# -- what a setting reaches ----------------------------------------------------------------------

@pytest.mark.parametrize("sets, told, start_x", [
    ([], "SPEED=0.2 LABEL='plain' default=0.2 GAIN=1.5 tuning.GAIN=1.5", "30.00"),
    # The entry's default argument took the value as the file was run: it keeps it.
    (["SPEED=0.5"], "SPEED=0.5 LABEL='plain' default=0.2 GAIN=1.5 tuning.GAIN=1.5", "30.00"),
    (["LABEL='two words'"], "SPEED=0.2 LABEL='two words' default=0.2", "30.00"),
    # A name imported from a module of one's own is set in the program alone.
    (["GAIN=3"], "GAIN=3 tuning.GAIN=1.5", "30.00"),
    (["robot.start_pose.x_cm=50", "SPEED=0.3"], "SPEED=0.3 LABEL='plain'", "50.00"),
])
def test_a_setting_reaches_the_program_or_the_scene(telling, sets, told, start_x):
    words = [word for text in sets for word in ("--set", text)]
    result = corvel_sim("run", SCENES / "wall-approach.json", telling, *words)
    assert result.returncode == 0, result.stderr
    assert told in result.stdout
    assert f"final pose  x {start_x} cm" in result.stdout
    assert (f"set         {', '.join(sets)}\n" in result.stdout) == bool(sets)


def test_the_run_summary_and_its_pictures_say_what_was_set(telling, tmp_path):
    svg = tmp_path / "run.svg"
    result = corvel_sim("run", SCENES / "wall-approach.json", telling, "--set", "SPEED=0.5",
                        "--set", "robot.start_pose.y_cm=55", "--svg", svg)
    assert result.returncode == 0, result.stderr
    assert "set         SPEED=0.5, robot.start_pose.y_cm=55\n" in result.stdout
    assert "(SPEED=0.5, robot.start_pose.y_cm=55)" in svg.read_text(encoding="utf-8")


def test_python_sets_constants_where_the_program_loads_and_values_where_the_scene_does(telling):
    main = load_program(telling, settings={"SPEED": 0.4})
    assert main.__globals__["SPEED"] == 0.4
    with Simulation.load(SCENES / "wall-approach.json",
                         settings={"robot.start_pose.x_cm": 44}) as sim:
        assert sim.pose.x == pytest.approx(44.0)
    with pytest.raises(SettingError, match=r"robot.width_cm is a scene value: give it to "
                                           r"Simulation.load"):
        load_program(telling, settings={"robot.width_cm": 20})
    with pytest.raises(SettingError, match=r"SPEED: a program's constant, not a scene value"):
        Simulation.load(SCENES / "wall-approach.json", settings={"SPEED": 1})


# -- trials with settings ------------------------------------------------------------------------

def essentials(report: TrialsReport) -> list[tuple[object, ...]]:
    return [(t.seed, t.outcome, t.ended, t.time, t.goal, t.goal_time, t.end_pose,
             t.wall_contacts, t.reason, t.path) for t in report.trials]


@pytest.mark.parametrize("settings, program_edit, scene_edit", [
    ({"CRUISE": 0.2}, ("CRUISE = 0.35", "CRUISE = 0.2"), None),
    ({"imperfections.wheels.slip": 0.08},
     None, ('"slip": 0.02', '"slip": 0.08')),
    ({"STOP": 600, "table.walls.0.thickness_cm": 8},
     ("STOP = 560", "STOP = 600"), ('"thickness_cm": 4', '"thickness_cm": 8')),
])
def test_trials_with_settings_equal_trials_of_files_edited_by_hand(tmp_path, settings,
                                                                   program_edit, scene_edit):
    program = tmp_path / "wall_approach.py"
    scene = tmp_path / "wall.json"
    program_text = WALL_PROGRAM.read_text(encoding="utf-8")
    scene_text = WALL.read_text(encoding="utf-8").replace("../../docs/", "")
    program.write_text(program_text, encoding="utf-8")
    scene.write_text(scene_text, encoding="utf-8")
    set_from_outside = trials(scene, program, runs=6, executor=InlineExecutor(),
                              settings=settings)
    if program_edit is not None:
        assert program_edit[0] in program_text
        program.write_text(program_text.replace(*program_edit), encoding="utf-8")
    if scene_edit is not None:
        assert scene_edit[0] in scene_text
        scene.write_text(scene_text.replace(*scene_edit), encoding="utf-8")
    edited = trials(scene, program, runs=6, executor=InlineExecutor())
    plain = trials(WALL, WALL_PROGRAM, runs=6, executor=InlineExecutor())
    assert essentials(set_from_outside) == essentials(edited)
    assert essentials(set_from_outside) != essentials(plain)  # the settings made a difference
    assert set_from_outside.settings == settings


def test_trials_with_settings_are_the_same_with_one_worker_or_two(tmp_path, checks):
    runs = []
    for jobs in (1, 2):
        csv = tmp_path / f"jobs{jobs}.csv"
        result = corvel_sim("trials", WALL, WALL_PROGRAM, "--runs", 8, "--jobs", jobs,
                            "--set", "CRUISE=0.25", "--set", "imperfections.wheels.slip=0.05",
                            "--check", f"{checks}:ended_high", "--csv", csv)
        assert result.returncode == 0, result.stderr
        runs.append(csv.read_text(encoding="utf-8"))
    assert runs[0] == runs[1]
    assert "ended_high(sim) was false" in runs[0]


def test_a_failing_seeds_replay_carries_its_settings_and_check_and_fails_alike(tmp_path, checks):
    result = corvel_sim("trials", WALL, WALL_PROGRAM, "--runs", 8, "--jobs", 2,
                        "--set", "CRUISE=0.2", "--set", "imperfections.wheels.slip=0.05",
                        "--set", "NOTHING_IN_RANGE=275", "--check", "checks.py:ended_high",
                        "--html", "trials.html", "--csv", "trials.csv", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    ends = {row["seed"]: (float(row["x_cm"]), float(row["y_cm"])) for row in
            csv.DictReader((tmp_path / "trials.csv").read_text(encoding="utf-8").splitlines())}
    assert ("set         CRUISE=0.2, imperfections.wheels.slip=0.05, NOTHING_IN_RANGE=275\n"
            "check       checks.py:ended_high\n") in result.stdout
    page = (tmp_path / "trials.html").read_text(encoding="utf-8")
    assert "with CRUISE=0.2, imperfections.wheels.slip=0.05, NOTHING_IN_RANGE=275, judged by " \
           "checks.py:ended_high</title>" in page
    # One seed failed by the check, one by the goal: each replay ends as its trial did.
    failing = re.findall(r"  seed (\d+): (.*)\n    (corvel-sim run .*)\n", result.stdout)
    by_check = next(f for f in failing if f[1] == "ended_high(sim) was false")
    by_goal = next(f for f in failing if f[1].startswith("goal missed"))
    for seed, reason, command in (by_check, by_goal):
        words = shlex.split(command)
        assert words[words.index("--check") + 1] == "checks.py:ended_high"
        replay = corvel_sim(*words[1:], cwd=tmp_path)
        assert replay.returncode == 3, replay.stderr
        assert (tmp_path / f"seed-{seed}.html").is_file()
        x, y = ends[seed]
        assert f"final pose  x {x:.2f} cm, y {y:.2f} cm" in replay.stdout
        if reason.startswith("goal"):
            assert "goal        missed" in replay.stdout
        else:
            assert "check       checks.py:ended_high: ended_high(sim) was false" in replay.stdout


def test_a_string_setting_is_quoted_for_the_shell_in_the_replay():
    report = TrialsReport("s.json", "p.py", "main", 30.0, settings={"MODE": "don't stop"},
                          check="my checks.py:fine")
    words = shlex.split(report.replay_command(4))
    assert words[words.index("--set") + 1] == "MODE=\"don't stop\""
    assert words[words.index("--check") + 1] == "my checks.py:fine"


def test_a_run_judged_by_a_check_that_raises_fails_with_its_reason(tmp_path):
    _write(tmp_path, "bad.py", "def broken(sim):\n    return 1 / 0\n")
    result = corvel_sim("run", SCENES / "wall-approach.json", WALL_PROGRAM, "--check",
                        "bad.py:broken", cwd=tmp_path)
    assert result.returncode == 1
    assert ("check       bad.py:broken: the check raised ZeroDivisionError: division by zero "
            "(bad.py, line 2)") in result.stdout


def test_a_passing_check_leaves_the_run_a_success(checks):
    result = corvel_sim("run", SCENES / "wall-approach.json", WALL_PROGRAM, "--check",
                        f"{checks}:ended_high", "--set", "robot.start_pose.y_cm=62")
    assert result.returncode == 0, result.stderr
    assert f"check       {checks}:ended_high: passed" in result.stdout


def test_a_checks_own_imports_are_found_wherever_the_program_moved_the_working_folder(tmp_path):
    judging = tmp_path / "judging"
    judging.mkdir()
    _write(judging, "limits.py", "LOWEST = 0\n")
    _write(judging, "judge.py", "from limits import LOWEST\n\n\ndef above(sim):\n"
                                "    return sim.pose.y > LOWEST\n")
    moving = _write(tmp_path, "moving.py", "import os\nimport time\n\n\ndef main(drive):\n"
                                           "    os.chdir('/')\n    time.sleep(0.1)\n")
    result = corvel_sim("run", SCENES / "wall-approach.json", moving, "--check",
                        "judging/judge.py:above", cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "check       judging/judge.py:above: passed" in result.stdout


# -- what a check sees, and what it may say ------------------------------------------------------

# A program that drives into the wall and back: it ends far from the wall, and only its path
# shows that it touched it.
THERE_AND_BACK = """
    import time

    from tovana.hal import ChassisVelocity


    def main(drive):
        for vx in (0.4, -0.4):
            for _ in range(250):
                drive.apply_command(ChassisVelocity(vx=vx), 0.02)
                time.sleep(0.02)
    """
JUDGES_THE_PATH = """
    def never_near_the_wall(sim):
        # The robot's nose, 12 cm ahead of its pivot, against the wall's face at 188 cm.
        return all(188.0 - (sample.pose.x + 12.0) > 2.0 for sample in sim.history)
    """


@pytest.mark.parametrize("way", ["run", "trials", "trials()"])
def test_a_check_sees_the_runs_history_and_can_judge_its_path(tmp_path, way):
    program = _write(tmp_path, "there_and_back.py", THERE_AND_BACK)
    check = f"{_write(tmp_path, 'path_checks.py', JUDGES_THE_PATH)}:never_near_the_wall"
    scene = SCENES / "wall-approach.json"
    if way == "trials()":
        (trial,) = trials(scene, program, runs=1, jobs=1, check=check, seconds=12).trials
        assert (trial.outcome, trial.reason) == ("failure", "never_near_the_wall(sim) was false")
        assert trial.end_pose.x < 100  # back where it came from
        return
    options = ["--runs", "1", "--jobs", "1"] if way == "trials" else []
    result = corvel_sim(way, scene, program, "--check", check, "--duration", "12", *options)
    assert result.returncode == (3 if way == "run" else 0), result.stderr
    assert "never_near_the_wall(sim) was false" in result.stdout


# Checks that return every kind of thing.
RETURNS = """
    import numpy


    def true(sim): return True
    def half(sim): return 0.5
    def zero(sim): return 0
    def numpy_false(sim): return numpy.bool_(False)
    def numpy_one(sim): return numpy.float64(1.0)
    def text(sim): return "failed: too close"
    def nan(sim): return float("nan")
    def array(sim): return numpy.array([sim.pose.x > 0, sim.pose.y > 0])
    def listed(sim): return [True]
    def lazy(sim): return (sample.pose.x > 0 for sample in sim.history)
    def exits(sim): raise SystemExit(0 if sim.pose.x > 100 else 1)
    """
NO_VERDICT = ", which is no verdict: a check returns whether the run succeeded, True or False " \
             "(or a number, 0 for failure)"


@pytest.mark.parametrize("check, outcome, reason", [
    ("true", "success", ""),
    ("half", "success", ""),
    ("zero", "failure", "zero(sim) was false"),
    ("numpy_false", "failure", "numpy_false(sim) was false"),
    ("numpy_one", "success", ""),
    # Truthy, or ambiguous, and no verdict at all.
    ("text", "error", "text(sim) returned 'failed: too close'" + NO_VERDICT),
    ("nan", "error", "nan(sim) returned nan" + NO_VERDICT),
    ("array", "error", "array(sim) returned array([ True,  True])" + NO_VERDICT),
    ("listed", "error", "listed(sim) returned [True]" + NO_VERDICT),
    ("lazy", "error", "lazy(sim) returned a generator (it yields)" + NO_VERDICT),
    ("exits", "error", "exits(sim) called sys.exit(1): a check returns whether the run "
     "succeeded (True or False); ending the process would end the command, judging nothing"),
])
def test_a_checks_verdict_is_a_bool_or_a_number_and_nothing_else(tmp_path, check, outcome,
                                                                  reason):
    checks = _write(tmp_path, "returns.py", RETURNS)
    (trial,) = trials(SCENES / "wall-approach.json", WALL_PROGRAM, runs=1, seconds=1,
                      check=f"{checks}:{check}", executor=InlineExecutor()).trials
    assert (trial.outcome, trial.reason) == (outcome, reason)


@pytest.mark.parametrize("command", ["run", "trials", "sweep", "compare"])
def test_a_check_that_would_end_the_command_is_an_error_of_the_checks(tmp_path, command):
    checks = _write(tmp_path, "returns.py", RETURNS)
    html = tmp_path / "out.html"
    fan_out = {"run": ["--html", html], "trials": ["--runs", "2", "--jobs", "1"],
               "sweep": ["--vary", "robot.start_pose.x_cm=30,40", "--runs", "1", "--jobs", "1"],
               "compare": ["--set-b", "robot.start_pose.x_cm=40", "--runs", "2", "--jobs",
                           "1"]}[command]
    result = corvel_sim(command, SCENES / "wall-approach.json", WALL_PROGRAM, "--duration", "2",
                        "--check", f"{checks}:exits", *fan_out)
    # Judged, and said so: an error of the check's, never a pass.
    assert result.returncode == (1 if command == "run" else 0), result.stderr
    if command == "run":
        assert f"check       {checks}:exits: exits(sim) called sys.exit(1): " in result.stdout
        assert html.read_text().rstrip().endswith("</html>")
    else:
        assert result.stdout.startswith("scene       ")
        assert "0.0%" in result.stdout


def test_a_checks_verdict_that_raises_when_asked_its_truth_still_leaves_the_reports(tmp_path):
    checks = _write(tmp_path, "returns.py", RETURNS)
    html = tmp_path / "out.html"
    result = corvel_sim("run", SCENES / "wall-approach.json", WALL_PROGRAM, "--check",
                        f"{checks}:array", "--html", html)
    assert result.returncode == 1
    assert (f"check       {checks}:array: array(sim) returned array([ True,  True])"
            + NO_VERDICT + "\n") in result.stdout
    assert html.read_text().rstrip().endswith("</html>")


def test_a_check_is_judged_and_reported_on_the_run_as_it_ended(tmp_path):
    scene = json.loads((SCENES / "wall-approach.json").read_text())
    scene["table"]["zones"] = [{"name": "far", "from_cm": [100, 0], "to_cm": [180, 120]}]
    scene["goal"] = {"reach": "far", "within_s": 30}
    scene_path = tmp_path / "goal.json"
    scene_path.write_text(json.dumps(scene))
    # Drives on for a second, and returns long before reaching the zone ...
    program = _write(tmp_path, "short.py", """
        import time

        from tovana.hal import ChassisVelocity


        def main(drive):
            drive.apply_command(ChassisVelocity(vx=0.2), 0.02)
            time.sleep(1)
        """)
    # ... and a check that lets the robot drive on into it.
    checks = _write(tmp_path, "steps.py", """
        def moves_on(sim):
            sim.step(5)
            return sim.goal.met
        """)
    csv_path = tmp_path / "run.csv"
    result = corvel_sim("run", scene_path, program, "--check", f"{checks}:moves_on", "--csv",
                        csv_path)
    assert result.returncode == 3, result.stdout + result.stderr
    lines = result.stdout.splitlines()
    assert ("goal        missed: did not reach far before the run ended at 1.000 s (reach far "
            "within 30 s, the whole footprint inside)") in lines, result.stdout
    assert "final pose  x 47.73 cm, y 60.00 cm, heading 0.000 rad (0.0 deg)" in lines
    assert len(csv_path.read_text().splitlines()) == 1 + 20  # the run's second, not the check's


SWALLOWS = """
    import time


    def swallows(sim):
        print("judging", flush=True)
        while True:
            try:
                time.sleep(0.01)
            except:
                pass
    """


def test_a_check_that_swallows_its_time_limit_is_stopped_and_the_run_ends(tmp_path):
    checks = _write(tmp_path, "swallows.py", SWALLOWS)
    code = f"""
        import corvel_sim.experiments.trial_run
        from corvel_sim.cli import main as cli

        corvel_sim.experiments.trial_run.CHECK_SECONDS = 0.3
        raise SystemExit(cli.main(["run", {str(SCENES / "wall-approach.json")!r},
                                   {str(WALL_PROGRAM)!r}, "--check", "{checks}:swallows"]))
        """
    began = time.monotonic()
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=module_env(),
                            capture_output=True, text=True, timeout=30)
    assert time.monotonic() - began < 20
    assert result.returncode == 1, result.stderr
    assert (f"check       {checks}:swallows: swallows(sim) ran 0.3 real seconds without "
            "returning\n") in result.stdout


@pytest.mark.alone
@pytest.mark.parametrize("signum, code, told", [
    (signal.SIGINT, 130, "interrupted (Ctrl-C)"), (signal.SIGTERM, 143, "terminated (SIGTERM)")])
def test_a_signal_ends_a_check_that_swallows_it_and_the_run_with_its_summary(
        tmp_path, signum, code, told):
    if SIM is None:
        pytest.skip("CORVEL_SIM is not set")
    checks = _write(tmp_path, "swallows.py", SWALLOWS)
    html = tmp_path / "out.html"
    process = subprocess.Popen(
        [SIM, "run", str(SCENES / "wall-approach.json"), str(WALL_PROGRAM), "--check",
         f"{checks}:swallows", "--html", str(html)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=module_env())
    assert process.stdout is not None and process.stdout.readline() == "judging\n"
    process.send_signal(signum)
    out, err = process.communicate(timeout=30)
    assert process.returncode == code, err
    assert f"check       {checks}:swallows: not judged: {told}\n" in out
    assert html.read_text().rstrip().endswith("</html>")


# -- the interval's lower bound -------------------------------------------------------------------

def _report(successes: int, runs: int) -> TrialsReport:
    report = TrialsReport("s.json", "p.py", "main", 30.0, requested=runs)
    for seed in range(runs):
        report.add(Trial(seed, "success" if seed < successes else "failure", "time",
                         reason="" if seed < successes else "goal missed: ended outside"))
    return report


@pytest.mark.parametrize("rate, lower, passes", [
    (0.95, False, True),    # 19 of 20 is 95%
    (0.95, True, False),    # but the interval's lower bound is 76.4%
    (0.76, True, True),
    (0.77, True, False),
])
def test_require_asks_the_rate_or_its_lower_bound(rate, lower, passes):
    report = _report(19, 20)
    assert report.interval.low == pytest.approx(0.7639, abs=1e-4)
    if passes:
        assert report.require(rate, lower=lower) is report
    else:
        with pytest.raises(AssertionError, match=r"the 95% interval's lower bound 76.4% "
                                                  r"\(success rate 95.0%"):
            report.require(rate, lower=lower)


def test_require_lower_on_the_command_line_passes_and_fails_around_the_bound(tmp_path):
    report = trials(WALL, WALL_PROGRAM, runs=10, jobs=2)
    low = report.interval.low
    assert 0 < low < report.success_rate
    for rate, code in ((low - 0.001, 0), (low + 0.001, 3)):
        result = corvel_sim("trials", WALL, WALL_PROGRAM, "--runs", 10, "--jobs", 2,
                            "--require-lower", f"{rate:.6f}")
        assert result.returncode == code, result.stderr
        if code:
            assert (f"--require-lower asks for {rate:.1%}") in result.stderr
    # The point estimate alone would pass.
    result = corvel_sim("trials", WALL, WALL_PROGRAM, "--runs", 10, "--jobs", 2,
                        "--require", f"{low + 0.001:.6f}")
    assert result.returncode == 0, result.stderr


# -- mistakes, refused before anything runs ----------------------------------------------------

WALL_CONSTANTS = "CREEP, CRUISE, FAR, FRONT_PORT, NOTHING_IN_RANGE, PERIOD, STOP"


@pytest.mark.parametrize("options, message", [
    (["--set", "CRUISE"], "--set CRUISE: give NAME=VALUE, e.g. --set SPEED=0.3"),
    (["--set", "MODE=fast"], "--set MODE=fast: fast is not a Python literal (a number, "
     "'text', True, None, a list ...); quote a string as 'text': --set \"MODE='fast'\""),
    (["--set", "CRUISE=0.2", "--set", "CRUISE=0.3"],
     "--set CRUISE is given twice (0.2 and 0.3): give each name once"),
    (["--set", "CRUSE=0.2"], f"--set CRUSE: {WALL_PROGRAM} has no constant CRUSE; its "
     f"constants (upper-case module globals) are {WALL_CONSTANTS}"),
    (["--set", "speed_for=1"], f"--set speed_for: {WALL_PROGRAM} has no constant speed_for"),
    # A value the loader refuses is named by its setting, in the loader's words.
    (["--set", "robot.friction_coefficient=-1"],
     "--set robot.friction_coefficient=-1: must be more than 0 (got -1): a robot without grip "
     "never moves; leave the key out for unlimited grip"),
    (["--set", "robot.tyres=1"], "--set robot.tyres=1: unknown key (known keys here: "),
    # Among several, the one that made the scene one the loader refuses.
    (["--set", "robot.width_cm=20", "--set", "CRUISE=0.2", "--set",
      "robot.start_pose={'x_cm': 30}", "--set", "robot.length_cm=20"],
     "--set robot.start_pose={'x_cm': 30}: robot.start_pose.y_cm: missing required key\n"
     "corvel-sim: --set robot.start_pose={'x_cm': 30}: robot.start_pose.theta_rad: missing "
     "required key\n"),
    (["--set", "table.walls.3.thickness_cm=2"], "--set table.walls.3.thickness_cm: "
     "table.walls is a list, indexed by number; it has 1 item (0 to 0), so there is no item 3"),
    (["--set", "table.walls.1.thickness_cm=2"], "--set table.walls.1.thickness_cm: "
     "table.walls is a list, indexed by number; it has 1 item (0 to 0), so there is no item 1"),
    # A digit of another kind is no index, though str.isdigit says it is a digit.
    (["--set", "table.walls.\u00b2.thickness_cm=2"], "--set table.walls.\u00b2.thickness_cm: "
     "table.walls is a list, indexed by number; it has 1 item (0 to 0), so there is no item "
     "\u00b2"),
    (["--set", "table.lines.0.width_cm=2"], "--set table.lines.0.width_cm: the scene has no "
     "table.lines, and a list's item cannot be set before the list is there: set the whole "
     "list, --set table.lines=[...]"),
    # Set in either order, the later would undo the earlier.
    (["--set", "robot.start_pose.x_cm=40", "--set", "robot.start_pose={}"],
     "--set robot.start_pose.x_cm and --set robot.start_pose: robot.start_pose.x_cm lies inside "
     "robot.start_pose, so one would undo the other; give robot.start_pose whole, or its keys "
     "one by one"),
    (["--set", "table.walls=[]", "--set", "table.walls.0.thickness_cm=2"],
     "--set table.walls.0.thickness_cm and --set table.walls: table.walls.0.thickness_cm lies "
     "inside table.walls, so one would undo the other; give table.walls whole, or its keys one "
     "by one"),
    # A long value is shown once, shortened.
    (["--set", "STOP=" + "9" * 5000], "--set STOP=" + "9" * 40 + "…99999999 (5,000 characters): "
     "a whole number of more than 4,300 digits, more than Python reads or writes in decimal\n"),
    (["--set", "STOP=0x" + "f" * 5000], "--set STOP=0x" + "f" * 38 + "…ffffffff (5,002 "
     "characters): a whole number of more than 4,300 digits, more than Python reads or writes "
     "in decimal\n"),
    (["--set", "STOP=" + "fast" * 1000], "--set STOP=" + "fast" * 10 + "…fastfast (4,000 "
     "characters): not a Python literal (a number, 'text', True, None, a list ...); quote a "
     "string as 'text'\n"),
    (["--set", "robot.width_cm.x=1"],
     "--set robot.width_cm.x: robot.width_cm is 16, not an object or a list, so it has no x"),
    (["--set", "robot..x=1"], "--set robot..x: a scene path has an empty part"),
    (["--check", "nowhere.py:f"], "--check nowhere.py:f: nowhere.py does not exist"),
    (["--check", "checks.py"], "--check checks.py: give FILE.py:FUNCTION, e.g. --check "
     "checks.py:stopped_near_wall"),
    (["--check", "checks.py:ended_low"], "--check checks.py:ended_low: checks.py defines no "
     "function ended_low; its functions are awaits, ended_high, takes_two, yields"),
    (["--check", "checks.py:LIMIT"], "--check checks.py:LIMIT: LIMIT is not a function (it is "
     "a float); a check is def LIMIT(sim): return ..."),
    (["--check", "checks.py:COUNT"], "--check checks.py:COUNT: COUNT is not a function (it is "
     "an int); a check is def COUNT(sim): return ..."),
    (["--check", "checks.py:takes_two"], "--check checks.py:takes_two: takes_two must take the "
     "simulation as its one argument: def takes_two(sim)"),
    # Their calls return a generator and a coroutine, truthy whatever the run did.
    (["--check", "checks.py:yields"], "--check checks.py:yields: yields is a generator "
     "function (it yields), whose call returns no verdict; a check is def yields(sim): return "
     "..."),
    (["--check", "checks.py:awaits"], "--check checks.py:awaits: awaits is a coroutine function "
     "(async def), whose call returns no verdict; a check is def awaits(sim): return ..."),
])
@pytest.mark.parametrize("command", ["run", "trials"])
def test_a_wrong_setting_or_check_is_refused_before_anything_runs(tmp_path, checks, command,
                                                                  options, message):
    html = tmp_path / "out.html"
    extra = ["--runs", 2, "--jobs", 1] if command == "trials" else []
    result = corvel_sim(command, WALL, WALL_PROGRAM, *extra, *options, "--html", html,
                        cwd=tmp_path)
    assert result.returncode == 1
    assert f"corvel-sim: {message}" in result.stderr
    assert result.stdout == ""  # no summary: nothing ran
    assert not html.exists()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["checks.py"]


def test_a_check_that_is_fine_but_for_a_timeline_run_is_refused(checks):
    result = corvel_sim("run", SCENES / "wall-approach.json", "--check", f"{checks}:ended_high")
    assert result.returncode == 1
    assert "--check judges a Python program's run" in result.stderr
    result = corvel_sim("run", SCENES / "wall-approach.json", "--set", "SPEED=1")
    assert result.returncode == 1
    assert "--set SPEED sets a constant of a Python program" in result.stderr


def test_a_setting_the_python_side_refuses_names_the_setting():
    with pytest.raises(SettingError, match=r"^--set CRUSE: .* has no constant CRUSE; its "
                                           r"constants"):
        trials(WALL, WALL_PROGRAM, runs=2, executor=InlineExecutor(), settings={"CRUSE": 1})


@pytest.mark.parametrize("settings, message", [
    ({"robot.start_pose": {}, "robot.start_pose.x_cm": 40},
     "robot.start_pose.x_cm and robot.start_pose: robot.start_pose.x_cm lies inside "
     "robot.start_pose, so one would undo the other; give robot.start_pose whole, or its keys "
     "one by one"),
    ({"STOP": 10**5000}, "STOP: a whole number of more than 4,300 digits, more than Python "
                         "reads or writes in decimal"),
])
def test_the_python_side_refuses_settings_that_cannot_all_be_made(settings, message):
    with pytest.raises(SettingError) as raised:
        trials(WALL, WALL_PROGRAM, runs=2, executor=InlineExecutor(), settings=settings)
    assert str(raised.value) == message


def test_a_scene_value_the_loader_refuses_is_a_scene_error_named_by_its_setting():
    from corvel_sim import SceneError

    with pytest.raises(SceneError) as raised:
        Simulation.load(WALL, settings={"robot.friction_coefficient": 0})
    assert isinstance(raised.value, SettingError)
    assert str(raised.value).startswith("--set robot.friction_coefficient=0: must be more than "
                                        "0 (got 0)")


def test_a_scene_path_through_objects_the_scene_lacks_makes_them(tmp_path):
    # The plain wall approach has no imperfections block: the setting makes it, with its
    # start_pose object, and every trial is put down as the edited file puts it.
    plain = SCENES / "wall-approach.json"
    edited = tmp_path / "wall.json"
    scene = json.loads(plain.read_text(encoding="utf-8"))
    scene.pop("$schema", None)
    assert "imperfections" not in scene
    scene["imperfections"] = {"start_pose": {"x_spread_cm": 2.0}}
    edited.write_text(json.dumps(scene), encoding="utf-8")
    setting = {"imperfections.start_pose.x_spread_cm": 2.0}
    set_from_outside = trials(plain, WALL_PROGRAM, runs=4, executor=InlineExecutor(),
                              settings=setting)
    by_hand = trials(edited, WALL_PROGRAM, runs=4, executor=InlineExecutor())
    assert [t.end_pose for t in set_from_outside.trials] == [t.end_pose for t in by_hand.trials]
    assert len({t.end_pose for t in set_from_outside.trials}) == 4


def test_a_long_value_is_shortened_in_the_summary_and_whole_in_the_replay():
    report = trials(WALL, WALL_PROGRAM, runs=1, executor=InlineExecutor(),
                    settings={"STOP": 10**100})
    assert ("set         STOP=1" + "0" * 39 + "…00000000 (101 characters)\n") in report.summary()
    assert f"--set STOP={10**100} " in report.replay_command(0)



@pytest.mark.parametrize("check, refused", [
    (None, None),
    ("{checks}:ended_high", None),  # as --check names it
    ("{checks}:no_such_function", "no_such_function"),
    ("{checks}", "FILE.py:FUNCTION"),
    (42, "check must be a function of the simulation or 'FILE.py:FUNCTION', got 42"),
])
def test_pythons_check_takes_a_file_and_function_as_the_command_line_does(checks, check,
                                                                           refused):
    given = check.format(checks=checks) if isinstance(check, str) else check
    if refused is not None:
        # Refused before any trial runs, not as an error in every trial.
        with pytest.raises((ValueError, TypeError), match=re.escape(refused)):
            trials(WALL, WALL_PROGRAM, runs=3, check=given, executor=InlineExecutor())
        return
    report = trials(WALL, WALL_PROGRAM, runs=3, check=given, executor=InlineExecutor())
    assert not [t for t in report.trials if t.outcome == "error"]
    if given is not None:
        high = [t.seed for t in report.trials if t.end_pose.y >= 60.0 and t.goal == "met"]
        assert [t.seed for t in report.trials if t.succeeded] == high
