"""corvel-sim: drive a simulated robot from the command line.

    corvel-sim run SCENE PROGRAM.py [--entry NAME] [--duration S] [--seed N] [--realtime]
                   [--stall-timeout S] [--csv F] [--svg F] [--html F]
    corvel-sim run SCENE [--program TIMELINE.json] [--dt S] [--duration S] [--csv F] ...
    corvel-sim trials SCENE PROGRAM.py --runs N [--jobs J] [--first-seed S] [--duration S]
                   [--entry NAME] [--require RATE] [--csv F] [--html F]
    corvel-sim run SCENE PROGRAM.py --live [--port N] [--open] ...
    corvel-sim drive SCENE [--port N] [--open] [--seed N]
    corvel-sim show SCENE [--svg F] [--html F]
    corvel-sim check SCENE

Exit codes: 0 done; 1 a file, option or program failed (the message says which), or trials
were lost; 2 the command line itself is wrong; 3 the scene's goal was missed (run), or fewer
trials succeeded than --require asks (trials); a program's sys.exit(n) gives n; 130 after
Ctrl-C, 143 after SIGTERM.
Every report asked for is written however the run ends, each whole or not at all.
"""

from __future__ import annotations

import argparse
import importlib.metadata
import os
import signal
import sys
import threading
import traceback
import warnings
from collections.abc import Callable, Iterator, Sequence
from contextlib import contextmanager
from dataclasses import dataclass, field
from pathlib import Path
from typing import IO, TYPE_CHECKING, Any, Literal, NoReturn, cast

from corvel_sim import _native
from corvel_sim.errors import ProgramError, ProgramIgnoredStop, ProgramStalled, ProgramWarning
from corvel_sim.outputs import Output, OutputError, Staged, refuse_overwriting
from corvel_sim.program import DEFAULT_ENTRY, Program, load_program
from corvel_sim.user_code import PACKAGE
from corvel_sim.run_control import PageClosed, Terminated
from corvel_sim.simulation import (
    DEFAULT_STALL_TIMEOUT,
    MAX_RUN_SECONDS,
    GoalOutcome,
    Simulation,
)
from corvel_sim.virtual_time import Pacer

if TYPE_CHECKING:
    from corvel_sim.live import LivePage

PROG = "corvel-sim"
DEFAULT_PROGRAM_SECONDS = 30.0
TIMELINE_SECONDS = 5.0
# Exit codes of a run that a signal ended, as a shell reports a process killed by it.
EXIT_GOAL_MISSED = 3
EXIT_INTERRUPTED = 128 + signal.SIGINT
EXIT_TERMINATED = 128 + signal.SIGTERM

# Our own files, as the interpreter names them in code objects and tracebacks.


class Failure(Exception):
    """An error for the user: each line is printed after "corvel-sim: ", and the exit code is 1."""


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
                                     metavar="{run,drive,show,trials,check}", parser_class=_Parser)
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
               "program failed or\nstalled, or a file or option is wrong; 2 the command line "
               "is wrong; 3 the scene's goal was missed;\nsys.exit(n) in the program gives n; "
               "130 after Ctrl-C, 143 after SIGTERM. The reports are\nwritten however the run "
               "ends.")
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
               "1 trials were lost or a file is wrong; 3 fewer\nsucceeded than --require asks; "
               "130 after Ctrl-C (the finished trials are reported, marked partial).")
    trials.add_argument("scene", help="Scene file (JSON)")
    trials.add_argument("python_program", metavar="PROGRAM.py", help="Python robot program")
    trials.add_argument("--runs", type=int, required=True, help="Number of trials")
    trials.add_argument("--jobs", type=int,
                        help=f"Worker processes (default: the CPU count, {os.cpu_count()})")
    trials.add_argument("--first-seed", type=int, default=0,
                        help="Seed of the first trial; the others follow it (default: 0)")
    trials.add_argument("--duration", type=float, default=DEFAULT_PROGRAM_SECONDS,
                        help=f"Simulated seconds per trial (default: "
                             f"{DEFAULT_PROGRAM_SECONDS:g})")
    trials.add_argument("--entry", default=DEFAULT_ENTRY,
                        help=f"Entry function of PROGRAM.py (default: {DEFAULT_ENTRY})")
    trials.add_argument("--require", type=float, metavar="RATE",
                        help="Exit with 3 unless at least this share of the trials succeeded "
                             "(0 to 1, e.g. 0.95)")
    trials.add_argument("--csv", help="Write one row per trial to this CSV file")
    trials.add_argument("--html", help="Write the report, with every trial's path on the table, "
                                       "to this HTML file")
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


