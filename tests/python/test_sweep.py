"""Sweeps: a program's trials over a grid of settings. The grid a --vary makes, rows that are
the trials of each combination (the same as separate trials with the same settings and seeds,
wherever they run), the best combination for a rate, every mistake refused before anything
runs, an interrupted sweep keeping what finished, and its page."""

from __future__ import annotations

import csv
import json
import os
import re
import signal
import subprocess
import textwrap
import time
from pathlib import Path

import pytest

from conftest import ROOT, module_env
from corvel_sim import (InlineExecutor, SceneError, SettingError, Simulation, SweepReport,
                        load_program, sweep, trials)
from corvel_sim.experiments.sweep_grid import Grid, parse_vary
from pages import chromium

SCENES = ROOT / "examples" / "scenes"
PROGRAMS = ROOT / "examples" / "programs"
# No goal, no imperfections: a trial succeeds when its program did not raise.
PLAIN = SCENES / "wall-approach.json"
WALL = SCENES / "wall-approach-realistic.json"
SIM = os.environ.get("CORVEL_SIM")

# Fails when the seed's first random number is below SPEED - MARGIN: with seeds 0 to 9 (first
# numbers 0.844 0.134 0.956 0.238 0.236 0.623 0.793 0.324 0.227 0.463) a threshold of 0.1
# passes 10, 0.3 passes 6, 0.5 passes 4, 0.7 passes 3.
CHANCE = """
    import random
    import time

    SPEED = 0.5
    MARGIN = 0.0


    def main(drive):
        time.sleep(0.1)
        if random.random() < SPEED - MARGIN:
            raise RuntimeError("too fast")
    """


def write(folder: Path, name: str, text: str) -> Path:
    path = folder / name
    path.write_text(textwrap.dedent(text), encoding="utf-8")
    return path


@pytest.fixture
def chance(tmp_path: Path) -> Path:
    return write(tmp_path, "chance.py", CHANCE)


def corvel_sim(*args: object, **options: object) -> subprocess.CompletedProcess[str]:
    if SIM is None:
        pytest.skip("CORVEL_SIM is not set")
    env = module_env()
    env.pop("COLUMNS", None)
    return subprocess.run([SIM, *map(str, args)], capture_output=True, text=True, env=env,
                          timeout=300, **options)  # type: ignore[call-overload]


def essentials(report):
    return [(t.seed, t.outcome, t.ended, t.time, t.end_pose, t.wall_contacts, t.reason)
            for t in report.trials]


# -- the grid -------------------------------------------------------------------------------------

@pytest.mark.parametrize("text, values", [
    ("0.2:1.0:0.1", [0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0]),
    ("0.2:0.6:0.1", [0.2, 0.3, 0.4, 0.5, 0.6]),
    ("1:5:2", [1, 3, 5]),
    ("1:6:2", [1, 3, 5]),  # STOP is not on a step: the last step before it
    ("0.5:0.1:-0.2", [0.5, 0.3, 0.1]),
    ("0:1:0.25", [0.0, 0.25, 0.5, 0.75, 1.0]),
    ("1e-1:3e-1:1e-1", [0.1, 0.2, 0.3]),
    ("3:3:1", [3]),
    ("1,2,3", [1, 2, 3]),
    ("0.3", [0.3]),
    ("'a,b', 'c'", ["a,b", "c"]),
    ("[1, 2],[3]", [[1, 2], [3]]),
    ("True,False,None", [True, False, None]),
])
def test_a_vary_gives_its_values_in_order(text, values):
    name, parsed = parse_vary(f"SPEED={text}")
    assert name == "SPEED"
    assert parsed == values
    # Whole numbers stay whole; a range's numbers show as written (0.3, not 0.30000000000000004).
    assert [repr(v) for v in parsed] == [repr(v) for v in values]


def test_a_range_across_the_whole_span_of_a_float_is_counted_in_decimal():
    name, values = parse_vary("SPEED=-1e308:1e308:1e305")
    assert (len(values), values[0], values[1000], values[-1]) == (2001, -1e308, 0.0, 1e308)


def test_several_varies_make_a_grid_the_first_changing_slowest():
    grid = Grid.of({"SPEED": [0.2, 0.3], "robot.friction_coefficient": [0.5, 0.7, 0.9]}, {})
    assert grid.combinations() == [
        {"SPEED": s, "robot.friction_coefficient": f}
        for s in (0.2, 0.3) for f in (0.5, 0.7, 0.9)]


