"""How fast trials go: trials per second with one and two worker processes, and what a trial
costs beyond its run.

Runs the example line follower on the realistic variant of its track (imperfections on, a goal
zone) for N seeds:

- the runs alone: a fresh simulation of each seed and the program's run, in this process, as
  a user would write the loop by hand;
- the same seeds as trials in this process (corvel_sim.InlineExecutor): the difference per
  trial is the trials' own cost (the program started afresh, the goal judged, the path kept,
  the report);
- the same seeds as trials on 1 and on 2 worker processes: trials per second, and the ratio;
- the report of many trials (--report-trials, made up, each with a full path as a trial has):
  the memory it keeps per trial and the time to add them in the order workers finish them;
- a sweep of 10 SPEEDs x N/10 seeds against N trials of one SPEED, both on 2 worker processes:
  what a sweep costs beyond its trials (each combination a plan of its own that every worker
  loads once, ten reports instead of one).

Every figure is the best of a few rounds; nothing is judged here. Run it through
scripts/bench.sh, which builds the modules and sets PYTHONPATH.
"""

from __future__ import annotations

import argparse
import pickle
import random
import sys
import time
import tracemalloc
from pathlib import Path

from corvel_sim import InlineExecutor, Pose, Simulation, load_program, sweep, trials
from corvel_sim import _native
from corvel_sim.experiments.seeded_trials import Trial, TrialsReport
from corvel_sim.experiments.trial_run import pack_path

ROOT = Path(__file__).resolve().parents[2]
SCENE = ROOT / "examples" / "scenes" / "line-track-realistic.json"
PROGRAM = ROOT / "examples" / "programs" / "line_follower.py"
SECONDS = 30.0


def runs_alone(seeds: range) -> float:
    scene = _native.Scene.load(str(SCENE))
    program = load_program(PROGRAM)
    began = time.perf_counter()
    for seed in seeds:
        with Simulation.from_scene(scene, name=str(SCENE), seed=seed) as sim:
            sim.run(program, SECONDS)
    return time.perf_counter() - began


def as_trials(seeds: range, **options: object) -> float:
    began = time.perf_counter()
    report = trials(SCENE, PROGRAM, seeds=seeds, seconds=SECONDS, **options)  # type: ignore[arg-type]
    elapsed = time.perf_counter() - began
    assert len(report.trials) == len(seeds) and not report.lost
    return elapsed


def as_sweep(seeds: range, speeds: list[float], jobs: int) -> float:
    began = time.perf_counter()
    report = sweep(SCENE, PROGRAM, vary={"SPEED": speeds}, seeds=seeds, seconds=SECONDS,
                   jobs=jobs)
    elapsed = time.perf_counter() - began
    assert sum(len(r.trials) for r in report.reports) == len(seeds) * len(speeds)
    assert not report.lost
    return elapsed


# Ten speeds the line follower keeps the same pace at: what differs between the sweep and the
# trials is the sweep's own cost, not how long the program drives.
SWEEP_SPEEDS = [0.2, 0.201, 0.202, 0.203, 0.204, 0.205, 0.206, 0.207, 0.208, 0.209]


def sweep_figures(n: int, rounds: int) -> None:
    per_combination = max(1, n // len(SWEEP_SPEEDS))
    total = per_combination * len(SWEEP_SPEEDS)
    swept = best(rounds, lambda: as_sweep(range(per_combination), SWEEP_SPEEDS, 2))
    same = best(rounds, lambda: as_trials(range(total), jobs=2))
    print(f"a sweep of {len(SWEEP_SPEEDS)} SPEEDs x {per_combination} runs on 2 workers: "
          f"{swept:.2f} s; {total} trials of one SPEED: {same:.2f} s; the sweep costs "
          f"{swept / same:.3f} times as much (goal: at most 1.05)")


def report_of(count: int) -> tuple[float, float]:
    """Bytes kept per trial by a report of `count` trials, and seconds to add them all."""
    path = pack_path([(float(i), float(i % 7)) for i in range(300)])  # what a trial keeps
    made = [Trial(seed, "success", "time", 30.0, "met", 12.5, Pose(1.0, 2.0, 0.5), 0, "", path)
            for seed in range(count)]
    # As workers finish them: roughly in order of seed, and as they arrive, unpickled.
    made.sort(key=lambda t: t.seed + random.Random(t.seed).randint(-8, 8))
    arriving = [pickle.dumps(trial) for trial in made]
    tracemalloc.start()
    began = time.perf_counter()
    report = TrialsReport("scene.json", "program.py", "main", 30.0, requested=count)
    for blob in arriving:
        report.add(pickle.loads(blob))
    elapsed = time.perf_counter() - began
    kept, _ = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    assert [t.seed for t in report.trials] == list(range(count))
    return kept / count, elapsed


def best(rounds: int, measure: object) -> float:
    return min(measure() for _ in range(rounds))  # type: ignore[operator]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--trials", type=int, default=200, help="trials per measurement")
    parser.add_argument("--rounds", type=int, default=3, help="rounds; the fastest counts")
    parser.add_argument("--report-trials", type=int, default=20000,
                        help="trials in the report whose memory and time are measured")
    parser.add_argument("--sweep-only", action="store_true",
                        help="measure the sweep against its trials alone")
    args = parser.parse_args()
    if args.trials <= 0 or args.rounds <= 0:
        parser.error("--trials and --rounds must be positive")
    seeds = range(args.trials)
    n = args.trials
    if args.sweep_only:
        sweep_figures(n, args.rounds)
        return 0

    alone = best(args.rounds, lambda: runs_alone(seeds))
    inline = best(args.rounds, lambda: as_trials(seeds, executor=InlineExecutor()))
    one = best(args.rounds, lambda: as_trials(seeds, jobs=1))
    two = best(args.rounds, lambda: as_trials(seeds, jobs=2))

    print(f"line follower on {SCENE.name}, {SECONDS:g} s per trial, {n} trials")
    print(f"{'':<34}{'s':>8}{'trials/s':>10}")
    for name, elapsed in (("runs alone, this process", alone),
                          ("trials, this process", inline),
                          ("trials, 1 worker process", one),
                          ("trials, 2 worker processes", two)):
        print(f"{name:<34}{elapsed:>8.2f}{n / elapsed:>10.1f}")
    print(f"cost of a trial beyond its run: {(inline - alone) / n * 1e3:.2f} ms "
          f"(goal: under 5 ms)")
    print(f"2 workers against 1: {one / two:.2f} times the trials per second "
          f"(goal: at least 1.7 on 2 cores)")
    sweep_figures(n, args.rounds)
    per_trial, adding = report_of(args.report_trials)
    print(f"a report of {args.report_trials} trials: {per_trial / 1024:.1f} KiB kept per trial, "
          f"{adding:.2f} s to add them as workers finish them")
    return 0


if __name__ == "__main__":
    sys.exit(main())