def _require_scene(args: argparse.Namespace) -> None:
    path: str = args.scene
    _require_name(path, "scene")
    if path.endswith(".py"):
        program = getattr(args, "python_program", None)
        # What the command line should have been, as far as it can be told.
        if args.command in ("show", "drive"):
            raise Failure(f"{path}: this is a Python program, not a scene: {PROG} "
                          f"{args.command} takes a scene file")
        # `check` on a program most likely meant to run it.
        command = "run" if args.command == "check" else args.command
        fixed = (f"{PROG} {command} {program} {path}" if program is not None
                 else f"{PROG} {command} SCENE {path}")
        raise Failure(f"{path}: this is a Python program, not a scene; the scene comes first: "
                      f"{fixed}")


def _require_name(path: str | None, what: str) -> None:
    # "" would otherwise read as "no file".
    if path is not None and path == "":
        raise Failure(f"{what}: the file name is empty")


def _check(args: argparse.Namespace) -> int:
    _require_scene(args)
    scene = _native.Scene.load(args.scene)
    _print_warnings(scene, args.scene)
    print(scene.check_report(args.scene))
    return 0


def _print_warnings(scene: _native.Scene, path: str) -> None:
    for warning in scene.warnings():
        print(f"{path}: warning: {warning}", file=sys.stderr)


def _scene_given_as_timeline(problems: list[str]) -> list[str]:
    """A scene given as --program reads as a timeline full of unknown keys: say what it is."""
    first = problems[0] if problems else ""
    path = first.split(": ", 1)[0]
    if path and first.startswith(f"{path}: ") and ": unknown key" in first:
        try:
            _native.Scene.load(path)
        except (_native.SceneError, ValueError, OSError):
            return problems
        return [f"{path}: this is a scene, not a timeline of motor commands (it has \"robot\"); "
                f"a run takes one scene, then a Python program or --program TIMELINE.json"]
    return problems


def _load_both(load_scene: Callable[[], _native.Scene],
               load_program_file: Callable[[], _native.DriveProgram]
               ) -> tuple[_native.Scene, _native.DriveProgram]:
    """Both files are read before either's problems are reported, so that one run shows
    every mistake in both."""
    problems: list[str] = []
    scene = program = None
    try:
        scene = load_scene()
    except _native.SceneError as error:
        problems += str(error).splitlines()
    try:
        program = load_program_file()
    except _native.SceneError as error:
        problems += str(error).splitlines()
        if scene is not None:
            problems = _scene_given_as_timeline(problems)
    if problems:
        raise Failure("\n".join(problems))
    assert scene is not None and program is not None
    return scene, program


# -- the reports ---------------------------------------------------------------------------