# -- rows are trials ------------------------------------------------------------------------------

def test_each_combination_runs_the_trials_that_trials_runs_with_its_settings(chance):
    report = sweep(PLAIN, chance, vary={"SPEED": [0.1, 0.3, 0.5, 0.7]}, runs=10,
                   executor=InlineExecutor())
    assert [(row.values, row.successes, row.judged) for row in report.rows] == [
        ({"SPEED": 0.1}, 10, 10), ({"SPEED": 0.3}, 6, 10), ({"SPEED": 0.5}, 4, 10),
        ({"SPEED": 0.7}, 3, 10)]
    for speed in (0.3, 0.7):
        alone = trials(PLAIN, chance, runs=10, settings={"SPEED": speed},
                       executor=InlineExecutor())
        assert essentials(report.trials({"SPEED": speed})) == essentials(alone)
        assert report.trials((speed,)).settings == {"SPEED": speed}


def test_a_scene_value_and_a_setting_reach_each_combinations_trials():
    vary = {"imperfections.wheels.slip": [0.0, 0.2]}
    settings = {"CRUISE": 0.5}
    report = sweep(WALL, PROGRAMS / "wall_approach.py", vary=vary, runs=3, first_seed=5,
                   settings=settings, executor=InlineExecutor())
    for slip in vary["imperfections.wheels.slip"]:
        alone = trials(WALL, PROGRAMS / "wall_approach.py", seeds=[5, 6, 7],
                       settings={**settings, "imperfections.wheels.slip": slip},
                       executor=InlineExecutor())
        mine = report.trials({"imperfections.wheels.slip": slip})
        assert essentials(mine) == essentials(alone)
        assert mine.replay_command(6) == alone.replay_command(6)
    # The slip changes where the robot ends: the value did reach the scene.
    ends = [t.end_pose for r in report.reports for t in r.trials]
    assert len(set(ends)) == len(ends)


def test_a_sweep_is_the_same_on_one_process_and_on_two_workers(chance):
    vary = {"SPEED": [0.3, 0.5], "MARGIN": [0.0, 0.2]}
    here = sweep(PLAIN, chance, vary=vary, runs=8, executor=InlineExecutor())
    pooled = sweep(PLAIN, chance, vary=vary, runs=8, jobs=2)
    assert [essentials(r) for r in here.reports] == [essentials(r) for r in pooled.reports]
    assert here.rows == pooled.rows


# -- slides, up to the verdict --------------------------------------------------------------------

# Drives 75 cm at FIRST m/s, into the finish zone (60 cm ahead), then reverses at 0.6 m/s for
# half a second: too hard for the tyres' grip, so the robot slides, though only past its goal.
# Starting at 0.6 m/s (7.5 m/s^2 through the wheels' time constant, beyond the grip's 4.9) it
# slides on its way too; at 0.1 m/s it does not.
SLIDING_LATE = """
    import time

    from tovana.hal import ChassisVelocity

    FIRST = 0.1


    def main(drive):
        start = time.monotonic()
        while time.monotonic() - start < 0.75 / FIRST:
            drive.apply_command(ChassisVelocity(vx=FIRST), 0.02)
            time.sleep(0.02)
        for _ in range(25):
            drive.apply_command(ChassisVelocity(vx=-0.6), 0.02)
            time.sleep(0.02)
    """


def stood_anywhere(sim: Simulation) -> bool:
    """A check that passes every run."""
    return True


@pytest.fixture
def finish_line(tmp_path: Path) -> Path:
    scene = json.loads(PLAIN.read_text(encoding="utf-8"))
    scene.pop("$schema", None)
    scene["robot"]["friction_coefficient"] = 0.5
    scene["table"]["walls"] = []
    scene["table"]["zones"] = [{"name": "finish", "from_cm": [90, 0], "to_cm": [240, 120]}]
    scene["goal"] = {"reach": "finish", "inside": "centre"}
    path = tmp_path / "finish.json"
    path.write_text(json.dumps(scene), encoding="utf-8")
    return path


