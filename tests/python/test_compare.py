"""Paired comparisons: two programs (or one with two sets of settings) on the same seeds,
McNemar's exact test on the seeds where only one succeeded, the command, its CSV and replay
commands, and the mistakes refused before anything runs."""

from __future__ import annotations

import csv
import os
import shlex
import signal
import subprocess
import textwrap
from fractions import Fraction
from pathlib import Path

import pytest

from conftest import ROOT, module_env
from corvel_sim import ComparisonReport, InlineExecutor, compare, trials
from corvel_sim.experiments.compare_report import mcnemar_p_value
from corvel_sim.run.errors import ProgramError
from corvel_sim.run.settings import SettingError
from corvel_sim.experiments.trial_run import Trial
from corvel_sim.experiments.trials_report import TrialsReport

SCENES = ROOT / "examples" / "scenes"
PROGRAMS = ROOT / "examples" / "programs"
WALL = SCENES / "wall-approach-realistic.json"
WALL_PROGRAM = PROGRAMS / "wall_approach.py"
SIM = os.environ.get("CORVEL_SIM")

# The wall approach stops when its front reading reaches STOP: at 560 it stops about 12 cm
# short, inside the goal's zone; at 420 (about 20 cm) it stops short of the zone on most
# seeds, and on a few the sensor's noise and the hand-placed start carry it in.
EARLY = {"STOP": 420}


def corvel_sim(*args: object, cwd: Path | None = None) -> subprocess.CompletedProcess[str]:
    if SIM is None:
        pytest.skip("CORVEL_SIM is not set")
    env = module_env()
    env.pop("COLUMNS", None)
    return subprocess.run([SIM, *map(str, args)], capture_output=True, text=True, cwd=cwd,
                          env=env, timeout=300)


def essentials(report: TrialsReport) -> list[tuple[object, ...]]:
    return [(t.seed, t.outcome, t.ended, t.time, t.goal, t.goal_time, t.end_pose,
             t.wall_contacts, t.reason, t.path) for t in report.trials]


# -- McNemar's exact test -------------------------------------------------------------------------

@pytest.mark.parametrize("only_a, only_b, p", [
    (0, 0, Fraction(1)),                       # nothing discordant
    (0, 5, Fraction(2, 2**5)),                 # 0.0625
    (5, 0, Fraction(2, 2**5)),
    (1, 9, Fraction(2 * (1 + 10), 2**10)),     # 0.021484375
    (3, 3, Fraction(1)),                       # twice the tail is over 1
    (0, 1, Fraction(1)),
    (10, 20, Fraction(26504551, 2**28)),       # 0.0987...
    (20, 10, Fraction(26504551, 2**28)),
])
def test_mcnemars_p_value_is_the_exact_two_sided_binomial_test(only_a, only_b, p):
    assert mcnemar_p_value(only_a, only_b) == pytest.approx(float(p), abs=1e-12)


# -- the report, from trials made by hand ---------------------------------------------------------

def _side(name: str, successes: set[int], seeds: range, lost: set[int] = frozenset(),
          **settings: object) -> TrialsReport:
    report = TrialsReport("scene.json", name, "main", 30.0, requested=len(seeds),
                          settings=dict(settings))
    for seed in seeds:
        if seed in lost:
            report.add(Trial(seed, "lost", "lost", reason="lost: its worker process died"))
        elif seed in successes:
            report.add(Trial(seed, "success", "returned", time=4.0 + seed / 100))
        else:
            report.add(Trial(seed, "failure", "returned", time=5.0,
                             reason="goal missed: ended outside stop"))
    return report


def _comparison(a_wins: set[int], b_wins: set[int], both: set[int], runs: int,
                a_lost: set[int] = frozenset(), b_lost: set[int] = frozenset()
                ) -> ComparisonReport:
    seeds = range(runs)
    return ComparisonReport(_side("a.py", a_wins | both, seeds, a_lost),
                            _side("b.py", b_wins | both, seeds, b_lost), {}, {}, {})


def test_the_seeds_are_sorted_by_who_succeeded_and_lost_ones_are_not_compared():
    report = _comparison(a_wins={1, 7}, b_wins={2, 3, 9}, both={0, 4}, runs=10, a_lost={9, 5})
    assert (report.both, report.only_a, report.only_b, report.neither) == \
        ([0, 4], [1, 7], [2, 3], [6, 8])
    assert report.not_compared == [5, 9]
    assert report.p_value == 1.0  # 2 against 2
    summary = report.summary()
    assert ("seeds       both succeeded 2, only A 2, only B 2, neither 2 (8 seeds run by "
            "both; 2 not compared: a trial lost or unfinished)\n") in summary
    assert "success A   50.0% (4 of 8; 2 lost and not judged)" in summary
    assert "lost        A's seed 5: its worker process died\n" in summary