@dataclass
class _Reports:
    """The reports a run asked for. Each is checked before the run; the CSV is written row by
    row into a temporary file beside its target as the run goes; all are put in place, whole,
    when the run has ended, however it ended."""

    csv: Output | None = None
    svg: Output | None = None
    html: Output | None = None
    csv_staged: Staged | None = field(default=None, init=False)

    @classmethod
    def asked(cls, args: argparse.Namespace, inputs: Sequence[tuple[str, str]],
              kinds: Sequence[str] = ("--csv", "--svg", "--html")) -> _Reports:
        flags: list[tuple[str, str | None]] = [
            (flag, getattr(args, flag[2:]) if flag in kinds else None)
            for flag in ("--csv", "--svg", "--html")]
        for flag, path in flags:
            _require_name(path, flag)
        given = [(flag, path) for flag, path in flags if path is not None]
        try:
            refuse_overwriting(given, inputs)
            reports = cls(*(Output(path) if path is not None else None for _, path in flags))
            for output in reports.all():
                output.check()
        except OutputError as error:
            raise Failure(str(error)) from None
        return reports

    def all(self) -> list[Output]:
        return [output for output in (self.csv, self.svg, self.html) if output is not None]

    def csv_path(self) -> str:
        """Where the run writes its CSV as it goes ("" for no CSV)."""
        if self.csv is None:
            return ""
        if self.csv.is_stream():
            return str(self.csv.path)
        try:
            self.csv_staged = self.csv.stage()
        except OutputError as error:
            raise Failure(str(error)) from None
        return self.csv_staged.path

    def write(self, finish_csv: Callable[[], None], record: _native.RunRecord,
              title: str) -> None:
        try:
            if self.csv is not None:
                try:
                    finish_csv()
                except RuntimeError as error:
                    message = str(error)
                    if self.csv_staged is not None:
                        message = message.replace(self.csv_staged.path, str(self.csv.path))
                    raise Failure(message) from None
                if self.csv_staged is not None:
                    self.csv_staged.commit()
                    self.csv_staged = None
            if self.svg is not None:
                self.svg.write(lambda: record.svg(title))
            if self.html is not None:
                self.html.write(lambda: record.html(title))
        except OutputError as error:
            raise Failure(str(error)) from None
        finally:
            self.discard()

    def discard(self) -> None:
        if self.csv_staged is not None:
            self.csv_staged.discard()
            self.csv_staged = None


# -- timeline runs -------------------------------------------------------------------------

def _run(args: argparse.Namespace) -> int:
    # Everything is read and checked before the world is attached or anything is written.
    python_program: str | None = args.python_program
    if args.scene.endswith(".py") and python_program is not None:
        raise Failure(f"the scene comes first, then the program: {PROG} run {python_program} "
                      f"{args.scene}")
    _require_scene(args)
    _require_name(python_program, "program")
    _require_name(args.program, "--program")
    _check_live_options(args)
    if python_program is not None:
        return _run_python(args, python_program)
    if args.entry is not None:
        raise Failure("--entry names the entry function of a Python program: give the "
                      "program file after the scene")
    for given, flag in ((args.realtime, "--realtime paces"),
                        (args.stall_timeout is not None, "--stall-timeout stops"),
                        (args.live, "--live shows")):
        if given:
            raise Failure(f"{flag} a Python program's run: give the program file after the "
                          "scene")
    if args.program is not None and args.program.endswith(".py"):
        raise Failure(f"{args.program} is a Python program; give it after the scene: "
                      f"{PROG} run {args.scene} {args.program}")
    inputs = [("scene", args.scene)]
    if args.program is not None:
        inputs.append(("timeline", args.program))
    reports = _Reports.asked(args, inputs)
    scene, timeline = _load_both(
        lambda: _native.Scene.load(args.scene),
        lambda: (_native.DriveProgram.load(args.program) if args.program is not None
                 else _native.DriveProgram()))
    dt = 0.05 if args.dt is None else args.dt
    duration = args.duration
    if duration is None:
        duration = TIMELINE_SECONDS if timeline.empty else timeline.duration
    _native.tick_count(dt, duration)
    _print_warnings(scene, args.scene)
    if args.program is None:
        print(f"{PROG}: warning: no program given: the motors stay off for {duration:g} s "
              f"(give a Python program after the scene, or --program TIMELINE.json)",
              file=sys.stderr)
    ended = None
    code = 0
    try:
        seed = 0 if args.seed is None else args.seed
        if not 0 <= seed < 2**32:
            raise Failure(f"--seed must be 0 to 4294967295, got {seed}")
        run = _native.TimelineRun(scene, timeline, dt, duration, args.scene, reports.csv_path(),
                                  seed)
        try:
            try:
                run.run()
            except KeyboardInterrupt:
                ended, code = "interrupted (Ctrl-C)", EXIT_INTERRUPTED
            except Terminated:
                ended, code = "terminated (SIGTERM)", EXIT_TERMINATED
            record = run.record()
            reports.write(run.finish_csv, record, scene.label or args.scene)
        finally:
            run.close()
    finally:
        reports.discard()
    print(f"scene       {args.scene}")
    if args.program is not None:
        print(f"program     {args.program}")
    if ended is not None:
        print(f"ended       {ended} at {record.time:.3f} s")
    sys.stdout.write(record.summary(dt))
    if code == 0 and record.goal is not None and record.goal.status != "met":
        return EXIT_GOAL_MISSED
    return code