def test_a_slide_past_the_goal_is_not_counted_as_one_on_the_way(finish_line, tmp_path):
    program = write(tmp_path, "sliding_late.py", SLIDING_LATE)
    report = sweep(finish_line, program, vary={"FIRST": [0.1, 0.6]}, runs=2,
                   executor=InlineExecutor())
    gentle, hard = report.reports
    assert [t.goal for r in report.reports for t in r.trials] == ["met"] * 4
    assert all(t.slid_seconds > 0 for r in report.reports for t in r.trials)
    assert [t.slid_before_verdict for t in gentle.trials] == [0.0, 0.0]
    assert all(0 < t.slid_before_verdict < t.slid_seconds for t in hard.trials)
    assert [row.slid_before_verdict for row in report.rows] == [0, 2]
    assert report.table()[0][-1] == "slid before verdict"
    assert [line[-1] for line in report.table()[1:]] == ["0", "2"]
    assert [row["slid_before_verdict"] for row in csv.DictReader(report.csv().splitlines())] \
        == ["0", "2"]
    assert "slid        in none of 2 trials before the verdict; 2 trials slid only after it\n" \
        in gentle.summary()
    assert "slid        before the verdict in 2 of 2 trials the tyres could not give" in \
        hard.summary()
    # A check judges the run as it ended: all of the slide came before its verdict.
    checked = trials(finish_line, program, runs=1, settings={"FIRST": 0.1},
                     check=stood_anywhere, executor=InlineExecutor())
    assert [t.slid_before_verdict for t in checked.trials] == \
        [t.slid_seconds for t in gentle.trials[:1]]
    # A run's summary says how much of its slide came before the goal was met.
    with Simulation.load(finish_line) as sim:
        sim.run(load_program(program, settings={"FIRST": 0.1}), seconds=30)
        assert sim.slid_seconds > 0
        assert (f"slid        for {sim.slid_seconds:.3f} s (0.000 s of it before the goal was "
                "met): ") in sim.summary()


# -- the best combination -------------------------------------------------------------------------

@pytest.mark.parametrize("rate, lower, best", [
    (0.5, False, 0.3),   # 0.1 and 0.3 clear: the fastest of them
    (0.4, False, 0.5),
    (0.3, False, 0.7),
    (1.0, False, 0.1),
    (0.3, True, 0.3),    # 6 of 10 has a lower bound of 31%: 0.5's 17% does not clear
    (0.7, True, 0.1),    # 10 of 10: 72%
    (0.8, True, None),
])
def test_one_numeric_vary_is_best_at_its_largest_value_that_clears(chance, rate, lower, best):
    report = sweep(PLAIN, chance, vary={"SPEED": [0.1, 0.3, 0.5, 0.7]}, runs=10,
                   executor=InlineExecutor())
    chosen = report.best(rate, lower=lower)
    assert (None if chosen is None else chosen.values["SPEED"]) == best


@pytest.mark.parametrize("rate, lower, best", [
    (0.5, False, {"SPEED": 0.3, "MARGIN": 0.2}),  # 10 of 10, though SPEED 0.5 clears too
    (0.3, True, {"SPEED": 0.3, "MARGIN": 0.2}),
    (0.8, True, None),
])
def test_a_grid_is_best_at_its_highest_lower_bound(chance, rate, lower, best):
    report = sweep(PLAIN, chance, vary={"SPEED": [0.3, 0.5], "MARGIN": [0.0, 0.2]}, runs=10,
                   executor=InlineExecutor())
    assert [(r.values, r.successes) for r in report.rows] == [
        ({"SPEED": 0.3, "MARGIN": 0.0}, 6), ({"SPEED": 0.3, "MARGIN": 0.2}, 10),
        ({"SPEED": 0.5, "MARGIN": 0.0}, 4), ({"SPEED": 0.5, "MARGIN": 0.2}, 6)]
    chosen = report.best(rate, lower=lower)
    assert (None if chosen is None else chosen.values) == best


@pytest.mark.parametrize("margins, speeds", [([0.0, 0.05], [0.05, 0.1]),
                                              ([0.05, 0.0], [0.1, 0.05])])