@pytest.mark.parametrize("a_lost, b_lost, kinds, verdict", [
    # B lost on a seed only A succeeded on, one only B did and one both did: none is a pair.
    ({5}, {1, 3, 4}, ([0], [7], [2], [6, 8, 9], [1, 3, 4, 5]),
     "A and B each succeeded alone on 1 seed: no difference shows (p = 1)"),
    # Every discordant seed lost on one side: the rest agree, on the seeds run by both.
    ({2, 3}, {1, 7}, ([0, 4], [], [], [5, 6, 8, 9], [1, 2, 3, 7]),
     "A and B succeeded on exactly the same seeds of the 6 seeds run by both: these seeds do "
     "not tell them apart"),
    (set(), set(range(10)), ([], [], [], [], list(range(10))),
     "nothing to compare: every trial of B was lost, so no seed was run by both"),
    (set(range(10)), set(range(10)), ([], [], [], [], list(range(10))),
     "nothing to compare: every trial of A and of B was lost, so no seed was run by both"),
    (set(range(5)), set(range(5, 10)), ([], [], [], [], list(range(10))),
     "nothing to compare: the seeds A ran to a verdict are not the seeds B did, so no seed was "
     "run by both"),
])
def test_a_seed_lost_on_either_side_is_no_pair(a_lost, b_lost, kinds, verdict):
    report = _comparison(a_wins={1, 7}, b_wins={2, 3}, both={0, 4}, runs=10, a_lost=a_lost,
                         b_lost=b_lost)
    assert (report.both, report.only_a, report.only_b, report.neither,
            report.not_compared) == kinds
    assert f"verdict     {verdict}\n" in report.summary()
    assert [row.split(",")[-1] for row in report.csv().splitlines()[1:]] == [
        {0: "both", 1: "only A", 2: "only B", 3: "neither", 4: "not compared"}[kind]
        for seed in range(10) for kind, seeds in enumerate(kinds) if seed in seeds]


@pytest.mark.parametrize("a_wins, b_wins, verdict", [
    (set(), set(), "A and B succeeded on exactly the same seeds: these seeds do not tell "
                   "them apart"),
    ({1, 2, 3}, {4, 5, 6}, "A and B each succeeded alone on 3 seeds: no difference shows "
                           "(p = 1)"),
    # 2 against 10: p = 2 * (1 + 12 + 66) / 4096 = 0.0386
    (set(range(2)), set(range(10, 20)), "B succeeds more often than A on the same seeds, and "
                                        "a difference this large would arise by luck alone in "
                                        "3.9% of comparisons"),
    (set(range(30)), set(), "A succeeds more often than B on the same seeds, and a difference "
                            "this large would arise by luck alone in less than 0.1% of "
                            "comparisons"),
    (set(), {3}, "B succeeded alone on 1 seed and A on 0, but the difference is within what "
                 "luck alone gives (p = 1): run more seeds to tell"),
    # 3 against 6: p = 0.508
    (set(range(6)), set(range(10, 13)), "A succeeded alone on 6 seeds and B on 3, but the "
                                         "difference is within what luck alone gives "
                                         "(p = 0.51): run more seeds to tell"),
])
def test_the_verdict_says_in_one_sentence_what_the_discordant_seeds_mean(a_wins, b_wins,
                                                                         verdict):
    report = _comparison(a_wins, b_wins, both={40, 41}, runs=45)
    assert f"verdict     {verdict}\n" in report.summary()
    assert verdict in report._repr_html_()


def test_the_first_ten_discordant_seeds_are_listed_with_replays_of_a_few():
    report = _comparison(a_wins=set(range(0, 26, 2)), b_wins={1}, both=set(), runs=30)
    summary = report.summary()
    assert ("only A      13 seeds: 0, 2, 4, 6, 8, 10, 12, 14, 16, 18 and 3 more\n"
            "  seed 0: B goal missed: ended outside stop\n"
            "    A: corvel-sim run scene.json a.py --seed 0 --html seed-0-a.html\n"
            "    B: corvel-sim run scene.json b.py --seed 0 --html seed-0-b.html\n") in summary
    assert summary.count("    A: corvel-sim run") == 3 + 1  # three only-A seeds, one only-B
    assert "only B      1 seed: 1\n  seed 1: A goal missed" in summary


