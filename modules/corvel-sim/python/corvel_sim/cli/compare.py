"""corvel-sim compare: two programs (or one program with two sets of settings) on the same
seeds, and whether the seeds where only one succeeded show that one is better."""

from __future__ import annotations

import argparse
import re
import sys
from collections.abc import Callable

from corvel_sim.cli.common import (
    fan_out,
    checked_trial_options,

    PROG,
    Failure,
    Reports,
    add_setting_options,
    add_trial_options,
    check_asked,
    failed_reports_code,
    require_name,
    require_scene,
    settings_asked,
    write_all,
)
from corvel_sim.run.ending_signals import noted
from corvel_sim.run.settings import SettingError, Settings, parse_settings

# Each side's own settings: named --set-a and --set-b so that they stand beside --set in the
# help and complete from "--set" in a shell.
SIDE_FLAGS = {"A": "--set-a", "B": "--set-b"}


def add_compare_command(commands: argparse._SubParsersAction) -> None:  # type: ignore[type-arg]
    compare = commands.add_parser(
        "compare",
        help="Run two programs (or one with two sets of settings) on the same seeds and say "
             "whether one is really better",
        formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog="Both sides run every seed, so each seed's imperfections are the same for both; "
               "the seeds where\nonly one succeeded decide (McNemar's exact test). One program "
               "compared with itself: give\n--set-a and --set-b. Exit codes: 0 the comparison "
               "ran; 1 trials were lost or a file is wrong;\n130 after Ctrl-C, 143 after SIGTERM, "
               "129 after SIGHUP (what finished is reported, marked\npartial).")
    compare.add_argument("scene", help="Scene file (JSON)")
    compare.add_argument("program_a", metavar="A.py", help="Python robot program A")
    compare.add_argument("program_b", metavar="B.py", nargs="?",
                         help="Python robot program B (default: A again, with --set-b)")
    add_trial_options(
        compare, runs="Number of seeds; each runs once with A and once with B",
        first_seed="The first seed; the others follow it", entry_of="both programs",
        stall_timeout="Real seconds a trial's program may run without the simulated time "
                      "moving before the trial is run again alone")
    add_setting_options(compare)
    for side, flag in SIDE_FLAGS.items():
        compare.add_argument(
            flag, action="append", default=[], dest=f"settings_{side.lower()}",
            metavar="NAME=VALUE",
            help=f"As --set, for side {side} alone (a name given by --set may not be given "
                 "again here). Repeatable")
    compare.add_argument("--csv", help="Write one row per seed to this CSV file")


def _side_settings(args: argparse.Namespace, side: str) -> Settings:
    flag = SIDE_FLAGS[side]
    try:
        return parse_settings(getattr(args, f"settings_{side.lower()}"))
    except SettingError as error:
        raise Failure(_as_flag(str(error), flag)) from None


def _as_flag(message: str, flag: str) -> str:
    """A setting's message, naming the option the user gave it with."""
    return re.sub(r"--set(?= )", flag, message)


def compare_command(args: argparse.Namespace) -> int:
    # A signal is only noted: the fan-out stops at it, and the reports and the summary of
    # what finished are written whole before the command ends with its code.
    with noted():
        return _compare(args)


def _compare(args: argparse.Namespace) -> int:
    from corvel_sim.experiments.compare_report import ComparisonReport
    from corvel_sim.experiments.paired_trials import compare

    require_scene(args)
    require_name(args.program_a, "program A")
    require_name(args.program_b, "program B")
    stall_timeout = checked_trial_options(args)
    shared = settings_asked(args)
    own = {side: _side_settings(args, side) for side in SIDE_FLAGS}
    for side, given in own.items():
        for name in given:
            if name in shared:
                raise Failure(f"{SIDE_FLAGS[side]} {name}: {name} is given by --set already, "
                              "for both sides: give it once, with --set for both or with "
                              "--set-a and --set-b for each")
    inputs = [("scene", args.scene), ("program A", args.program_a)]
    if args.program_b is not None:
        inputs.append(("program B", args.program_b))
    reports = Reports.asked(args, inputs, kinds=("--csv",))
    check = check_asked(args)
    def start(progress: Callable[[int, int], None]) -> ComparisonReport:
        try:
            return compare(args.scene, args.program_a, args.program_b, runs=args.runs,
                           first_seed=args.first_seed, jobs=args.jobs, seconds=args.duration,
                           entry=args.entry, stall_timeout=stall_timeout, settings=shared,
                           a_settings=own["A"], b_settings=own["B"], check=check,
                           progress=progress)
        except ValueError as error:
            if not str(error).startswith("nothing to compare"):
                raise
            raise Failure(str(error).replace(" (a_settings, b_settings; --set-a, --set-b)",
                                             " (--set-a, --set-b)")) from None

    ran = fan_out(start, ComparisonReport, lambda message: _named_flags(message, own))
    if ran is None:
        return 1
    report, code = ran
    failures = write_all([(reports.csv, report.csv)])
    sys.stdout.write(report.summary())
    if code == 0 and report.lost:
        lost = report.lost
        print(f"{PROG}: {len(lost)} trial{' was' if len(lost) == 1 else 's were'} lost: the "
              "seeds they belong to are not compared", file=sys.stderr)
        code = 1
    return failed_reports_code(code, failures)


def _named_flags(message: str, own: dict[str, Settings]) -> str:
    """A side's setting error names the option that gave the setting: ``program B: --set
    SPEED: ...`` becomes ``program B: --set-b SPEED: ...`` when SPEED came from --set-b."""
    found = re.match(r"program (A|B): --set (\S+?)[:= ]", message)
    if found is None:
        return message
    side, name = found[1], found[2]
    if name not in own[side]:
        return message
    return message.replace("--set ", f"{SIDE_FLAGS[side]} ", 1)