def test_a_full_tie_goes_to_the_first_combination_in_the_grids_order(chance, margins, speeds):
    # Every combination succeeds on all ten seeds: the same lower bound and rate.
    report = sweep(PLAIN, chance, vary={"MARGIN": margins, "SPEED": speeds}, runs=10,
                   executor=InlineExecutor())
    assert [row.successes for row in report.rows] == [10] * 4
    assert report.best(0.5).values == {"MARGIN": margins[0], "SPEED": speeds[0]}
    assert report.best_words(0.5).endswith(
        "the highest lower bound among those whose success rate reaches 50.0%; the first in "
        "the grid's order of those tied with it (the same lower bound and rate)")


@pytest.mark.parametrize("vary, rate, doubts", [
    # 0.5 succeeds on seeds 0, 2, 5, 6 and 0.7 on 0, 2, 6: one seed apart.
    ({"SPEED": [0.1, 0.5, 0.7]}, 0.35, [("SPEED=0.7", 1, 0, 1.0)]),
    # 0.1 succeeds on six seeds 0.5 fails and on none the other way: p = 2 / 2**6.
    ({"SPEED": [0.1, 0.5, 0.7]}, 0.95, []),
    # The smaller neighbour of a largest value that clears is no rival of it.
    ({"SPEED": [0.1, 0.5]}, 0.35, []),
    # Along each name one step; the diagonal (0.5, 0.0) is no neighbour.
    ({"SPEED": [0.3, 0.5], "MARGIN": [0.0, 0.2]}, 0.5,
     [("SPEED=0.3, MARGIN=0.0", 4, 0, 0.125), ("SPEED=0.5, MARGIN=0.2", 4, 0, 0.125)]),
    # A neighbour tied with the best (MARGIN 0.4) is no worse than it.
    ({"SPEED": [0.3, 0.5], "MARGIN": [0.0, 0.2, 0.4]}, 0.55,
     [("SPEED=0.3, MARGIN=0.0", 4, 0, 0.125), ("SPEED=0.3, MARGIN=0.4", 0, 0, 1.0),
      ("SPEED=0.5, MARGIN=0.2", 4, 0, 0.125)]),
])
def test_a_best_no_better_than_a_neighbour_on_the_same_seeds_is_flagged(chance, vary, rate,
                                                                        doubts):
    report = sweep(PLAIN, chance, vary=vary, runs=10, executor=InlineExecutor())
    found = report.neighbours_within_luck(rate)
    assert [(test.neighbour.label(), test.only_best, test.only_neighbour, test.p_value)
            for test in found] == doubts
    shown = [line for line in report.summary(rate).splitlines() if line.startswith("  not ")]
    assert shown == [f"  {test.words()}" for test in found]


def test_the_summary_says_why_a_best_may_be_luck(chance):
    report = sweep(PLAIN, chance, vary={"SPEED": [0.1, 0.3, 0.5]}, runs=10,
                   executor=InlineExecutor())
    assert report.summary(0.5).splitlines()[-2:] == [
        "best        SPEED=0.3: 60.0% (6 of 10), 95% interval 31.3% to 83.2%; the largest SPEED "
        "whose success rate reaches 50.0%",
        "  not significantly better than SPEED=0.5 (4 of 10): of the 2 seeds where only one of "
        "them succeeded, the best did on 2 (McNemar's exact test, p = 0.5), which luck alone "
        "could give; run more seeds to tell them apart"]