# -- Python program runs -------------------------------------------------------------------

@dataclass
class _Ending:
    """How a program's run ended, for the summary and the exit code."""

    line: str
    code: int = 0
    message: str | None = None       # printed after "corvel-sim: " on stderr
    traceback: BaseException | None = None


def _run_python(args: argparse.Namespace, program_path: str) -> int:
    if args.program is not None:
        raise Failure(f"give either a Python program ({program_path}) or a timeline "
                      f"(--program {args.program}), not both")
    if args.dt is not None:
        raise Failure("--dt sets the tick of a timeline; a Python program sets its own pace "
                      "with time.sleep()")
    if program_path.endswith(".json"):
        raise Failure(_what_json_is(program_path, args.scene))
    duration = DEFAULT_PROGRAM_SECONDS if args.duration is None else args.duration
    if not duration > 0 or duration == float("inf"):
        raise Failure(f"--duration must be a positive number of seconds, got {duration:g}")
    if duration > MAX_RUN_SECONDS:
        raise Failure(f"--duration {duration:g} s is more simulated time than can be run at "
                      f"once (at most {MAX_RUN_SECONDS:.0f} s, "
                      f"{MAX_RUN_SECONDS / 86400:.1f} days)")
    stall_timeout = DEFAULT_STALL_TIMEOUT if args.stall_timeout is None else args.stall_timeout
    if not 0 < stall_timeout < float("inf"):
        raise Failure(f"--stall-timeout must be a positive number of seconds, got "
                      f"{stall_timeout:g}")
    seed = _seed(args)
    if args.live and args.realtime:
        raise Failure("--live paces the run itself (real time, or faster from the page): leave "
                      "out --realtime")
    reports = _Reports.asked(args, [("scene", args.scene), ("program", program_path)])
    scene = _native.Scene.load(args.scene)
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("always", ProgramWarning)
            warnings.showwarning = _show_program_warning
            program = load_program(program_path, args.entry or DEFAULT_ENTRY)
    except ProgramError as error:
        raise Failure(str(error)) from None
    except Exception as error:
        # The program file's own top-level code failed: its traceback is the message.
        _print_program_traceback(error, program_path)
        return 1
    sim = Simulation.from_scene(scene, name=args.scene, seed=seed)
    session = sim._session
    session.keep_ticks(0)  # the reports need no tick at full resolution: the CSV streams
    try:
        _print_warnings(scene, args.scene)
        csv_path = reports.csv_path()
        if csv_path:
            session.stream_csv(csv_path)
        with _live_page(args, sim, scene, "run") as live:
            ending = _run_program(sim, program, duration, args.realtime, stall_timeout,
                                  live.run if live is not None else None)
            _farewell(live, ending, sim.goal)
        _flush_stdout()
        if ending.message is not None:
            print(f"{PROG}: {ending.message}", file=sys.stderr)
        if ending.traceback is not None:
            _print_program_traceback(ending.traceback, program_path)
        # The reports of a failed or stopped run are written too: they show what led to it.
        reports.write(session.finish_csv, sim.record(), sim.title)
    finally:
        reports.discard()
        sim.close()
    print(f"scene       {args.scene}")
    print(f"program     {program_path}")
    print(f"ended       {ending.line}")
    record = sim.record()
    sys.stdout.write(record.summary(None))
    if ending.code == 0 and record.goal is not None and record.goal.status != "met":
        return EXIT_GOAL_MISSED
    return ending.code


