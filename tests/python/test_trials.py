"""Trials: a program over many seeds of an imperfect scene, on this process, worker processes
and a Dask cluster; its report, the command, the pytest fixture, and the bad inputs."""

from __future__ import annotations

import csv
import dataclasses
import json
import math
import os
import re
import signal
import subprocess
import sys
import textwrap
import time
from pathlib import Path

import pytest

from conftest import ROOT, module_env
from pages import chromium
from corvel_sim import InlineExecutor, ProgramError, Simulation, trials
from corvel_sim.run.outputs import OutputError
from corvel_sim.experiments.seeded_trials import percentile, wilson_interval
from corvel_sim.experiments.trials_report import runs_for_lower_bound

SCENES = ROOT / "examples" / "scenes"
PROGRAMS = ROOT / "examples" / "programs"
WALL = SCENES / "wall-approach-realistic.json"
WALL_PROGRAM = PROGRAMS / "wall_approach.py"
SIM = os.environ.get("CORVEL_SIM")


def essentials(report):
    """What a trial's result is: it must not depend on where it ran."""
    return [(t.seed, t.outcome, t.ended, t.time, t.goal, t.goal_time, t.end_pose,
             t.wall_contacts, t.reason, t.path) for t in report.trials]


@pytest.mark.parametrize("successes, n, low, high", [
    (0, 10, 0.0, 0.2775), (10, 10, 0.7225, 1.0), (5, 10, 0.2366, 0.7634),
    (95, 100, 0.8882, 0.9785), (0, 0, 0.0, 1.0),
])
def test_the_interval_is_wilsons(successes, n, low, high):
    interval = wilson_interval(successes, n)
    assert (interval.low, interval.high) == (pytest.approx(low, abs=1e-4),
                                             pytest.approx(high, abs=1e-4))


@pytest.mark.parametrize("rate, needed", [(0.5, 4), (0.75, 12), (0.9, 35), (0.95, 73),
                                          (0.99, 381), (1.0, None)])
def test_the_fewest_runs_whose_lower_bound_can_reach_a_rate(rate, needed):
    assert runs_for_lower_bound(rate) == needed
    if needed is not None:
        # The fewest: all of `needed` succeeding reaches the rate, all of one fewer does not.
        assert wilson_interval(needed, needed).low >= rate > wilson_interval(needed - 1,
                                                                             needed - 1).low


@pytest.mark.parametrize("values, q, expected", [
    ([3.0], 90, 3.0), ([1.0, 2.0, 3.0, 4.0], 50, 2.5), ([1.0, 2.0, 3.0, 4.0], 90, 3.7),
    ([5.0, 1.0, 3.0], 0, 1.0),
])
def test_percentiles_interpolate_between_sorted_values(values, q, expected):
    assert percentile(values, q) == pytest.approx(expected)


@pytest.fixture(scope="module")
def inline():
    return trials(WALL, WALL_PROGRAM, runs=12, executor=InlineExecutor())


def test_a_trial_is_the_same_in_process_and_in_worker_processes(inline):
    pooled = trials(WALL, WALL_PROGRAM, runs=12, jobs=2)
    assert essentials(pooled) == essentials(inline)
    # Not all alike: the seeds put the robot down in different places, and some miss the goal.
    assert len({t.end_pose for t in inline.trials}) == 12
    assert {t.outcome for t in inline.trials} == {"success", "failure"}


def test_each_trial_starts_the_program_afresh(tmp_path):
    # A program that remembers its runs in a global would make a trial depend on the trials
    # its worker ran before it.
    program = _write(tmp_path, "counting.py", """
        import time
        runs = []

        def main(drive):
            runs.append(1)
            time.sleep(0.1 * len(runs))
            return len(runs)
        """)
    inline = trials(WALL, program, runs=6, executor=InlineExecutor())
    pooled = trials(WALL, program, runs=6, jobs=2)
    assert essentials(inline) == essentials(pooled)
    assert all(0.1 <= t.time < 0.15 for t in inline.trials)  # 0.1 s and a late wake-up


def test_a_trial_is_the_same_on_a_dask_cluster(inline):
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=2, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        on_dask = trials(WALL, WALL_PROGRAM, runs=12, executor=client.get_executor())
    assert essentials(on_dask) == essentials(inline)


def test_a_trial_replays_as_the_run_of_its_seed(inline):
    trial = inline.failures[0]
    with Simulation.load(WALL, seed=trial.seed) as sim:
        from corvel_sim import load_program
        sim.run(load_program(WALL_PROGRAM), seconds=30)
        assert sim.pose == trial.end_pose
        assert sim.goal is not None and sim.goal.status == trial.goal
    assert inline.replay_command(trial.seed) == (
        f"corvel-sim run {WALL} {WALL_PROGRAM} --seed {trial.seed} "
        f"--html seed-{trial.seed}.html")


def test_the_report_counts_and_describes_the_trials(inline):
    successes = [t for t in inline.trials if t.outcome == "success"]
    assert inline.success_rate == len(successes) / 12
    assert inline.outcomes["success"] + inline.outcomes["failure"] == 12
    assert all(t.reason == "goal missed: ended outside stop" for t in inline.failures)
    summary = inline.summary().splitlines()
    assert summary[-1].startswith(f"success     {inline.success_rate:.1%} ({len(successes)} "
                                  "of 12), 95% interval ")
    assert "ended       12 returned" in summary
    assert any(line.startswith("to goal     median ") for line in summary)
    for trial in inline.failures:
        assert f"    {inline.replay_command(trial.seed)}" in summary
    rows = list(csv.DictReader(inline.csv().splitlines()))
    assert [int(row["seed"]) for row in rows] == list(range(12))
    assert {row["outcome"] for row in rows} == {"success", "failure"}