@pytest.mark.parametrize("require, code, best", [
    (["--require", "0.5"], 0, "best        SPEED=0.3: 60.0% (6 of 10)"),
    (["--require-lower", "0.3"], 0, "best        SPEED=0.3: 60.0% (6 of 10)"),
    (["--require", "0.35"], 0, "best        SPEED=0.5: 40.0% (4 of 10)"),
    (["--require-lower", "0.75"], 3, "best        none: no combination's 95% interval's lower "
                                     "bound reaches 75.0%; with 10 trials even all succeeding "
                                     "gives a lower bound of 72.2%: at least 12 trials can reach "
                                     "it"),
    # Ten runs cannot show 90% at their lower bound, however they go: it says so.
    (["--require-lower", "0.9"], 3, "best        none: no combination's 95% interval's lower "
                                    "bound reaches 90.0%; with 10 trials even all succeeding "
                                    "gives a lower bound of 72.2%: at least 35 trials can reach "
                                    "it"),
    ([], 0, None),
])
def test_the_command_names_the_best_and_exits_3_when_none_clears(chance, tmp_path, require,
                                                                 code, best):
    out = tmp_path / "sweep.csv"
    per_trial = tmp_path / "trials.csv"
    done = corvel_sim("sweep", PLAIN, chance, "--vary", "SPEED=0.1:0.7:0.2", "--runs", "10",
                      "--jobs", "2", "--csv", out, "--trials-csv", per_trial, *require)
    assert done.returncode == code, done.stderr
    lines = done.stdout.splitlines()
    assert [line.split()[:2] for line in lines if line[:3] in ("0.1", "0.3", "0.5", "0.7")] == [
        ["0.1", "100.0%"], ["0.3", "60.0%"], ["0.5", "40.0%"], ["0.7", "30.0%"]]
    chosen = [line for line in lines if line.startswith("best")]
    assert [line.split(",")[0] for line in chosen] == ([best.split(",")[0]] if best else [])
    if code == 3:
        assert best.split(";")[0].removeprefix("best        none: ") in done.stderr
        assert [line for line in lines if line.startswith("best")] == [best]
    rows = list(csv.DictReader(out.open()))
    assert [(r["SPEED"], r["runs"], r["successes"], r["rate"]) for r in rows] == [
        ("0.1", "10", "10", "1"), ("0.3", "10", "6", "0.6"), ("0.5", "10", "4", "0.4"),
        ("0.7", "10", "3", "0.3")]
    trial_rows = list(csv.DictReader(per_trial.open()))
    assert [(r["SPEED"], r["seed"], r["outcome"]) for r in trial_rows[:11]] == [
        ("0.1", str(seed), "success") for seed in range(10)] + [("0.3", "0", "success")]
    assert len(trial_rows) == 40


# -- mistakes, refused before anything runs -------------------------------------------------------

@pytest.mark.parametrize("options, message", [
    (["--vary", "SPEEDY=1,2"], "--vary SPEEDY: {program} has no constant SPEEDY; its constants "
                               "(upper-case module globals) are MARGIN, SPEED"),
    # The loader's own words, keyed by the combination's value it refused.
    (["--vary", "robot.grip=1,2"], "--vary robot.grip=1: unknown key (known keys here: "
                                   "coulomb_friction_rad_per_s2, …"),
    (["--vary", "robot.grip.x=1,2", "--set", "robot.grip={}"],
     "--vary robot.grip.x and --set robot.grip: robot.grip.x lies inside robot.grip, so one "
     "would undo the other; give robot.grip whole, or its keys one by one"),
    (["--vary", "SPEED=0.2,fast"], "--vary SPEED=0.2,fast: fast is not a Python literal (a "
                                   "number, 'text', True, None, a list ...); quote a string as "
                                   "'text', and give a range as START:STOP:STEP"),
    (["--vary", "SPEED=0.2:0.6:0"], "--vary SPEED=0.2:0.6:0: the step is 0, so the range never "
                                    "reaches 0.6"),
    (["--vary", "SPEED=0.6:0.2:0.1"], "--vary SPEED=0.6:0.2:0.1: a step of 0.1 goes away from "
                                      "0.2: from 0.6 to 0.2 the step must be negative"),
    (["--vary", "SPEED="], "--vary SPEED: no values: give a comma list (SPEED=0.2,0.3) or a "
                           "range START:STOP:STEP (SPEED=0.2:0.6:0.1)"),
    (["--vary", "SPEED=0.2,0.2"], "--vary SPEED: 0.2 is given twice: each combination runs "
                                  "once"),
    (["--vary", "SPEED"], "--vary SPEED: give NAME=VALUES, e.g. --vary SPEED=0.2,0.3,0.4 or "
                          "--vary SPEED=0.2:0.6:0.1"),
    (["--vary", "SPEED=1", "--vary", "SPEED=2"], "--vary SPEED is given twice: give each name "
                                                 "once, with all its values"),
    (["--vary", "SPEED=1,2", "--set", "SPEED=3"], "SPEED is both varied (--vary SPEED) and set "
                                                  "(--set SPEED=3): give it one or the other"),
    (["--vary", "SPEED=0:1e999:1"], "--vary SPEED=0:1e999:1: 1e999 is beyond the largest "
                                    "number a value can have (about 1.8e308)"),
    (["--vary", "SPEED=0:1:1e-320"], "--vary SPEED=0:1:1e-320: about 1.0E+320 values; a sweep "
                                     "runs at most 10,000 combinations"),
    (["--vary", "SPEED=0:1:0.0001"], "--vary SPEED=0:1:0.0001: 10,001 values; a sweep runs at "
                                     "most 10,000 combinations"),
    (["--vary", "SPEED=0:99:1", "--vary", "MARGIN=0:100:1"],
     "--vary gives 10,100 combinations (100 x 101); a sweep runs at most 10,000: vary fewer "
     "values"),
    (["--vary", "SPEED=1,2", "--runs", "0"], "--runs must be at least 1, got 0"),
])
def test_each_mistake_is_refused_before_anything_runs(chance, tmp_path, options, message):
    out = tmp_path / "out.csv"
    done = corvel_sim("sweep", PLAIN, chance, "--runs", "2", *options, "--csv", out,
                      "--html", tmp_path / "out.html")
    assert done.returncode == 1, done.stderr
    expected = f"corvel-sim: {message.format(program=chance, scene=PLAIN)}".splitlines()
    told = done.stderr.splitlines()[:len(expected)]
    # "…" ends a line of which the rest is too long to spell out here.
    assert [line[:len(want) - 1] if want.endswith("…") else line
            for line, want in zip(told, expected)] == [want.removesuffix("…") for want in expected]
    assert done.stdout == ""
    assert not out.exists() and not (tmp_path / "out.html").exists()