def _what_json_is(path: str, scene: str) -> str:
    """What a .json file given where the Python program belongs is, and what to do with it."""
    try:
        _native.DriveProgram.load(path)
        return (f"{path} looks like a timeline of motor commands; give it with --program: "
                f"{PROG} run {scene} --program {path}")
    except _native.SceneError as error:
        as_timeline = str(error).splitlines()[0]
    try:
        _native.Scene.load(path)
        return (f"{path} is a scene, not a program: a run takes one scene, then a Python "
                f"program (PROGRAM.py) or a timeline (--program TIMELINE.json)")
    except _native.SceneError:
        pass
    return (f"{path} is not a Python program, and it does not load as a timeline of motor "
            f"commands either: {as_timeline}")


def _run_program(sim: Simulation, program: Program, duration: float, realtime: bool,
                 stall_timeout: float, pacer: Pacer | None = None) -> _Ending:
    signals: dict[int, type[BaseException]] = {signal.SIGINT: KeyboardInterrupt,
                                               signal.SIGTERM: Terminated}
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("always", ProgramWarning)
            warnings.showwarning = _show_program_warning
            outcome = sim._run(program, duration, realtime=realtime,
                               stall_timeout=stall_timeout, signals=signals, pacer=pacer)
    except ProgramStalled as error:
        return _Ending(f"the program stalled at {sim.time:.3f} s", 1, message=str(error))
    except ProgramIgnoredStop as error:
        return _Ending(f"the program was stopped by force at {sim.time:.3f} s", 1,
                       message=str(error))
    except ProgramError as error:
        return _Ending(f"the program failed at {sim.time:.3f} s", 1, message=str(error))
    except KeyboardInterrupt as error:
        return _Ending(f"interrupted (Ctrl-C) at {sim.time:.3f} s", EXIT_INTERRUPTED,
                       message=_notes(error))
    except Terminated as error:
        return _Ending(f"terminated (SIGTERM) at {sim.time:.3f} s", EXIT_TERMINATED,
                       message=_notes(error))
    except PageClosed as error:
        return _Ending(f"the page was closed at {sim.time:.3f} s", message=_notes(error))
    except SystemExit as error:
        code, text = _exit_code(error.code)
        return _Ending(f"the program called sys.exit({error.code!r}) at {sim.time:.3f} s",
                       code, message=text)
    except BaseException as error:
        return _Ending(f"the program failed at {sim.time:.3f} s", 1, traceback=error)
    if outcome.ended == "time":
        return _Ending(f"time up at {outcome.time:.3f} s")
    returned = "" if outcome.value is None else f", returning {_short(repr(outcome.value))}"
    return _Ending(f"the program returned at {outcome.time:.3f} s{returned}")


def _notes(error: BaseException) -> str | None:
    notes = getattr(error, "__notes__", None)
    return "\n".join(notes) if notes else None


def _exit_code(code: object) -> tuple[int, str | None]:
    """What sys.exit(code) would have made of the process: its exit code and what it prints."""
    if code is None:
        return 0, None
    if isinstance(code, int):
        return code & 0xFF, None
    return 1, str(code)


def _short(text: str, limit: int = 80) -> str:
    return text if len(text) <= limit else text[:limit - 3] + "..."


def _show_program_warning(message: Warning | str, category: type[Warning], filename: str,
                          lineno: int, file: IO[str] | None = None,
                          line: str | None = None) -> None:
    print(f"{PROG}: warning: {message}", file=sys.stderr)


