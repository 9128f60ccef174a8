"""corvel-sim: drive a simulated robot from the command line.

    corvel-sim run SCENE PROGRAM.py [--entry NAME] [--duration S] [--seed N] [--realtime]
                   [--stall-timeout S] [--set NAME=VALUE ...] [--check FILE.py:FUNCTION]
                   [--csv F] [--svg F] [--html F]
    corvel-sim run SCENE [--program TIMELINE.json] [--dt S] [--duration S] [--csv F] ...
    corvel-sim trials SCENE PROGRAM.py --runs N [--jobs J] [--first-seed S] [--duration S]
                   [--entry NAME] [--require RATE] [--require-lower RATE]
                   [--set NAME=VALUE ...] [--check FILE.py:FUNCTION] [--csv F] [--html F]
    corvel-sim sweep SCENE PROGRAM.py --vary NAME=VALUES [--vary ...] --runs N [--jobs J]
                   [--first-seed S] [--require RATE | --require-lower RATE] [--set ...]
                   [--check FILE.py:FUNCTION] [--csv F] [--trials-csv F] [--html F]
    corvel-sim compare SCENE A.py [B.py] --runs N [--jobs J] [--first-seed S] [--duration S]
                   [--set NAME=VALUE ...] [--set-a NAME=VALUE ...] [--set-b NAME=VALUE ...]
                   [--check FILE.py:FUNCTION] [--csv F]
    corvel-sim run SCENE PROGRAM.py --live [--port N] [--open] ...
    corvel-sim drive SCENE [--port N] [--open] [--seed N]
    corvel-sim show SCENE [--svg F] [--html F]
    corvel-sim check SCENE

Exit codes: 0 done; 1 a file, option, program or report failed (the message says which), or
trials were lost; 2 the command line itself is wrong; 3 the scene's goal was missed or the
--check failed (run), or fewer trials succeeded than --require or --require-lower asks (trials), or no
combination clears it (sweep); a program's sys.exit(n) or os._exit(n) gives n; 130 after
Ctrl-C, 143 after SIGTERM, 129 after SIGHUP, 142 after the program's own SIGALRM.
Every report asked for is written however the run ends, each whole or not at all.
"""

from __future__ import annotations

import argparse
import importlib.metadata
import os
import signal
import sys
from collections.abc import Iterator, Sequence
from contextlib import contextmanager, redirect_stdout
from typing import Any, NoReturn

import corvel_sim._native as _native
from corvel_sim.cli.common import (
    DEFAULT_PROGRAM_SECONDS,
    add_trial_options,
    ENDING_SIGNALS,
    EXIT_GOAL_MISSED,
    EXIT_INTERRUPTED,
    PROG,
    Failure,
    Reports,
    add_setting_options,
    ending_of,
    print_warnings,
    require_scene,
)
from corvel_sim.cli.compare import add_compare_command, compare_command
from corvel_sim.cli.run import drive_command, run_command
from corvel_sim.cli.sweep import add_sweep_command, sweep_command
from corvel_sim.cli.trials import trials_command
from corvel_sim.run.ending_signals import taking
from corvel_sim.run.outputs import Output, OutputError
from corvel_sim.run.program import DEFAULT_ENTRY
from corvel_sim.run.run_control import Terminated
from corvel_sim.run.simulation import DEFAULT_STALL_TIMEOUT
from corvel_sim.cli.terminal import tolerant_stdout


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        self.print_usage(sys.stderr)
        self.exit(2, f"{self.prog}: error: {message}\n")