@pytest.mark.parametrize("vary, error, message", [
    ({"SPEED": []}, SettingError, "--vary SPEED: no values: give at least one"),
    ({"SPEED": "1:2:-1"}, SettingError, "--vary SPEED=1:2:-1: a step of -1 goes away from 2: "
                                        "from 1 to 2 the step must be positive"),
    ({}, SettingError, "give at least one --vary NAME=VALUES"),
    ({"SPEED": 0.3}, TypeError, "vary['SPEED'] must be a list of values, got float"),
])
def test_the_python_side_refuses_a_vary_alike(chance, vary, error, message):
    with pytest.raises(error) as raised:
        sweep(PLAIN, chance, vary=vary, runs=2, executor=InlineExecutor())
    assert str(raised.value) == message


def test_a_combination_that_the_scene_refuses_is_named(chance):
    with pytest.raises(SceneError) as raised:
        sweep(PLAIN, chance, vary={"robot.friction_coefficient": [0.5, -1]}, runs=2,
              settings={"robot.width_cm": 20}, executor=InlineExecutor())
    assert str(raised.value) == ("--vary robot.friction_coefficient=-1: must be more than 0 "
                                 "(got -1): a robot without grip never moves; leave the key out "
                                 "for unlimited grip")


def test_a_report_asks_for_a_combination_it_ran(chance):
    report = sweep(PLAIN, chance, vary={"SPEED": [1, 2]}, runs=1, executor=InlineExecutor())
    # 1.0 is not the value 1 that was set, though Python finds them equal.
    for wanted in ({"SPEED": 1.0}, {"SPEED": 3}, (1, 2)):
        with pytest.raises(KeyError):
            report.trials(wanted)
    assert report.trials(report.rows[1]) is report.reports[1]


# -- interrupted ----------------------------------------------------------------------------------