def _print_program_traceback(error: BaseException, program_path: str) -> None:
    """The traceback of `error` in the program's frames only: the library's frames before and
    after them are left out, so that it reads as it would on the robot."""
    _flush_stdout()
    frames = [frame for frame in traceback.extract_tb(error.__traceback__)
              if not frame.filename.startswith(PACKAGE)]
    lines = traceback.format_exception(type(error), error, None)
    if frames:
        lines = (["Traceback (most recent call last):\n"]
                 + traceback.format_list(frames) + lines)
    sys.stderr.write("".join(lines))


# -- the live page, driving by keyboard, the scene's preview ---------------------------------

def _seed(args: argparse.Namespace) -> int:
    seed = 0 if args.seed is None else int(args.seed)
    if not 0 <= seed < 2**32:
        raise Failure(f"--seed must be 0 to 4294967295, got {seed}")
    return seed


def _check_live_options(args: argparse.Namespace) -> None:
    live = getattr(args, "live", True)
    for given, flag in ((args.port is not None, "--port"), (args.open, "--open")):
        if given and not live:
            raise Failure(f"{flag} is for the live page: add --live")
    if args.port is not None and not 0 <= args.port <= 65535:
        raise Failure(f"--port must be 0 to 65535, got {args.port}")


@contextmanager
def _live_page(args: argparse.Namespace, sim: Simulation, scene: _native.Scene,
               mode: Literal["run", "drive"]) -> Iterator[LivePage | None]:
    """The run's live page when it is asked for (drive always has one): served, its address
    printed (and opened with --open) before the run, and stopped after it."""
    if not getattr(args, "live", True):
        yield None
        return
    from corvel_sim.live import LivePage

    port = 0 if args.port is None else args.port
    try:
        page = LivePage(scene, sim.title, mode, sim.drive.supports_lateral_motion(), port)
    except OSError as error:
        raise Failure(f"the live page cannot listen on 127.0.0.1 port {port}: "
                      f"{error.strerror or error}") from None
    try:
        print(f"live page   {page.url}", flush=True)
        action = "the run starts when the page opens; " if mode == "run" else ""
        print(f"            {action}close the page or press Ctrl-C to end", flush=True)
        if args.open:
            import webbrowser

            if not webbrowser.open(page.url):
                print(f"{PROG}: no browser could be opened: open the address above in one",
                      file=sys.stderr)
        yield page
    finally:
        page.close()


def _farewell(live: LivePage | None, ending: _Ending, goal: GoalOutcome | None = None) -> None:
    """The live page's last word once the run has ended: how, as the summary says, and how
    the scene's goal went."""
    if live is not None:
        live.ended = ending.line
        if goal is not None:
            live.ended += (f"; goal met at {goal.met_at:.3f} s" if goal.met and goal.met_at
                           is not None else f"; goal missed: {goal.why_missed}")


def _drive(args: argparse.Namespace) -> int:
    from corvel_sim.driving import keyboard_drive

    _require_scene(args)
    _check_live_options(args)
    seed = _seed(args)
    scene = _native.Scene.load(args.scene)
    _print_warnings(scene, args.scene)
    sim = Simulation.from_scene(scene, name=args.scene, seed=seed)
    sim._session.keep_ticks(0)
    try:
        with _live_page(args, sim, scene, "drive") as live:
            assert live is not None
            ending = _run_program(sim, keyboard_drive(live.run), MAX_RUN_SECONDS, False,
                                  DEFAULT_STALL_TIMEOUT, live.run)
            _farewell(live, ending)
        _flush_stdout()
        if ending.message is not None:
            print(f"{PROG}: {ending.message}", file=sys.stderr)
        if ending.traceback is not None:
            traceback.print_exception(ending.traceback)
    finally:
        sim.close()
    print(f"scene       {args.scene}")
    print(f"ended       {ending.line}")
    sys.stdout.write(sim.record().summary(None))
    return ending.code