def _parser() -> argparse.ArgumentParser:
    parser = _Parser(
        prog=PROG,
        description="Drive a simulated robot: run a scene under a Python program or a "
                    "timeline of motor commands, or check a scene.")
    parser.add_argument("--version", action="version", version=f"%(prog)s {_version()}")
    commands = parser.add_subparsers(dest="command", required=True,
                                     metavar="{run,drive,show,trials,sweep,compare,check}", parser_class=_Parser)
    check = commands.add_parser("check", help="Validate a scene file and report on it")
    check.add_argument("scene", help="Scene file (JSON)")

    run = commands.add_parser(
        "run",
        help="Run a scene deterministically on a virtual clock, much faster than real time",
        formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog=f"PROGRAM.py defines {DEFAULT_ENTRY}(drive) (or --entry NAME); it gets the "
               "robot's drivetrain (a kinematics.IKinematics) and reads sensors with\n"
               "irranger.ETSensor(port).raw(). Simulated time passes only in its "
               "time.sleep() calls, so its control loop must sleep on every round.\n\n"
               "Exit codes: 0 the run ended (time up, or the program returned); 1 the "
               "program failed or\nstalled, or a file, option or report failed; 2 the command "
               "line is wrong; 3 the scene's goal\nwas missed or the --check failed; sys.exit(n) "
               "or os._exit(n) in the program's main gives n; 130 after\nCtrl-C, 143 after "
               "SIGTERM, 129 after SIGHUP, 142 after the program's own SIGALRM. The reports\n"
               "are written however the run ends.")
    run.add_argument("scene", help="Scene file (JSON)")
    run.add_argument("python_program", nargs="?", metavar="PROGRAM.py",
                     help="Python robot program: runs closed loop on the scene's robot")
    run.add_argument("--entry", help=f"Entry function of PROGRAM.py (default: {DEFAULT_ENTRY})")
    run.add_argument("--program", help="Drive program (JSON): phases of motor commands; "
                                       "none: motors off")
    run.add_argument("--dt", type=float,
                     help="Tick length of a timeline run in seconds, at most 0.05 "
                          "(default: 0.05)")
    run.add_argument("--duration", type=float,
                     help="Simulated seconds (default: the timeline's length, or 5 s; "
                          f"{DEFAULT_PROGRAM_SECONDS:g} s for a Python program, which may "
                          "also end earlier by returning). A timeline run takes whole ticks, "
                          "so a duration that is not a multiple of --dt is rounded up to the "
                          "next one")
    run.add_argument("--seed", type=int,
                     help="The run's seed: it draws the scene's imperfections and the noise of "
                          "ports without a simulated sensor (default: 0)")
    run.add_argument("--realtime", action="store_true",
                     help="Pace a Python program's run to real time, to watch it")
    run.add_argument("--stall-timeout", type=float, metavar="S",
                     help="Real seconds a Python program may run without the simulated time "
                          f"moving before it is stopped as stalled (default: "
                          f"{DEFAULT_STALL_TIMEOUT:g})")
    run.add_argument("--csv", help="Write one row per tick to this CSV file")
    run.add_argument("--svg", help="Draw the table and the run into this SVG file")
    run.add_argument("--html", help="Write a replay of the run to this HTML file (one file, no "
                                    "network: open it in any browser)")
    add_setting_options(run)
    _add_live_options(run, "Show the run live in the browser as it happens, paced to real time "
                           "(faster from the page), with pause and single steps")
    _add_drive_command(commands)
    _add_show_command(commands)

    trials = commands.add_parser(
        "trials",
        help="Run a program over many seeds and report how often it succeeds",
        formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog="Each trial runs the program on the scene with its own seed, which draws the "
               "scene's imperfections.\nA trial succeeds when the scene's goal is met (without "
               "a goal: when the program ran without\nan error). Exit codes: 0 the trials ran; "
               "1 trials were lost or a file is wrong; 3 fewer\nsucceeded than --require (or --require-lower) asks; "
               "130 after Ctrl-C, 143 after SIGTERM, 129 after SIGHUP (the finished\ntrials "
               "are reported, marked partial).")
    trials.add_argument("scene", help="Scene file (JSON)")
    trials.add_argument("python_program", metavar="PROGRAM.py", help="Python robot program")
    add_trial_options(
        trials, runs="Number of trials",
        first_seed="Seed of the first trial; the others follow it",
        stall_timeout="Real seconds a trial's program may run without the simulated time "
                      "moving before the trial is run again alone, and lost if it stands still "
                      "again")
    trials.add_argument("--require", type=float, metavar="RATE",
                        help="Exit with 3 unless at least this share of the trials succeeded "
                             "(0 to 1, e.g. 0.95)")
    trials.add_argument("--require-lower", type=float, metavar="RATE",
                        help="Exit with 3 unless the 95%% interval's lower bound of the success "
                             "rate reaches this share (0 to 1): the rate is that high with 95%% "
                             "confidence")
    add_setting_options(trials)
    trials.add_argument("--csv", help="Write one row per trial to this CSV file")
    trials.add_argument("--html", help="Write the report, with every trial's path on the table, "
                                       "to this HTML file")
    add_sweep_command(commands)
    add_compare_command(commands)
    return parser


def _add_live_options(parser: argparse.ArgumentParser, live: str | None = None) -> None:
    if live is not None:
        parser.add_argument("--live", action="store_true", help=live)
    parser.add_argument("--port", type=int,
                        help="Port of the live page on 127.0.0.1 (default: a free one)")
    parser.add_argument("--open", action="store_true",
                        help="Open the live page in the browser")