@pytest.mark.alone
@pytest.mark.parametrize("signum, twice, code, told", [
    (signal.SIGINT, False, 130, "interrupted (Ctrl-C)"),
    (signal.SIGINT, True, 130, "interrupted (Ctrl-C)"),  # the second hurries, loses nothing
    (signal.SIGTERM, False, 143, "terminated (SIGTERM)"),
], ids=["ctrl-c", "ctrl-c-twice", "sigterm"])
def test_a_signal_ends_the_sweep_with_what_finished_written_and_marked_partial(
        tmp_path, signum, twice, code, told):
    program = write(tmp_path, "stubborn.py", """
        import random
        import signal
        import time

        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        SPEED = 1

        def main(drive):
            if random.random() < 0.2:
                time.sleep(100000)  # days of simulated time
            time.sleep(30 * SPEED)
        """)
    if SIM is None:
        pytest.skip("CORVEL_SIM is not set")
    process = subprocess.Popen(
        [SIM, "sweep", str(PLAIN), str(program), "--vary", "SPEED=1,2", "--runs", "300",
         "--jobs", "2", "--duration", "200000", "--csv", str(tmp_path / "s.csv"),
         "--trials-csv", str(tmp_path / "t.csv"), "--require", "0.01"],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True,
        env=module_env())
    time.sleep(4)
    for _ in range(2 if twice else 1):
        if signum == signal.SIGINT:
            os.killpg(process.pid, signum)
        else:
            os.kill(process.pid, signum)
        time.sleep(0.05)
    out, err = process.communicate(timeout=60)
    assert process.returncode == code, err
    partial = next(line for line in out.splitlines() if line.startswith("partial"))
    done = int(partial.split()[1])
    assert 0 < done < 600 and partial == f"partial     {done} of 600 trials finished: {told}"
    # A best chosen from part of the trials says so.
    best = next(line for line in out.splitlines() if line.startswith("best"))
    assert best.endswith("; from a partial sweep: run it to the end before trusting it"), best
    assert len((tmp_path / "t.csv").read_text().splitlines()) == done + 1
    rows = list(csv.DictReader((tmp_path / "s.csv").open()))
    assert [r["SPEED"] for r in rows] == ["1", "2"]
    # Seed by seed across the combinations: each has some of what finished.
    assert sum(int(r["runs"]) for r in rows) == done and all(int(r["runs"]) for r in rows)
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


# -- the page -------------------------------------------------------------------------------------

@pytest.fixture(scope="module")
def browser():
    with chromium() as opened:
        yield opened


@pytest.fixture(scope="module")
def hostile(tmp_path_factory) -> Path:
    """The chance program in a folder whose name is markup and script."""
    folder = tmp_path_factory.mktemp("page") / "<script>window.injected=1<" / "script>"
    folder.mkdir(parents=True)
    return write(folder, "chance.py", CHANCE)


def picked(browser):
    return browser.evaluate("""(() => ({
        title: document.getElementById("picked-title").textContent,
        seeds: [...document.querySelectorAll("#failing-seeds li")].map((li) => [
            li.querySelector("div") ? li.querySelector("div").textContent : li.textContent,
            li.querySelector("code") ? li.querySelector("code").textContent : null]),
        injected: window.injected === undefined ? null : window.injected,
        scripts: document.scripts.length,
    }))()""")


@pytest.mark.parametrize("vary, part", [
    ({"SPEED": [0.1, 0.3, 0.5, 0.7]}, "circle.point"),
    ({"SPEED": [0.3, 0.5], "MARGIN": [0.0, 0.2]}, "rect.cell"),
], ids=["line", "heat map"])
def test_the_page_draws_each_combination_and_a_click_shows_its_failing_seeds(
        hostile, browser, tmp_path, vary, part):
    report = sweep(PLAIN, hostile, vary=vary, runs=10, settings={"robot.friction_coefficient": 0.7},
                   executor=InlineExecutor())
    page = tmp_path / "sweep.html"
    report.save_html(page)
    browser.load(page.as_uri())
    assert browser.evaluate(f"document.querySelectorAll('{part}').length") == len(report.rows)
    for index in range(len(report.rows)):
        browser.evaluate(f"""document.querySelector('{part}[data-index="{index}"]')
                             .dispatchEvent(new MouseEvent("click", {{bubbles: true}}))""")
        found = picked(browser)
        trials_of = report.reports[index]
        row = report.rows[index]
        assert found["title"].startswith(f"{row.label()}: {row.rate:.1%}")
        assert found["seeds"] == ([[f"seed {t.seed}: {t.reason}", trials_of.replay_command(t.seed)]
                                   for t in trials_of.failures]
                                  or [["No trial of this combination failed.", None]])
        # The replay carries the combination's values and the sweep's own settings.
        for _, command in found["seeds"][:1]:
            if command is not None:
                assert "--set robot.friction_coefficient=0.7" in command
                for name, value in row.values.items():
                    assert f"--set {name}={value!r}" in command
        assert (found["injected"], found["scripts"]) == (None, 1)
    # The table is the summary's: with the tyres' grip set, the slides before the verdict too.
    assert browser.evaluate("""[...document.querySelectorAll("#rows tr")].map((tr) =>
        [...tr.children].map((cell) => cell.textContent))""") == report.table()[:1] + [
        [*line[:len(report.names)], line[len(report.names)].split(" ")[0],
         *line[len(report.names) + 1:]] for line in report.table()[1:]]
    assert report.table()[0][-1] == "slid before verdict"
    assert "<script>window.injected=1</script>" in browser.evaluate("document.title")
    assert browser.errors() == []
    assert all(url.startswith(("file:", "data:")) for url in browser.requests())