def _show(args: argparse.Namespace) -> int:
    _require_scene(args)
    if args.svg is None and args.html is None:
        raise Failure("show draws the scene into a file: give --svg FILE, --html FILE or both")
    reports = _Reports.asked(args, [("scene", args.scene)], kinds=("--svg", "--html"))
    scene = _native.Scene.load(args.scene)
    _print_warnings(scene, args.scene)
    title = scene.label or args.scene
    try:
        if reports.svg is not None:
            reports.svg.write(lambda: _native.scene_svg(scene, title))
        if reports.html is not None:
            reports.html.write(lambda: _native.scene_html(scene, title))
    except OutputError as error:
        raise Failure(str(error)) from None
    return 0


# -- trials ----------------------------------------------------------------------------------

def _trials(args: argparse.Namespace) -> int:
    from corvel_sim.seeded_trials import TrialsReport, trials as run_trials

    _require_scene(args)
    _require_name(args.python_program, "program")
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
    reports = _Reports.asked(args, [("scene", args.scene), ("program", args.python_program)],
                             kinds=("--csv", "--html"))
    bar = _ProgressBar(sys.stderr)
    interrupted = False
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("always", ProgramWarning)
            warnings.showwarning = _show_program_warning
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


class _ProgressBar:
    """Trials done, on a terminal: one line redrawn in place. Nothing when not a terminal."""

    def __init__(self, stream: IO[str]) -> None:
        self._stream = stream
        self._shown = stream.isatty()
        self._drawn = False

    def show(self, done: int, total: int) -> None:
        if not self._shown:
            return
        width = 30
        filled = width * done // max(total, 1)
        self._stream.write(f"\r[{'#' * filled}{'.' * (width - filled)}] {done}/{total} trials")
        self._stream.flush()
        self._drawn = True

    def close(self) -> None:
        if self._drawn:
            self._stream.write("\r\033[K")
            self._stream.flush()


# -- output that never breaks the run ------------------------------------------------------

class _TolerantStream:
    """Standard output that, once its reader has gone (``corvel-sim ... | head``), drops what
    follows instead of failing the run with a broken pipe."""

    def __init__(self, stream: IO[str]) -> None:
        self._stream = stream
        self._gone = False

    def __getattr__(self, name: str) -> Any:
        return getattr(self._stream, name)

    def write(self, text: str) -> int:
        if not self._gone:
            try:
                self._stream.write(text)
            except BrokenPipeError:
                self._gone = True
        return len(text)

    def flush(self) -> None:
        if not self._gone:
            try:
                self._stream.flush()
            except BrokenPipeError:
                self._gone = True

    @property
    def gone(self) -> bool:
        return self._gone


def _flush_stdout() -> None:
    try:
        sys.stdout.flush()
    except BrokenPipeError:
        pass


@contextmanager
def _tolerant_stdout() -> Iterator[_TolerantStream]:
    original = sys.stdout
    stream = _TolerantStream(original)
    sys.stdout = cast(IO[str], stream)
    try:
        yield stream
    finally:
        _flush_stdout()
        sys.stdout = original
        if stream.gone:
            # Nothing more can reach the reader; Python's own flush at exit must not complain.
            devnull = os.open(os.devnull, os.O_WRONLY)
            os.dup2(devnull, original.fileno())
            os.close(devnull)


def _on_sigterm(signum: int, frame: object) -> None:
    raise Terminated()


def main(argv: Sequence[str] | None = None) -> int:
    args = _parser().parse_args(argv)
    previous = signal.getsignal(signal.SIGTERM)
    is_main = threading.current_thread() is threading.main_thread()
    if is_main:
        signal.signal(signal.SIGTERM, _on_sigterm)
    try:
        with _tolerant_stdout():
            return _main(args)
    finally:
        if is_main:
            signal.signal(signal.SIGTERM, previous)


def _main(args: argparse.Namespace) -> int:
    try:
        if args.command == "trials":
            return _trials(args)
        if args.command in ("drive", "show"):
            return _drive(args) if args.command == "drive" else _show(args)
        return _check(args) if args.command == "check" else _run(args)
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
    except Terminated:
        print(f"{PROG}: terminated", file=sys.stderr)
        return EXIT_TERMINATED


if __name__ == "__main__":
    sys.exit(main())
