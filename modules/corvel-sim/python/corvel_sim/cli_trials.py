"""corvel-sim trials: a program over many seeds, and how often it succeeds."""

from __future__ import annotations

import argparse
import sys
import warnings

from corvel_sim.cli_common import (
    EXIT_GOAL_MISSED,
    EXIT_INTERRUPTED,
    PROG,
    Failure,
    Reports,
    require_name,
    require_scene,
    show_program_warning,
)
from corvel_sim.errors import ProgramError, ProgramWarning
from corvel_sim.outputs import OutputError
from corvel_sim.simulation import MAX_RUN_SECONDS
from corvel_sim.terminal import ProgressBar


def trials_command(args: argparse.Namespace) -> int:
    from corvel_sim.seeded_trials import TrialsReport, trials as run_trials

    require_scene(args)
    require_name(args.python_program, "program")
    if args.runs < 1:
        raise Failure(f"--runs must be at least 1, got {args.runs}")
    if args.jobs is not None and args.jobs < 1:
        raise Failure(f"--jobs must be at least 1 worker process, got {args.jobs}")
    if not 0 <= args.first_seed < 2**32 or args.first_seed + args.runs > 2**32:
        raise Failure(f"the seeds must lie within 0 to 4294967295: --first-seed "
                      f"{args.first_seed} with --runs {args.runs} does not")
    if not 0 < args.duration <= MAX_RUN_SECONDS:
        raise Failure(f"--duration must be a positive number of seconds up to "
                      f"{MAX_RUN_SECONDS:.0f}, got {args.duration:g}")
    if args.require is not None and not 0 <= args.require <= 1:
        raise Failure(f"--require is a share of the trials, 0 to 1, got {args.require:g}")
    reports = Reports.asked(args, [("scene", args.scene), ("program", args.python_program)],
                             kinds=("--csv", "--html"))
    bar = ProgressBar(sys.stderr)
    interrupted = False
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("always", ProgramWarning)
            warnings.showwarning = show_program_warning
            report = run_trials(args.scene, args.python_program, runs=args.runs,
                                first_seed=args.first_seed, jobs=args.jobs,
                                seconds=args.duration, entry=args.entry, progress=bar.show)
    except ProgramError as error:
        raise Failure(str(error)) from None
    except KeyboardInterrupt as error:
        partial: TrialsReport | None = getattr(error, "report", None)
        if partial is None:
            raise
        report = partial
        interrupted = True
    finally:
        bar.close()
    try:
        if reports.csv is not None:
            reports.csv.write(report.csv)
        if reports.html is not None:
            reports.html.write(report.html)
    except OutputError as error:
        raise Failure(str(error)) from None
    sys.stdout.write(report.summary())
    if interrupted:
        return EXIT_INTERRUPTED
    if report.lost:
        print(f"{PROG}: {len(report.lost)} trials were lost: their worker process died",
              file=sys.stderr)
        return 1
    if args.require is not None and report.success_rate < args.require:
        print(f"{PROG}: {report.success_rate:.1%} of the trials succeeded; --require asks for "
              f"{args.require:.1%}", file=sys.stderr)
        return EXIT_GOAL_MISSED
    return 0