def test_many_failures_are_listed_by_kind_after_the_first_few():
    from corvel_sim.experiments.seeded_trials import Trial, TrialsReport

    # Reasons of one kind differ in their numbers: an exception's message, how far a goal
    # was missed. Each kind is one line of seeds.
    report = TrialsReport("s.json", "p.py", "main", 30.0, requested=40)
    for seed in range(40):
        if seed % 2:
            reason = f"goal missed: ended {seed}.5 cm outside stop"
        else:
            reason = f"ValueError: woke at {1000 + seed} (p.py, line 3)"
        report.add(Trial(seed, "failure" if seed % 2 else "error", "time", reason=reason))
    lines = report.summary().splitlines()
    failing = lines[lines.index("failing     40 seeds:") + 1:lines.index("  and 30 more:") + 4]
    assert failing[:2] == ["  seed 0: ValueError: woke at 1000 (p.py, line 3)",
                           "    corvel-sim run s.json p.py --seed 0 --html seed-0.html"]
    evens, odds = range(10, 40, 2), range(11, 40, 2)
    assert failing[20:] == ["  and 30 more:",
                            f"  ValueError at p.py, line 3: seeds {', '.join(map(str, evens))}",
                            "  goal missed: ended … cm outside stop: seeds "
                            f"{', '.join(map(str, odds))}",
                            "  replay seed K with: corvel-sim run s.json p.py --seed K --html "
                            "seed-K.html"]
    assert lines[-1] == "success     0.0% (0 of 40), 95% interval 0.0% to 8.8%"


@pytest.mark.parametrize("outcomes, partial, rate, message", [
    ("s" * 19 + "f", False, 0.95, None),    # exactly the rate asked for
    ("s" * 19 + "f", False, 0.96, "success rate 95.0% (19 of 20, 95% interval 76.4% to 99.1%) "
                                  "is below the required 96.0%\n"
                                  "failing seeds:\n"
                                  "  seed 19: failure here\n"
                                  "replay one: corvel-sim run s.json p.py --seed 19 --html "
                                  "seed-19.html"),
    ("s" * 19 + "l", False, 0.95, "success rate 100.0% (19 of 19, 95% interval 83.2% to "
                                  "100.0%) meets the required 95.0%\n"
                                  "but 1 trial was lost\n"
                                  "failing seeds:\n"
                                  "  seed 19: lost here\n"),
    ("s" * 20, True, 0.95, "success rate 100.0% (20 of 20, 95% interval 83.9% to 100.0%) meets "
                           "the required 95.0%\n"
                           "but the trials were interrupted with 20 of 21 done"),
])
def test_require_passes_at_the_rate_and_never_with_trials_lost_or_missing(outcomes, partial,
                                                                           rate, message):
    from corvel_sim.experiments.seeded_trials import Trial, TrialsReport

    report = TrialsReport("s.json", "p.py", "main", 30.0, requested=len(outcomes) + partial,
                          partial=partial)
    names = {"s": "success", "f": "failure", "l": "lost"}
    for seed, outcome in enumerate(outcomes):
        report.add(Trial(seed, names[outcome], "lost" if outcome == "l" else "time",
                         reason="" if outcome == "s" else f"{names[outcome]} here"))
    if message is None:
        assert report.require(rate) is report
    else:
        with pytest.raises(AssertionError) as raised:
            report.require(rate)
        assert str(raised.value).startswith(message)


def test_what_trials_print_and_the_ports_they_read_unsimulated_are_kept_with_each(tmp_path):
    program = _write(tmp_path, "chatty.py", """
        import time
        import tovana.hal, irranger

        def main(drive):
            for i in range(3):
                print("round", i, irranger.ETSensor(4).raw() > 0)
                time.sleep(0.1)
        """)
    report = trials(WALL, program, runs=3, jobs=2)
    assert [t.output for t in report.trials] == ["round 0 True\nround 1 True\nround 2 True\n"] * 3
    assert all(t.stored_read_ports == (4,) for t in report.trials)
    assert ("warning     port 4 has no simulated sensor: it read stored values (in 3 of 3 "
            "trials)") in report.summary().splitlines()
    assert "output=" not in repr(report.trials[0]) and "path=" not in repr(report.trials[0])


def test_a_trial_keeps_the_whole_last_lines_of_a_long_output(tmp_path):
    # By each seed's first number (0.844, 0.134, 0.956, 0.238): seed 0 prints a little, seed 1
    # thousands of 7-character lines (the last 4000 characters begin inside one), seed 2 one
    # line of 10,000 characters, seed 3 lines of 8 (the last 4000 begin with one).
    program = _write(tmp_path, "verbose.py", """
        import random
        import time

        def main(drive):
            first = random.random()
            if first > 0.9:
                print("x" * 9990 + "0123456789", end="")
            elif first > 0.5:
                print("short")
            else:
                for i in range(2000):
                    print(f"l {i:04d}" if first < 0.2 else f"ln {i:04d}")
            time.sleep(0.1)
        """)
    report = trials(SCENES / "wall-approach.json", program, runs=4, jobs=1)
    assert [t.output for t in report.trials] == [
        "short\n",
        # 4000 characters hold 571 whole lines of 7, and a part of one more, left out.
        "".join(f"l {i:04d}\n" for i in range(2000 - 571, 2000)),
        "…" + ("x" * 9990 + "0123456789")[-3999:],
        "".join(f"ln {i:04d}\n" for i in range(2000 - 500, 2000)),
    ]