def _luminance(colour: str) -> float:
    """The relative luminance of "rgb(r, g, b)" (WCAG): what is left of a colour in grey, or to
    an eye that does not tell red from green."""
    channels = [int(c) / 255 for c in re.findall(r"\d+", colour)]
    linear = [c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4 for c in channels]
    return 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2]


def test_the_heat_maps_colour_grows_lighter_with_the_rate_alone(chance, browser, tmp_path):
    report = sweep(PLAIN, chance, vary={"SPEED": [0.1, 0.3, 0.5, 0.7], "MARGIN": [0.0, 0.1]},
                   runs=10, executor=InlineExecutor())
    page = tmp_path / "sweep.html"
    report.save_html(page)
    browser.load(page.as_uri())
    fills = browser.evaluate("""[...document.querySelectorAll("rect.cell")].map((cell) =>
        [Number(cell.dataset.index), cell.getAttribute("fill")])""")
    rated = sorted((report.rows[index].rate, fill) for index, fill in fills)
    assert len({rate for rate, _ in rated}) >= 5
    for (rate, fill), (next_rate, next_fill) in zip(rated, rated[1:]):
        assert (_luminance(fill) < _luminance(next_fill)) if rate < next_rate else \
            fill == next_fill, (rate, fill, next_rate, next_fill)
    # Viridis at its samples: 30% to 100% of these trials.
    assert {rate: fill for rate, fill in rated} == {
        0.3: "rgb(53, 95, 141)", 0.4: "rgb(42, 120, 142)", 0.5: "rgb(33, 145, 140)",
        0.6: "rgb(34, 168, 132)", 0.9: "rgb(189, 223, 38)", 1.0: "rgb(253, 231, 37)"}
    # The scale is on the page, from 0% to 100%.
    assert browser.evaluate("""[...document.querySelectorAll("#chart text")].map(
        (t) => t.textContent).filter((t) => /^\\d+%$/.test(t))""") == ["0%", "50%", "100%"]
    assert browser.errors() == []


@pytest.mark.parametrize("width, height, beside", [(1280, 720, True), (700, 1400, False)])
def test_the_table_sits_beside_the_chart_or_right_below_it(chance, browser, tmp_path, width,
                                                         height, beside):
    report = sweep(PLAIN, chance, vary={"SPEED": [0.1, 0.3, 0.5, 0.7], "MARGIN": [0.0, 0.1]},
                   runs=4, executor=InlineExecutor())
    page = tmp_path / "sweep.html"
    report.save_html(page)
    browser.load(page.as_uri(), width=width, height=height)
    found = browser.evaluate("""(() => {
        const box = (id) => document.getElementById(id).getBoundingClientRect();
        const [chart, rows, prompt] = [box("chart"), box("rows"), box("picked-title")];
        return {chart: [chart.left, chart.top, chart.right, chart.bottom],
                rows: [rows.left, rows.top], prompt: prompt.top - rows.bottom,
                promptSize: parseFloat(getComputedStyle(document.getElementById(
                    "picked-title")).fontSize),
                cellSize: parseFloat(getComputedStyle(document.querySelector(
                    "#rows td")).fontSize)};
    })()""")
    (left, top, right, bottom), (rows_left, rows_top) = found["chart"], found["rows"]
    if beside:
        assert rows_left > right and abs(rows_top - top) < 20, found
    else:
        assert 0 <= rows_top - bottom <= 30, found
    # The prompt under the table follows it, in the table's own size of text.
    assert 0 <= found["prompt"] <= 30, found
    assert found["promptSize"] <= found["cellSize"], found


def test_the_notebook_shows_the_table_escaped(hostile):
    report = sweep(PLAIN, hostile, vary={"SPEED": [0.3]}, runs=2, executor=InlineExecutor())
    shown = report._repr_html_()
    assert "<script>window" not in shown and "&lt;script&gt;window.injected=1" in shown
    assert isinstance(report, SweepReport)