def _add_drive_command(commands: Any) -> None:
    drive = commands.add_parser(
        "drive",
        help="Drive the scene's robot by keyboard in the browser, watching its sensors",
        formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog="The page shows the robot with its sensors' rays and readings as it moves. "
               "The arrow keys or\nWASD drive it, Q and E move it sideways (mecanum drive), "
               "space stops it. A click on\nthe table puts it down there; a drag puts it down "
               "facing the way dragged. Close the\npage or press Ctrl-C to end.")
    drive.add_argument("scene", help="Scene file (JSON)")
    drive.add_argument("--seed", type=int,
                       help="Noise seed of the ports without a simulated sensor (default: 0)")
    _add_live_options(drive)


def _add_show_command(commands: Any) -> None:
    show = commands.add_parser(
        "show", help="Draw a scene as it starts: the table, a grid in cm, the robot, its "
                     "sensors' rays and readings")
    show.add_argument("scene", help="Scene file (JSON)")
    show.add_argument("--svg", help="Write the picture to this SVG file")
    show.add_argument("--html", help="Write the picture in a page to this HTML file (the "
                                     "pointer's table coordinates show below it)")


def _version() -> str:
    try:
        return importlib.metadata.version("corvel-python")
    except importlib.metadata.PackageNotFoundError:
        return "(not installed: a build tree)"


def _check(args: argparse.Namespace) -> int:
    require_scene(args)
    scene = _native.Scene.load(args.scene)
    print_warnings(scene, args.scene)
    print(scene.check_report(args.scene))
    return 0


def _show(args: argparse.Namespace) -> int:
    require_scene(args)
    reports = Reports.asked(args, [("scene", args.scene)], kinds=("--svg", "--html"))
    scene = _native.Scene.load(args.scene)
    print_warnings(scene, args.scene)
    title = scene.label or args.scene
    try:
        if reports.svg is not None:
            reports.svg.write(lambda: _native.scene_svg(scene, title))
        if reports.html is not None:
            reports.html.write(lambda: _native.scene_html(scene, title))
    except OutputError as error:
        raise Failure(str(error)) from None
    return 0


@contextmanager
def _reports_alone_on_stdout(args: argparse.Namespace) -> Iterator[None]:
    """When a report goes to the standard output (`--csv /dev/stdout | ...`), everything else
    the command prints there (the program's own output, the summary) goes to the standard error
    instead, so that the report's reader gets the report alone."""
    paths = [getattr(args, name, None) for name in ("csv", "svg", "html")]
    if not any(path and Output(path).is_standard_output() for path in paths):
        yield
        return
    with redirect_stdout(sys.stderr):
        yield


def main(argv: Sequence[str] | None = None, *, last: bool = False) -> int:
    """Runs the command given by `argv` (the process's arguments by default) and returns its
    exit code. `last`: the command is all the process does (``corvel-sim``), so that a signal
    that comes as it exits is ignored rather than reported as a crash."""
    parser = _parser()
    args = parser.parse_args(argv)
    if args.command == "show" and args.svg is None and args.html is None:
        parser.error("show draws the scene into a file: give --svg FILE, --html FILE or both")
    # Ctrl-C, SIGTERM and SIGHUP end the command with its summary and reports, however they
    # come: once one has, the others only hurry that ending.
    with taking((signal.SIGINT, *ENDING_SIGNALS), for_command=True, last=last) as endings:
        with tolerant_stdout(), _reports_alone_on_stdout(args):
            code = _main(args)
    # A signal taken while the command wrote what it had: the command did not end by itself.
    if endings.code is not None and code in (0, EXIT_GOAL_MISSED):
        code = endings.code
    return code


def _main(args: argparse.Namespace) -> int:
    try:
        if args.command == "trials":
            return trials_command(args)
        if args.command == "sweep":
            return sweep_command(args)
        if args.command == "compare":
            return compare_command(args)
        if args.command in ("drive", "show"):
            return drive_command(args) if args.command == "drive" else _show(args)
        return _check(args) if args.command == "check" else run_command(args)
    except (Failure, _native.SceneError) as error:
        # One line per problem, each as a compiler would write it.
        for line in str(error).splitlines():
            print(f"{PROG}: {line}", file=sys.stderr)
        return 1
    except (ValueError, OSError, RuntimeError) as error:
        print(f"{PROG}: {error}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print(f"{PROG}: interrupted", file=sys.stderr)
        return EXIT_INTERRUPTED
    except Terminated as error:
        told, code = ending_of(error.signum)
        print(f"{PROG}: {told.split(' (')[0]}", file=sys.stderr)
        return code


if __name__ == "__main__":
    sys.exit(main())