def test_the_csv_has_one_row_per_seed_with_both_outcomes_and_the_kind():
    report = _comparison(a_wins={1}, b_wins={2}, both={0}, runs=4, a_lost={3})
    rows = list(csv.reader(report.csv().splitlines()))
    assert rows == [
        ["seed", "a_outcome", "b_outcome", "a_time_s", "b_time_s", "kind"],
        ["0", "success", "success", "4", "4", "both"],
        ["1", "success", "failure", "4.01", "5", "only A"],
        ["2", "failure", "success", "5", "4.02", "only B"],
        ["3", "lost", "failure", "0", "5", "not compared"],
    ]


# -- comparisons that run -------------------------------------------------------------------------

@pytest.fixture(scope="module")
def early_vs_default() -> ComparisonReport:
    """The wall approach stopping early (A) against as it is (B), on 40 seeds."""
    return compare(WALL, WALL_PROGRAM, runs=40, a_settings=EARLY, jobs=2)


def test_a_clearly_better_program_is_named_with_its_seeds_and_a_small_p(early_vs_default):
    report = early_vs_default
    assert len(report.only_b) > len(report.only_a)
    assert report.p_value < 0.01
    assert report.only_b == [t.seed for t in report.b.successes
                             if not next(a for a in report.a.trials if a.seed == t.seed)
                             .succeeded]
    assert "verdict     B succeeds more often than A on the same seeds" in report.summary()
    assert report.a.settings == EARLY and report.b.settings == {}


def test_each_side_equals_separate_trials_with_the_same_seeds_and_settings(tmp_path):
    shared = {"imperfections.wheels.slip": 0.05}
    report = compare(WALL, WALL_PROGRAM, runs=6, first_seed=20, settings=shared,
                     a_settings=EARLY, b_settings={"CRUISE": 0.25}, executor=InlineExecutor())
    alone_a = trials(WALL, WALL_PROGRAM, runs=6, first_seed=20, executor=InlineExecutor(),
                     settings={**shared, **EARLY})
    alone_b = trials(WALL, WALL_PROGRAM, runs=6, first_seed=20, executor=InlineExecutor(),
                     settings={**shared, "CRUISE": 0.25})
    assert essentials(report.a) == essentials(alone_a)
    assert essentials(report.b) == essentials(alone_b)
    assert essentials(report.a) != essentials(report.b)
    assert report.b.settings == {"imperfections.wheels.slip": 0.05, "CRUISE": 0.25}


def test_a_comparison_is_the_same_in_this_process_and_on_two_workers(early_vs_default):
    inline = compare(WALL, WALL_PROGRAM, runs=40, a_settings=EARLY, executor=InlineExecutor())
    assert essentials(inline.a) == essentials(early_vs_default.a)
    assert essentials(inline.b) == essentials(early_vs_default.b)
    assert inline.csv() == early_vs_default.csv()


# -- the command ----------------------------------------------------------------------------------

