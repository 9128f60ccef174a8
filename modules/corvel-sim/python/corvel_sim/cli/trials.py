"""corvel-sim trials: a program over many seeds, and how often it succeeds."""

from __future__ import annotations

import argparse
import sys
import warnings

from corvel_sim.cli.common import (
    checked_trial_options,
    check_require_rates,

    print_program_traceback,
    raised_by_the_program,
    EXIT_GOAL_MISSED,
    PROG,
    Failure,
    Reports,
    check_asked,
    partial_report,
    failed_reports_code,
    number_text,
    require_name,
    require_scene,
    settings_asked,
    show_program_warning,
    write_all,
)
from corvel_sim.run.ending_signals import noted
from corvel_sim.run.errors import ProgramError, ProgramWarning
from corvel_sim.experiments.trials_report import lower_bound_hint
from corvel_sim.run.run_control import Terminated
from corvel_sim.run.settings import SettingError
from corvel_sim.cli.terminal import ProgressBar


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
    bar = ProgressBar(sys.stderr)
    code = 0
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("always", ProgramWarning)
            warnings.showwarning = show_program_warning
            report = run_trials(args.scene, args.python_program, runs=args.runs,
                                first_seed=args.first_seed, jobs=args.jobs,
                                seconds=args.duration, entry=args.entry,
                                stall_timeout=stall_timeout, settings=settings,
                                check=check, progress=bar.show)
    except (ProgramError, SettingError) as error:
        raise Failure(str(error)) from None
    except (KeyboardInterrupt, Terminated) as error:
        report, code = partial_report(error, TrialsReport)
    except Exception as error:
        if not raised_by_the_program(error):
            raise
        # The program's own top-level code failed before any trial: its traceback, as run
        # shows it.
        bar.close()
        print_program_traceback(error)
        return 1
    finally:
        bar.close()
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