def _write(folder: Path, name: str, text: str) -> Path:
    path = folder / name
    path.write_text(textwrap.dedent(text))
    return path


# Programs that fail on some seeds only: each seed's late-waking sleep decides.
PARITY = """
    import time

    def main(drive):
        time.sleep(0.02)
        late = round(time.monotonic() * 1e7)
        if late % 2:
            {action}
        time.sleep(0.5)
    """


@pytest.mark.parametrize("action, outcome, reason", [
    ("raise ValueError(f'woke at {late}')", "error",
     r"^ValueError: woke at \d+ \(odd\.py, line 8\)$"),
    ("import os; os._exit(3)", "lost", r"^lost: its worker process died$"),
])
def test_trials_that_fail_on_some_seeds_are_reported_and_the_others_kept(tmp_path, action,
                                                                         outcome, reason):
    program = _write(tmp_path, "odd.py", PARITY.format(action=action))
    report = trials(WALL, program, runs=10, jobs=2)
    # The seeds that take the odd branch, told apart in this process: only they may fail.
    # (A worker that dies takes the trials it had queued down with it: those are run again.)
    told = _write(tmp_path, "told.py", PARITY.format(action="raise ValueError"))
    odd = {t.seed for t in trials(WALL, told, runs=10, executor=InlineExecutor()).trials
           if t.outcome == "error"}
    failed = [t for t in report.trials if t.outcome == outcome]
    assert 0 < len(odd) < 10 and len(report.trials) == 10
    assert {t.seed for t in failed} == odd
    for trial in failed:
        assert __import__("re").match(reason, trial.reason), trial.reason
    assert all(t.outcome in ("success", "failure") for t in report.trials if t not in failed)


def check_close_to_the_wall(sim: Simulation) -> bool:
    """A criterion of the user's own: the robot stopped with its nose 12 to 16 cm from it
    (which the wall approach on its realistic scene meets on some seeds only)."""
    if sim.pose.x > 180:
        raise RuntimeError("beyond the wall")
    return 12 <= 188 - (sim.pose.x + 12) <= 16


def test_a_check_judges_beside_the_goal(tmp_path):
    scene = _write(tmp_path, "no-goal.json", WALL.read_text().replace(
        '"goal": {"end_inside": "stop", "max_wall_contacts": 0}', '"goal": null'))
    scene.write_text(scene.read_text().replace(',\n  "goal": null', ''))
    report = trials(scene, WALL_PROGRAM, runs=6, check=check_close_to_the_wall, jobs=2)
    assert report.goal is None
    for trial in report.trials:
        nose = 188 - (trial.end_pose.x + 12)
        assert trial.succeeded == (12 <= nose <= 16), trial
    assert 0 < len(report.failures) < len(report.trials)
    assert all(t.reason == "check_close_to_the_wall(sim) was false" for t in report.failures)
    assert ' id="time-to-goal" hidden>' in report.html()  # no goal, no time to it


def check_that_raises(sim: Simulation) -> bool:
    raise RuntimeError("a broken check")


def test_a_check_that_raises_is_an_error_also_where_the_goal_was_missed(inline):
    report = trials(WALL, WALL_PROGRAM, runs=12, check=check_that_raises,
                    executor=InlineExecutor())
    assert inline.failures  # among these seeds some miss the goal
    assert [(t.outcome, t.reason.split(" (")[0]) for t in report.trials] == \
        [("error", "the check raised RuntimeError: a broken check")] * 12


def test_the_report_keeps_the_table_its_trials_ran_on_and_never_replaces_an_input(tmp_path):
    scene = _write(tmp_path, "scene.json", WALL.read_text())
    program = _write(tmp_path, "program.py", WALL_PROGRAM.read_text())
    report = trials(scene, program, runs=2, executor=InlineExecutor())
    page, notebook = report.html(), report._repr_html_()
    assert ' id="time-to-goal">' in page
    # Edited or gone since: the report still draws the table the trials ran on.
    scene.write_text(scene.read_text().replace('"goal"', '"goal_"'))
    assert (report.html(), report._repr_html_()) == (page, notebook)
    scene.unlink()
    assert report.html() == page
    scene.write_text(WALL.read_text())
    (tmp_path / "link.json").symlink_to(scene)
    for save in (report.save_html, report.save_csv):
        for victim, what in ((tmp_path / "link.json", "scene"), (program, "program")):
            before = victim.read_bytes()
            with pytest.raises(OutputError, match=f"is the {what}"):
                save(victim)
            assert victim.read_bytes() == before


@pytest.mark.parametrize("body, outcome, ended, reason", [
    ("sys.exit()", "success", "returned", ""),
    ("sys.exit(0)", "success", "returned", ""),
    ("sys.exit(2)", "error", "raised", "the program called sys.exit(2)"),
    ("sys.exit('gave up')", "error", "raised", "the program called sys.exit('gave up')"),
])
def test_a_program_that_ends_itself_with_sys_exit(tmp_path, body, outcome, ended, reason):
    program = _write(tmp_path, "exits.py", f"""
        import sys
        import time

        def main(drive):
            time.sleep(0.1)
            {body}
        """)
    (trial,) = trials(SCENES / "wall-approach.json", program, runs=1,
                      executor=InlineExecutor()).trials
    assert (trial.outcome, trial.ended, trial.reason) == (outcome, ended, reason)


