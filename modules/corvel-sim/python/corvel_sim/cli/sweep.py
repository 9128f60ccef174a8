"""corvel-sim sweep: a program's trials over a grid of settings, and which combination is best."""

from __future__ import annotations

import argparse
import sys
from typing import Any

from corvel_sim.cli.common import (
    fan_out,
    checked_trial_options,
    check_require_rates,

    add_setting_options,
    add_trial_options,
    EXIT_GOAL_MISSED,
    PROG,
    Failure,
    check_asked,
    failed_reports_code,
    require_name,
    require_scene,
    settings_asked,
    write_all,
)
from corvel_sim.run.ending_signals import noted
from corvel_sim.run.outputs import Output, OutputError, refuse_overwriting
from corvel_sim.run.settings import SettingError
from corvel_sim.experiments.sweep_grid import Grid, parse_varies


def add_sweep_command(commands: Any) -> None:
    sweep = commands.add_parser(
        "sweep",
        help="Run a program's trials for every combination of some settings' values, and say "
             "which is best",
        formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog="Every combination of the --vary values runs the same seeds, with --set as "
               "well. One row per\ncombination: its success rate with its 95% interval, the "
               "median time to the goal, the\nmean wall contacts. With --require (or "
               "--require-lower) RATE it names the best combination\nthat clears RATE: for "
               "one numeric --vary its largest value; else the highest lower bound,\nthen the "
               "highest rate, and on a full tie the first combination in the grid's order "
               "(the\nfirst --vary's values changing slowest). A best that is not "
               "significantly better than a\nneighbour (the next larger value; in a grid, "
               "one step along one name) on the seeds where\nonly one of the two succeeded "
               "(McNemar's exact test, 5%) is flagged beneath it.\nExit "
               "codes: 0 a combination clears (or nothing was required); 1 trials were lost "
               "or a file\nis wrong; 3 no combination clears; 130 after Ctrl-C, 143 after "
               "SIGTERM, 129 after SIGHUP\n(the finished trials are reported, marked partial).")
    sweep.add_argument("scene", help="Scene file (JSON)")
    sweep.add_argument("python_program", metavar="PROGRAM.py", help="Python robot program")
    sweep.add_argument(
        "--vary", action="append", default=[], dest="varies", metavar="NAME=VALUES",
        required=True,
        help="A program constant or scene path (as --set names them) and its values: a comma "
             "list of Python literals (SPEED=0.2,0.3,0.4) or a range START:STOP:STEP, STOP "
             "included when a step lands on it (SPEED=0.2:0.6:0.1). Repeat for a grid")
    add_trial_options(
        sweep, runs="Trials per combination",
        first_seed="Seed of the first trial of each combination",
        stall_timeout="Real seconds a trial may stand still before it is run again alone")
    required = sweep.add_mutually_exclusive_group()
    required.add_argument("--require", type=float, metavar="RATE",
                          help="Name the best combination whose success rate reaches RATE "
                               "(0 to 1): for one numeric --vary its largest value, else the "
                               "highest lower bound, then rate, then the first in the grid's "
                               "order; exit with 3 when none does")
    required.add_argument("--require-lower", type=float, metavar="RATE",
                          help="The same, for the 95%% interval's lower bound")
    add_setting_options(sweep)
    sweep.add_argument("--csv", help="Write one row per combination to this CSV file")
    sweep.add_argument("--trials-csv", metavar="F",
                       help="Write one row per trial, with its combination's values, to this "
                            "CSV file")
    sweep.add_argument("--html", help="Write the report, the success rate against the values, "
                                      "to this HTML file")


def _outputs(args: argparse.Namespace) -> dict[str, Output]:
    """The reports asked for, each checked before anything runs."""
    given = [(flag, getattr(args, attribute)) for flag, attribute in
             (("--csv", "csv"), ("--trials-csv", "trials_csv"), ("--html", "html"))]
    for flag, path in given:
        require_name(path, flag)
    asked = [(flag, path) for flag, path in given if path is not None]
    try:
        refuse_overwriting(asked, [("scene", args.scene), ("program", args.python_program)])
        paths = [path for _, path in asked]
        for flag, path in asked:
            if paths.count(path) > 1:
                raise Failure(f"{flag} {path}: another report goes to the same file")
        outputs = {flag: Output(path) for flag, path in asked}
        for output in outputs.values():
            output.check()
    except OutputError as error:
        raise Failure(str(error)) from None
    return outputs


def sweep_command(args: argparse.Namespace) -> int:
    # A signal is only noted: the fan-out stops at it, and the reports and the summary of
    # what finished are written whole before the command ends with its code.
    with noted():
        return _sweep(args)


def _sweep(args: argparse.Namespace) -> int:
    from corvel_sim.experiments.seeded_sweep import sweep as run_sweep
    from corvel_sim.pages.sweep_page import sweep_page
    from corvel_sim.experiments.sweep_report import SweepReport

    require_scene(args)
    require_name(args.python_program, "program")
    stall_timeout = checked_trial_options(args)
    check_require_rates(args)
    settings = settings_asked(args)
    try:
        varies = parse_varies(args.varies)
        Grid.of(varies, settings)
    except SettingError as error:
        raise Failure(str(error)) from None
    outputs = _outputs(args)
    check = check_asked(args)
    rate = args.require if args.require is not None else args.require_lower
    lower = args.require_lower is not None
    ran = fan_out(lambda progress: run_sweep(
        args.scene, args.python_program, varies, runs=args.runs, first_seed=args.first_seed,
        jobs=args.jobs, seconds=args.duration, entry=args.entry, stall_timeout=stall_timeout,
        settings=settings, check=check, progress=progress), SweepReport)
    if ran is None:
        return 1
    report, code = ran
    # The summary and every report that can be written, whatever else failed or ended it.
    failures = write_all([(outputs.get("--csv"), report.csv),
                          (outputs.get("--trials-csv"), report.trials_csv),
                          (outputs.get("--html"), lambda: sweep_page(report, rate))])
    sys.stdout.write(report.summary(rate, lower=lower))
    if code == 0 and report.lost:
        print(f"{PROG}: {report.lost} trial{' was' if report.lost == 1 else 's were'} lost; "
              "their combinations were not judged", file=sys.stderr)
        code = 1
    elif code == 0 and rate is not None and report.best(rate, lower=lower) is None:
        measure = "95% interval's lower bound" if lower else "success rate"
        flag = "--require-lower" if lower else "--require"
        print(f"{PROG}: no combination's {measure} reaches {rate:.1%} ({flag})",
              file=sys.stderr)
        code = EXIT_GOAL_MISSED
    return failed_reports_code(code, failures)