def test_an_only_a_seeds_replays_show_a_succeed_and_b_fail(tmp_path):
    # A is the approach as it is, B stops early: the only-A seeds are B's misses.
    result = corvel_sim("compare", WALL, WALL_PROGRAM, "--runs", 12, "--jobs", 2,
                        "--set-b", "STOP=420", "--csv", "pairs.csv", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert f"B           {WALL_PROGRAM} with STOP=420" in lines
    rows = list(csv.DictReader((tmp_path / "pairs.csv").read_text().splitlines()))
    assert len(rows) == 12
    only_a = [row["seed"] for row in rows if row["kind"] == "only A"]
    assert only_a and all(row["a_outcome"] == "success" and row["b_outcome"] == "failure"
                          for row in rows if row["kind"] == "only A")
    seed = only_a[0]
    at = lines.index(next(line for line in lines if line.startswith(f"  seed {seed}: B ")))
    replay_a, replay_b = (shlex.split(lines[at + 1].split(": ", 1)[1]),
                          shlex.split(lines[at + 2].split(": ", 1)[1]))
    assert "STOP=420" in replay_b and "--set" not in replay_a
    ran_a = corvel_sim(*replay_a[1:], cwd=tmp_path)
    ran_b = corvel_sim(*replay_b[1:], cwd=tmp_path)
    assert ran_a.returncode == 0 and "goal        met" in ran_a.stdout, ran_a.stdout
    assert ran_b.returncode == 3 and "goal        missed" in ran_b.stdout, ran_b.stdout


BROKEN = "def main(drive):\n    return (\n"


@pytest.mark.parametrize("args, message", [
    (["--runs", 0, "--set-b", "STOP=420"], "--runs must be at least 1, got 0"),
    ([], "nothing to compare: A and B are one program (no program B given) with the same "
         "settings; give another program as B, or set something different for each side "
         "(--set-a, --set-b)"),
    ([WALL_PROGRAM, "--set", "STOP=420"], "nothing to compare: A and B are the same program "
                                          "with the same settings"),
    (["broken.py"], "program B: broken.py, line 2: '(' was never closed"),
    (["missing.py"], "program B: missing.py: does not exist"),
    (["--set-b", "STP=420"], f"program B: --set-b STP: {WALL_PROGRAM} has no constant STP; "
                             "its constants"),
    (["--set", "STP=420", "--set-b", "CRUISE=0.2"],
     f"program A: --set STP: {WALL_PROGRAM} has no constant STP"),
    (["--set-a", "STOP"], "--set-a STOP: give NAME=VALUE, e.g. --set-a SPEED=0.3"),
    (["--set", "STOP=420", "--set-a", "STOP=300"],
     "--set-a STOP: STOP is given by --set already, for both sides: give it once"),
    (["--set-b", "STOP=420", "--check", "nowhere.py:f"],
     "--check nowhere.py:f: nowhere.py does not exist"),
])
def test_bad_inputs_are_refused_before_anything_runs(tmp_path, args, message):
    (tmp_path / "broken.py").write_text(BROKEN, encoding="utf-8")
    runs = [] if "--runs" in args else ["--runs", 2]
    result = corvel_sim("compare", WALL, WALL_PROGRAM, *args, *runs, "--jobs", 1,
                        "--csv", "out.csv", cwd=tmp_path)
    assert result.returncode == 1, result.stderr
    assert f"corvel-sim: {message}" in result.stderr
    assert result.stdout == ""
    assert sorted(p.name for p in tmp_path.iterdir()) == ["broken.py"]


def test_the_python_side_names_the_side_whose_program_does_not_load(tmp_path):
    broken = tmp_path / "broken.py"
    broken.write_text(BROKEN, encoding="utf-8")
    with pytest.raises(ProgramError, match=r"^program A: .*broken.py, line 2: '\(' was never"):
        compare(WALL, broken, WALL_PROGRAM, runs=2, executor=InlineExecutor())
    with pytest.raises(SettingError, match=r"^STOP is set for both sides and for B alone"):
        compare(WALL, WALL_PROGRAM, runs=2, settings={"STOP": 1}, b_settings={"STOP": 2})
    with pytest.raises(ValueError, match=r"^nothing to compare"):
        compare(WALL, WALL_PROGRAM, Path(os.path.relpath(WALL_PROGRAM)), runs=2)


# A program that sends its command SIGTERM (as a CI job's timeout does) in its third run.
TERMINATING = """
    import os
    import signal
    import time
    from pathlib import Path

    COUNT = Path(__file__).with_name("runs")


    def main(drive):
        runs = len(COUNT.read_text()) if COUNT.exists() else 0
        COUNT.write_text("x" * (runs + 1))
        if runs == 2:
            os.kill(os.getppid(), signal.SIGTERM)
            time.sleep(5)
    """


def test_sigterm_keeps_and_prints_what_finished_marked_partial(tmp_path):
    program = tmp_path / "terminating.py"
    program.write_text(textwrap.dedent(TERMINATING), encoding="utf-8")
    result = corvel_sim("compare", WALL, WALL_PROGRAM, program, "--runs", 50, "--jobs", 1,
                        "--csv", "pairs.csv", cwd=tmp_path)
    assert result.returncode == 128 + signal.SIGTERM, result.stderr
    partial = next(line for line in result.stdout.splitlines() if line.startswith("partial"))
    done = int(partial.split()[1])
    assert 0 < done < 100
    assert partial == f"partial     {done} of 100 trials finished: terminated (SIGTERM)"
    rows = list(csv.DictReader((tmp_path / "pairs.csv").read_text().splitlines()))
    # One worker runs the trials in order, seed by seed: what finished is a run of whole pairs
    # and, at most, one side of the next seed.
    assert len(rows) == (done + 1) // 2
    assert [row["kind"] == "not compared" for row in rows] == [False] * (done // 2) + [True] * (done % 2)
    assert "verdict     " in result.stdout