def test_a_program_file_that_calls_sys_exit_as_it_loads_is_refused_not_the_callers_end(
        tmp_path):
    program = _write(tmp_path, "script.py", """
        import sys

        def main(drive):
            pass

        sys.exit(0)
        """)
    with pytest.raises(ProgramError, match=r"script\.py, line 7: the program's top-level code "
                                           r"called sys\.exit\(0\), which would end the whole "
                                           r"command"):
        trials(SCENES / "wall-approach.json", program, runs=1, executor=InlineExecutor())


@pytest.mark.parametrize("loop, ended, reason", [
    ("drive.hard_stop()", "stalled",
     "the program read its sensors or the clock, or commanded the motors"),
    ("try:\n                    time.sleep(0.02)\n                except:\n                    pass",
     "stopped by force", "the program caught the end of its run"),
])
def test_a_program_that_will_not_end_its_run_is_an_error_saying_how(tmp_path, loop, ended,
                                                                     reason):
    program = _write(tmp_path, "loops.py", f"""
        import time

        def main(drive):
            while True:
                {loop}
        """)
    (trial,) = trials(SCENES / "wall-approach.json", program, runs=1, seconds=1,
                      executor=InlineExecutor()).trials
    assert (trial.outcome, trial.ended) == ("error", ended)
    assert trial.reason.startswith(reason), trial.reason


def test_without_goal_or_check_a_trial_succeeds_when_its_program_ran(tmp_path):
    program = _write(tmp_path, "odd.py", PARITY.format(action="raise KeyError('odd')"))
    scene = SCENES / "wall-approach.json"
    report = trials(scene, program, runs=6, executor=InlineExecutor())
    assert all((t.outcome == "success") == (t.reason == "") for t in report.trials)


@pytest.mark.parametrize("options, message", [
    ({"runs": 0}, "runs must be a whole number of trials, at least 1, got 0"),
    ({"runs": 3, "jobs": 0}, "jobs must be a whole number of worker processes, at least 1"),
    ({"seeds": [1, 2, 1]}, "each seed may be run once"),
    ({"seeds": [-1]}, "a seed must be a whole number from 0 to 2\\*\\*32 - 1, got -1"),
    ({"runs": 3, "seeds": [1]}, "give either runs or seeds, not both"),
    ({"runs": 2, "check": lambda sim: True}, "cannot travel to the worker processes"),
])
def test_bad_trial_options_are_refused_before_any_trial_runs(options, message):
    with pytest.raises(ValueError, match=message):
        trials(WALL, WALL_PROGRAM, **options)


def test_a_nested_function_cannot_be_a_trials_program():
    def inner(drive):
        pass

    with pytest.raises(Exception, match="must be a function defined at the top level"):
        trials(WALL, inner, runs=2)


# -- the command -------------------------------------------------------------------------------

command = pytest.mark.skipif(not SIM, reason="CORVEL_SIM (the corvel-sim binary) is not set")


def corvel_sim(*args, timeout=300):
    return subprocess.run([SIM, *map(str, args)], capture_output=True, text=True,
                          timeout=timeout)


@command
def test_the_command_prints_the_report_writes_its_files_and_gates_on_a_rate(tmp_path):
    result = corvel_sim("trials", WALL, WALL_PROGRAM, "--runs", "8", "--jobs", "2",
                        "--csv", tmp_path / "t.csv", "--html", tmp_path / "t.html",
                        "--require", "0.99")
    assert result.returncode == 3, result.stderr
    assert result.stderr.startswith("corvel-sim: ") and "--require asks for 99.0%" in result.stderr
    lines = result.stdout.splitlines()
    assert lines[0] == f"scene       {WALL}" and lines[-1].startswith("success     ")
    failing = [line.split()[1].rstrip(":") for line in lines if line.startswith("  seed ")]
    assert failing and all(f"--seed {seed} --html seed-{seed}.html" in result.stdout
                           for seed in failing)
    assert len((tmp_path / "t.csv").read_text().splitlines()) == 9
    assert "TRIALS = " in (tmp_path / "t.html").read_text()
    again = corvel_sim("trials", WALL, WALL_PROGRAM, "--runs", "8", "--jobs", "1")
    assert again.returncode == 0 and again.stdout == result.stdout


@command
@pytest.mark.parametrize("args, message", [
    (["--runs", "0"], "corvel-sim: --runs must be at least 1, got 0\n"),
    (["--runs", "2", "--jobs", "0"], "corvel-sim: --jobs must be at least 1 worker process, "
                                     "got 0\n"),
    (["--runs", "2", "--require", "1.0000001"], "corvel-sim: --require is a share of the "
                                                "trials, 0 to 1, got 1.0000001\n"),
    (["--runs", "2", "--stall-timeout", "0"], "corvel-sim: --stall-timeout must be a positive "
                                              "number of seconds, got 0\n"),
    (["--runs", "2", "--require", "2"], "corvel-sim: --require is a share of the trials, 0 to 1, "
                                        "got 2\n"),
    (["--runs", "2", "--csv", "SCENE"], "corvel-sim: --csv SCENE is the scene (SCENE): writing "
                                        "the report there would replace it; give the report a "
                                        "file of its own\n"),
])
def test_the_command_refuses_bad_options(tmp_path, args, message):
    # A copy of the scene: were the refusal broken, the report would replace it.
    scene = tmp_path / WALL.name
    scene.write_text(WALL.read_text())
    args = [str(scene) if arg == "SCENE" else arg for arg in args]
    result = corvel_sim("trials", scene, WALL_PROGRAM, *args)
    assert (result.returncode, result.stderr) == (1, message.replace("SCENE", str(scene)))
    assert scene.read_text() == WALL.read_text()


