"""corvel-sim trials: a program over many seeds, and how often it succeeds."""

from __future__ import annotations

import argparse
import sys

from corvel_sim.cli.common import (
    fan_out,
    checked_trial_options,
    check_require_rates,

    EXIT_GOAL_MISSED,
    PROG,
    Reports,
    check_asked,
    failed_reports_code,
    require_name,
    require_scene,
    settings_asked,
    write_all,
)
from corvel_sim.run.ending_signals import noted
from corvel_sim.experiments.trials_report import lower_bound_hint


def trials_command(args: argparse.Namespace) -> int:
    # A signal is only noted: the fan-out stops at it, and the reports and the summary of
    # what finished are written whole before the command ends with its code.
    with noted():
        return _trials(args)


def _trials(args: argparse.Namespace) -> int:
    from corvel_sim.experiments.seeded_trials import TrialsReport, trials as run_trials

    require_scene(args)
    require_name(args.python_program, "program")
    stall_timeout = checked_trial_options(args)
    check_require_rates(args)
    settings = settings_asked(args)
    reports = Reports.asked(args, [("scene", args.scene), ("program", args.python_program)],
                             kinds=("--csv", "--html"))
    check = check_asked(args)
    ran = fan_out(lambda progress: run_trials(
        args.scene, args.python_program, runs=args.runs, first_seed=args.first_seed,
        jobs=args.jobs, seconds=args.duration, entry=args.entry, stall_timeout=stall_timeout,
        settings=settings, check=check, progress=progress), TrialsReport)
    if ran is None:
        return 1
    report, code = ran
    # The summary and every report that can be written, whatever else failed or ended it.
    failures = write_all([(reports.csv, report.csv), (reports.html, report.html)])
    sys.stdout.write(report.summary())
    if code == 0 and report.lost:
        lost = report.lost
        first = lost[0]
        print(f"{PROG}: {len(lost)} trial{' was' if len(lost) == 1 else 's were'} lost "
              f"(seed {first.seed}: {first.reason.removeprefix('lost: ')}"
              f"{'' if len(lost) == 1 else '; and others'})", file=sys.stderr)
        for flag, rate in (("--require", args.require),
                           ("--require-lower", args.require_lower)):
            if rate is not None:
                print(f"{PROG}: {flag} {rate:.1%} is not met while trials are lost: they were "
                      "not judged", file=sys.stderr)
        code = 1
    elif code == 0:
        if args.require is not None and report.success_rate < args.require:
            print(f"{PROG}: {report.success_rate:.1%} of the trials succeeded; --require asks "
                  f"for {args.require:.1%}", file=sys.stderr)
            code = EXIT_GOAL_MISSED
        low = report.interval.low
        if args.require_lower is not None and low < args.require_lower:
            print(f"{PROG}: the 95% interval's lower bound is {low:.1%} ({report.success_rate:.1%} "
                  f"of {len(report.judged)} trials succeeded); --require-lower asks for "
                  f"{args.require_lower:.1%}"
                  f"{lower_bound_hint(args.require_lower, len(report.judged))}",
                  file=sys.stderr)
            code = EXIT_GOAL_MISSED
    return failed_reports_code(code, failures)