@command
def test_lost_trials_make_the_command_fail(tmp_path):
    program = _write(tmp_path, "odd.py", PARITY.format(action="import os; os._exit(3)"))
    result = corvel_sim("trials", WALL, program, "--runs", "6", "--jobs", "2")
    assert result.returncode == 1
    assert re.search(r"^corvel-sim: (1 trial was|\d trials were) lost \(seed \d+: its worker "
                     r"process died(; and others)?\)$", result.stderr, re.MULTILINE), result.stderr
    assert "outcomes    " in result.stdout and " lost" in result.stdout


@pytest.mark.alone
@command
def test_ctrl_c_stops_the_trials_and_writes_what_finished_as_partial(tmp_path):
    process = subprocess.Popen(
        [SIM, "trials", str(SCENES / "line-track-realistic.json"),
         str(PROGRAMS / "line_follower.py"), "--runs", "2000", "--jobs", "2",
         "--csv", str(tmp_path / "t.csv"), "--html", str(tmp_path / "t.html")],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
    time.sleep(4)
    os.killpg(process.pid, signal.SIGINT)  # as a terminal's Ctrl-C reaches the whole group
    out, err = process.communicate(timeout=60)
    assert process.returncode == 130, err
    partial = next(line for line in out.splitlines() if line.startswith("partial"))
    done = int(partial.split()[1])
    assert 0 < done < 2000
    assert partial == f"partial     {done} of 2000 trials finished: interrupted (Ctrl-C)"
    assert len((tmp_path / "t.csv").read_text().splitlines()) == done + 1
    assert "partial: interrupted (Ctrl-C) after" in (tmp_path / "t.html").read_text()


# -- pytest -------------------------------------------------------------------------------------

def test_the_trials_fixture_fails_a_test_naming_the_failing_seeds(tmp_path):
    (tmp_path / "scenes").mkdir()
    (tmp_path / "scenes" / "wall.json").write_text(WALL.read_text())
    _write(tmp_path, "test_user.py", f"""
        import pytest
        from corvel_sim import load_program

        approach = load_program({str(WALL_PROGRAM)!r})

        @pytest.mark.scene("scenes/wall.json")
        def test_almost_always(trials):
            trials(approach, runs=6, jobs=2).require(0.95)

        @pytest.mark.scene("scenes/wall.json")
        def test_sometimes(trials):
            report = trials(approach, runs=6, jobs=2)
            assert len(report.trials) == 6
            report.require(0.1)
        """)
    result = subprocess.run(
        [sys.executable, "-m", "pytest", "-p", "corvel_sim.pytest_plugin", "-p",
         "no:cacheprovider", "-q"], cwd=tmp_path, env=module_env(), capture_output=True,
        text=True, timeout=300)
    assert result.returncode == 1, result.stdout + result.stderr
    assert "1 failed, 1 passed" in result.stdout
    assert "is below the required 95.0%" in result.stdout
    assert "failing seeds:" in result.stdout
    assert "goal missed: ended outside stop" in result.stdout


# -- the page -----------------------------------------------------------------------------------

def test_the_report_page_shows_every_trial_and_replays_a_failing_one(inline, tmp_path):
    page = tmp_path / "trials.html"
    inline.save_html(page)
    with chromium() as browser:
        browser.load(page.as_uri())
        found, errors, requests = browser.evaluate("""(() => {
        const paths = [...document.querySelectorAll('.trial-path')];
        const failing = paths.filter((p) => p.classList.contains('trial-failure'));
        const first = document.querySelector('#failing li');
        const second = document.querySelectorAll('#failing li')[1];
        second.click();
        return {paths: paths.length, failing: failing.length,
                seeds: failing.map((p) => Number(p.dataset.seed)).sort((a, b) => a - b),
                picked: document.querySelector('#picked code').textContent,
                bars: document.querySelectorAll('#histogram .bar').length,
                title: failing[0].querySelector('title').textContent};
    })()"""), browser.errors(), browser.requests()
    seeds = [t.seed for t in inline.failures]
    assert found["paths"] == 12 and found["failing"] == len(seeds)
    assert found["seeds"] == seeds
    assert found["picked"] == inline.replay_command(seeds[1])
    assert found["bars"] >= 1
    assert found["title"].startswith("seed ") and "goal missed" in found["title"]
    assert errors == []
    assert all(url.startswith(("file:", "data:")) for url in requests)


# Text that would end the page's script early, comment the rest of it out, inject markup, or
# break the script's strings, if the page took it for anything but text.
HOSTILE = ["<!--<script>", "</script><script>window.injected = 1</script>", "</SCRIPT >",
           "<img src=x onerror=\"window.injected = 2\">", "-->", "\u2028 \u2029",
           "\udcff",  # a byte that was not UTF-8, as Python keeps it
           "& &amp; \" '"]

# Straight runs from one start, turned by how the robot was put down: those that end in the
# zone ahead succeed, the others miss it, and some seeds print a comment's start and fail.
FAN_SCENE = {
    "name": "A fan of straight runs",
    "robot": {"width_cm": 16, "length_cm": 18, "wheel_radius_m": 0.03, "track_width_m": 0.14,
              "drive_mode": "differential", "time_constant_s": 0.05,
              "start_pose": {"x_cm": 60, "y_cm": 100, "theta_rad": 0}},
    "table": {"width_cm": 200, "height_cm": 200,
              "zones": [{"name": "ahead", "from_cm": [80, 88], "to_cm": [120, 112]}]},
    "imperfections": {"start_pose": {"theta_spread_rad": 0.4},
                      "sleep": {"late_min_s": 0.0001, "late_spread_s": 0.0004}},
    "goal": {"end_inside": "ahead"},
}
FAN_PROGRAM = """
    import time

    import tovana.hal
    from tovana.hal import ChassisVelocity


    def main(drive):
        time.sleep(0.02)
        # How late the seed's first sleep woke decides.
        gives_up = round(time.monotonic() * 1e7) % 3 == 0
        for _ in range(75):
            drive.apply_command(ChassisVelocity(vx=0.3), 0.02)
            time.sleep(0.02)
        drive.hard_stop()
        if gives_up:
            print("<!--<script>")
            raise ValueError("</script><!--<script>")
    """


@pytest.fixture(scope="module")
def fan(tmp_path_factory):
    """The fan's trials, from a folder whose long name the replay commands carry."""
    folder = tmp_path_factory.mktemp("pages") / "robot-trials-kept-in-a-folder-with-a-long-name"
    folder.mkdir()
    scene = folder / "fan-out-from-one-start.json"
    scene.write_text(json.dumps(FAN_SCENE))
    program = _write(folder, "drive-straight-ahead.py", FAN_PROGRAM)
    # In worker processes: they keep what each trial printed.
    report = trials(scene, program, runs=12, jobs=2)
    assert {t.outcome for t in report.trials} == {"success", "failure", "error"}
    return report


@pytest.fixture(scope="module")
def fan_page(fan, tmp_path_factory):
    page = tmp_path_factory.mktemp("fan-page") / "trials.html"
    fan.save_html(page)
    return page


@pytest.fixture(scope="module")
def browser():
    with chromium() as opened:
        yield opened


def shown(text):
    """Text as a page shows it: a lone surrogate has no character of its own."""
    return re.sub("[\ud800-\udfff]", "\ufffd", text)


@pytest.mark.parametrize("text", [None, *HOSTILE])
def test_the_page_shows_whatever_a_program_printed_or_raised_as_text(fan, browser, tmp_path,
                                                                     text):
    # None: as the program printed and raised; else each text alone, as both.
    report = fan if text is None else dataclasses.replace(fan, trials=[
        t if t.succeeded else dataclasses.replace(t, reason=f"ValueError: {text}",
                                                  output=f"{text}\n") for t in fan.trials])
    assert all(t.output for t in report.trials if t.outcome == "error")
    page = tmp_path / "trials.html"
    report.save_html(page)
    browser.load(page.as_uri())
    found = browser.evaluate("""(() => {
        const picked = document.getElementById("picked");
        const seen = [];
        for (const item of document.querySelectorAll("#failing li")) {
            item.click();
            seen.push([item.textContent, picked.querySelector("div").textContent,
                       (picked.querySelector("pre") || {}).textContent || ""]);
        }
        return {paths: document.querySelectorAll(".trial-path").length, seen,
                injected: window.injected === undefined ? null : window.injected,
                scripts: document.scripts.length, images: document.images.length};
    })()""")
    # Every path drawn: the script ran to its end.
    assert found["paths"] == 12
    assert (found["injected"], found["scripts"], found["images"]) == (None, 1, 0)
    # The list, the seed picked and what it printed say exactly what the trial kept.
    assert [[shown(seen) for seen in item] for item in found["seen"]] == [
        [shown(f"seed {t.seed}: {t.reason or t.outcome}")] * 2 + [shown(t.output)]
        for t in report.failures]
    assert browser.errors() == []
    assert all(url.startswith(("file:", "data:")) for url in browser.requests())


# Returns why it gave up, by each seed's first number (seeds 0 to 9: 0.844 0.134 0.956 0.238
# 0.236 0.623 0.793 0.324 0.227 0.463), after 2 s: 'lost the line' below 0.25, 'blocked' below
# 0.5; between 0.5 and 0.7 it never returns; above, it returns a dict after 1 s.
GIVING_UP = """
    import random
    import time

    def main(drive):
        first = random.random()
        if first < 0.25:
            time.sleep(2)
            return "lost the line"
        if first < 0.5:
            time.sleep(2)
            return "blocked"
        if first < 0.7:
            time.sleep(100)
        time.sleep(1)
        return {"done": True}
    """


def quick(sim):
    """Passes a run that ended within 1.5 s."""
    return sim.time < 1.5


@pytest.fixture(scope="module")
def giving_up(tmp_path_factory):
    program = _write(tmp_path_factory.mktemp("giving-up"), "giving_up.py", GIVING_UP)
    return trials(SCENES / "wall-approach.json", program, runs=10, seconds=3, check=quick,
                  executor=InlineExecutor())


def test_what_a_program_returned_is_kept_and_groups_the_failures(giving_up):
    report = giving_up
    assert [t.returned for t in report.trials] == [
        "{'done': True}", "'lost the line'", "{'done': True}", "'lost the line'",
        "'lost the line'", None, "{'done': True}", "'blocked'", "'lost the line'", "'blocked'"]
    assert {returned: [t.seed for t in group]
            for returned, group in report.failures_by_return().items()} == {
        "'lost the line'": [1, 3, 4, 8], "'blocked'": [7, 9], None: [5]}
    summary = report.summary()
    assert ("returned    what the failing trials' programs returned:\n"
            "  'lost the line': 4 trials, seeds 1, 3, 4, 8\n"
            "  'blocked': 2 trials, seeds 7, 9\n"
            "  did not return: 1 trial, seed 5\n") in summary
    assert [row["returned"] for row in csv.DictReader(report.csv().splitlines())] == [
        t.returned or "" for t in report.trials]


def test_failures_are_not_grouped_when_no_program_returned_anything():
    from corvel_sim.experiments.seeded_trials import Trial, TrialsReport

    report = TrialsReport("s.json", "p.py", "main", 30.0, requested=3)
    for seed, returned in enumerate([None, "None", "None"]):
        report.add(Trial(seed, "failure", "returned" if returned else "time", returned=returned,
                         reason="goal missed"))
    assert not report.groups_by_return
    assert "returned    " not in report.summary()


def test_the_page_lists_the_failures_by_what_their_program_returned(giving_up, browser,
                                                                   tmp_path):
    page = tmp_path / "trials.html"
    giving_up.save_html(page)
    browser.load(page.as_uri())
    found = browser.evaluate("""(() => {
        const groups = [...document.querySelectorAll("#failing > li.returned")].map((group) => [
            group.querySelector("span").textContent,
            [...group.querySelectorAll("li[data-seed]")].map((item) => item.dataset.seed)]);
        document.getElementById("seed-3").click();
        const picked = [...document.querySelectorAll("#picked div")].map((d) => d.textContent);
        document.getElementById("seed-5").click();
        const unreturned = [...document.querySelectorAll("#picked div")].map((d) => d.textContent);
        return {groups, picked, unreturned};
    })()""")
    assert found["groups"] == [["returned 'lost the line' (4)", ["1", "3", "4", "8"]],
                               ["returned 'blocked' (2)", ["7", "9"]],
                               ["did not return (1)", ["5"]]]
    assert found["picked"] == ["seed 3: quick(sim) was false", "returned 'lost the line'"]
    assert found["unreturned"] == ["seed 5: quick(sim) was false"]
    assert browser.errors() == []


def point_on(browser, selector):
    """A point of the screen where the pointer meets the trial's part that `selector` gives
    (its path, or its end): along the path from its end, the first that nothing else covers."""
    return browser.evaluate(f"""(() => {{
        const part = document.querySelector({json.dumps(selector)});
        const screen = (x, y) => new DOMPoint(x, y).matrixTransform(part.getScreenCTM());
        const points = part.tagName === "circle"
            ? [screen(part.cx.baseVal.value, part.cy.baseVal.value)]
            : Array.from({{length: 100}}, (_, i) => {{
                const p = part.getPointAtLength(part.getTotalLength() * (1 - i / 100));
                return screen(p.x, p.y);
            }});
        const found = points.find((p) => document.elementFromPoint(p.x, p.y) === part);
        return found === undefined ? null : [found.x, found.y];
    }})()""")


def picked_text(browser):
    return browser.evaluate("""(() => {
        const picked = document.getElementById("picked");
        return [picked.querySelector("div").textContent,
                picked.querySelector("code").textContent];
    })()""")


@pytest.mark.parametrize("outcome, how", [
    ("success", "click path"), ("failure", "click path"), ("error", "click end"),
    ("success", "Enter"), ("error", "Enter"),
])
def test_a_trial_picked_on_the_table_shows_its_seed_and_replay_command(fan, fan_page, browser,
                                                                        outcome, how):
    # The last of its kind: the first failing seed is the one picked when the page opens.
    trial = [t for t in fan.trials if t.outcome == outcome][-1]
    assert trial.seed != fan.failures[0].seed
    browser.load(fan_page.as_uri())
    if how == "Enter":
        # To its path with the Tab key, as without a mouse.
        for _ in range(3 * len(fan.trials)):
            browser.press("Tab")
            if browser.evaluate("document.activeElement.dataset.seed") == str(trial.seed):
                break
        else:
            pytest.fail(f"Tab never reached the path of seed {trial.seed}")
        browser.press("Enter")
        # The keyboard stays where it was.
        assert browser.evaluate("document.activeElement.dataset.seed") == str(trial.seed)
    else:
        part = "trial-path" if how == "click path" else "trial-end"
        point = point_on(browser, f'.{part}[data-seed="{trial.seed}"]')
        assert point is not None, f"nothing of seed {trial.seed} can be clicked"
        browser.mouse(*point, click=True)
    assert picked_text(browser) == [f"seed {trial.seed}: {trial.reason or trial.outcome}",
                                    fan.replay_command(trial.seed)]
    # A failing seed is marked in the list too.
    assert browser.evaluate("[...document.querySelectorAll('#failing li.picked')]"
                            ".map((li) => Number(li.dataset.seed))") == (
        [] if trial.succeeded else [trial.seed])
    assert browser.errors() == []


@pytest.mark.parametrize("width", [1280, 900])
def test_a_replay_command_wraps_only_between_its_words(fan, fan_page, browser, width):
    browser.load(fan_page.as_uri(), width=width)
    for trial in (fan.failures[-1], fan.successes[0]):
        browser.evaluate(f"""document.querySelector('.trial-path[data-seed="{trial.seed}"]')
                             .dispatchEvent(new MouseEvent("click", {{bubbles: true}}))""")
        found = browser.evaluate("""(() => {
            const code = document.querySelector("#picked code");
            /* Each word's characters as a range of the text, whatever elements hold it. */
            const texts = [];
            const walk = document.createTreeWalker(code, NodeFilter.SHOW_TEXT);
            for (let node = walk.nextNode(), at = 0; node; at += node.data.length,
                 node = walk.nextNode()) texts.push([node, at]);
            const place = (offset) => {
                const [node, at] = texts.findLast(([, at]) => at <= offset);
                return [node, offset - at];
            };
            let from = 0;
            const lines = code.textContent.split(" ").map((word) => {
                const range = document.createRange();
                range.setStart(...place(from));
                range.setEnd(...place(from + word.length));
                from += word.length + 1;
                const tops = [...range.getClientRects()].filter((r) => r.width > 0)
                    .map((r) => Math.round(r.top));
                return [word, new Set(tops).size];
            });
            const box = code.getBoundingClientRect();
            const panel = document.querySelector("aside").getBoundingClientRect();
            return {text: code.textContent, lines,
                    inside: box.left >= panel.left && box.right <= panel.right,
                    sideways: document.documentElement.scrollWidth > innerWidth};
        })()""")
        command = fan.replay_command(trial.seed)
        assert found["text"] == command
        # Every word, the long paths too, whole on one line.
        assert [lines for _, lines in found["lines"]] == [1] * len(command.split(" ")), found
        assert found["inside"] and not found["sideways"], found
    assert browser.errors() == []


def test_each_group_of_paths_can_be_hidden(fan, fan_page, browser):
    browser.load(fan_page.as_uri())
    assert browser.evaluate("[...document.querySelectorAll('#legend-paths label')]"
                            ".map((label) => label.textContent.trim())") == [
        f"successes ({len(fan.successes)})", f"failures ({len(fan.failures)})"]
    seeds = {True: sorted(t.seed for t in fan.successes),
             False: sorted(t.seed for t in fan.failures)}
    for successes, failures in [(False, True), (True, False), (False, False), (True, True)]:
        shown_now = browser.evaluate(f"""(() => {{
            for (const [kind, on] of [["success", {json.dumps(successes)}],
                                      ["failure", {json.dumps(failures)}]]) {{
                const box = document.getElementById("show-" + kind);
                if (box.checked !== on) box.click();
            }}
            const seen = (selector) => [...document.querySelectorAll(selector)]
                .filter((e) => e.checkVisibility()).map((e) => Number(e.dataset.seed))
                .sort((a, b) => a - b);
            return [seen(".trial-path"), seen(".trial-end")];
        }})()""")
        expected = sorted((seeds[True] if successes else []) + (seeds[False] if failures else []))
        assert shown_now == [expected, expected], (successes, failures)
    assert browser.errors() == []


def test_failures_and_successes_show_through_each_other_and_stand_out_under_the_pointer(
        fan, fan_page, browser):
    browser.load(fan_page.as_uri())
    # Where every path begins, all of them lie on top of one another: the successes over the
    # failures, and faint enough to show them.
    start = browser.evaluate(f"""(() => {{
        const [x, y] = CorvelTable.pixel(TRIALS.view, {FAN_SCENE["robot"]["start_pose"]["x_cm"]},
                                         {FAN_SCENE["robot"]["start_pose"]["y_cm"]});
        const p = new DOMPoint(x, y).matrixTransform(
            document.getElementById("table").getScreenCTM());
        return document.elementsFromPoint(p.x, p.y)
            .filter((e) => e.classList.contains("trial-path"))
            .map((e) => [e.classList.contains("trial-success") ? "success" : "failure",
                         Number(getComputedStyle(e).opacity)]);
    }})()""")
    kinds = [kind for kind, _ in start]
    assert kinds == sorted(kinds, key=lambda kind: kind != "success"), kinds
    assert set(kinds) == {"success", "failure"}
    assert all(opacity < 0.5 for kind, opacity in start if kind == "success"), start

    def widths():
        return browser.evaluate("""Object.fromEntries([...document.querySelectorAll(
            ".trial-path")].map((e) => [e.dataset.seed,
                                        parseFloat(getComputedStyle(e).strokeWidth)]))""")

    calm = widths()
    # A failing path under the pointer, or under the pointer in the list, stands out.
    hovered = fan.failures[-1].seed
    browser.mouse(*point_on(browser, f'.trial-path[data-seed="{hovered}"]'))
    on_path = widths()
    item = browser.evaluate(f"""(() => {{
        const item = document.getElementById("seed-{hovered}");
        item.scrollIntoView({{block: "nearest"}});
        const box = item.getBoundingClientRect();
        return [box.left + 10, box.top + box.height / 2];
    }})()""")
    browser.mouse(*item)
    on_item = widths()
    browser.mouse(1, 1)
    for seen in (on_path, on_item):
        assert seen[str(hovered)] > calm[str(hovered)], (on_path, on_item)
        assert {s: w for s, w in seen.items() if s != str(hovered)} == {
            s: w for s, w in calm.items() if s != str(hovered)}
    assert widths() == calm
    assert browser.errors() == []


@pytest.mark.skipif(not SIM, reason="CORVEL_SIM (the corvel-sim binary) is not set")
@pytest.mark.parametrize("command", ["trials", "compare"])
@pytest.mark.parametrize("source, last_line", [
    ("def main(drive)\n    pass\n", "SyntaxError: expected ':'"),
    ("import no_such_module_here\n", "ModuleNotFoundError: No module named 'no_such_module_here'"),
    ("LIMIT = 1 / 0\n", "ZeroDivisionError: division by zero"),
])
def test_a_program_whose_own_code_fails_shows_its_traceback_not_the_librarys(
        tmp_path, command, source, last_line):
    program = tmp_path / "broken.py"
    program.write_text(source)
    sides = [program] if command == "trials" else [program, PROGRAMS / "wall_approach.py"]
    result = subprocess.run([SIM, command, SCENES / "wall-approach.json", *sides, "--runs", "2"],
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 1
    assert result.stdout == ""
    # The program's traceback (compare names the side in a line of its own where it can).
    assert result.stderr.rstrip().splitlines()[-1].endswith(last_line.split(": ", 1)[1])
    assert str(program) in result.stderr and "corvel_sim" not in result.stderr
