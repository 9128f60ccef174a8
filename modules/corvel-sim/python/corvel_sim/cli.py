"""corvel-sim: drive a simulated robot from the command line.

    corvel-sim run SCENE PROGRAM.py [--entry NAME] [--duration S] [--seed N] [--realtime]
                   [--csv F] [--svg F] [--html F]
    corvel-sim run SCENE [--program TIMELINE.json] [--dt S] [--duration S] [--csv F] ...
    corvel-sim check SCENE

Exit codes: 0 done, 1 a file, option or program failed (the message says which), 2 the command
line itself is wrong.
"""

from __future__ import annotations

import argparse
import importlib.metadata
import os
import sys
import traceback
import warnings
from collections.abc import Callable, Sequence
from pathlib import Path
from typing import IO, NoReturn

from corvel_sim import _native
from corvel_sim.program import DEFAULT_ENTRY, ProgramError, ProgramWarning, load_program
from corvel_sim.simulation import Simulation

PROG = "corvel-sim"
DEFAULT_PROGRAM_SECONDS = 30.0
TIMELINE_SECONDS = 5.0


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
    commands = parser.add_subparsers(dest="command", required=True, metavar="{run,check}",
                                     parser_class=_Parser)
    check = commands.add_parser("check", help="Validate a scene file and report on it")
    check.add_argument("scene", help="Scene file (JSON)")

    run = commands.add_parser(
        "run",
        help="Run a scene deterministically on a virtual clock, much faster than real time",
        formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog=f"PROGRAM.py defines {DEFAULT_ENTRY}(drive) (or --entry NAME); it gets the "
               "robot's drivetrain (a kinematics.IKinematics) and reads sensors with\n"
               "irranger.ETSensor(port).raw(). Simulated time passes only in its "
               "time.sleep() calls, so its control loop must sleep on every round.")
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
                     help="Noise seed of the ports a Python program reads that no simulated "
                          "sensor answers (default: 0)")
    run.add_argument("--realtime", action="store_true",
                     help="Pace a Python program's run to real time, to watch it")
    run.add_argument("--csv", help="Write one row per tick to this CSV file")
    run.add_argument("--svg", help="Draw the table and the run into this SVG file")
    run.add_argument("--html", help="Write a replay of the run to this HTML file (one file, no "
                                    "network: open it in any browser)")
    return parser


def _version() -> str:
    try:
        return importlib.metadata.version("corvel-python")
    except importlib.metadata.PackageNotFoundError:
        return "(not installed: a build tree)"


def _require_scene(path: str) -> None:
    _require_name(path, "scene")
    if path.endswith(".py"):
        raise Failure(f"{path}: this is a Python program, not a scene; the scene comes first: "
                      f"{PROG} run SCENE {path}")


def _require_name(path: str | None, what: str) -> None:
    # "" would otherwise read as "no file".
    if path is not None and path == "":
        raise Failure(f"{what}: the file name is empty")


def _same_file(a: str, b: str) -> bool:
    """Whether two paths name one file, also when spelt differently or reached by a link."""
    try:
        if os.path.samefile(a, b):
            return True
    except OSError:
        pass
    return os.path.realpath(os.path.abspath(a)) == os.path.realpath(os.path.abspath(b))


class _Output:
    """An output file opened before the run, so that a bad path fails at once. A regular file
    it created or emptied is removed again unless write() succeeds: a failed run, or a failed
    write of another output, leaves no empty or half-written file behind. Devices and pipes
    are left alone."""

    def __init__(self, path: str) -> None:
        self.path = path
        try:
            self._file: IO[str] | None = open(path, "w", encoding="utf-8", newline="")
        except OSError as error:
            raise Failure(f"{path}: cannot write: {error.strerror}") from None
        self._removable = Path(path).is_file() and not Path(path).is_symlink()
        self._done = False

    def write(self, text: str) -> None:
        assert self._file is not None
        try:
            self._file.write(text)
            self._file.close()
        except OSError as error:
            raise Failure(f"{self.path}: cannot write: {error.strerror}") from None
        self._done = True

    def discard(self) -> None:
        if self._done:
            return
        try:
            if self._file is not None:
                self._file.close()
        except OSError:
            pass
        if self._removable:
            try:
                os.remove(self.path)
            except OSError:
                pass


def _check(args: argparse.Namespace) -> int:
    _require_scene(args.scene)
    scene = _native.Scene.load(args.scene)
    _print_warnings(scene, args.scene)
    print(scene.check_report(args.scene))
    return 0


def _print_warnings(scene: _native.Scene, path: str) -> None:
    for warning in scene.warnings():
        print(f"{path}: warning: {warning}", file=sys.stderr)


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
    if problems:
        raise Failure("\n".join(problems))
    assert scene is not None and program is not None
    return scene, program


def _run(args: argparse.Namespace) -> int:
    # Everything is read and checked before the world is attached or anything is written.
    python_program: str | None = args.python_program
    if args.scene.endswith(".py") and python_program is not None:
        raise Failure(f"the scene comes first, then the program: {PROG} run {python_program} "
                      f"{args.scene}")
    _require_scene(args.scene)
    _require_name(python_program, "program")
    _require_name(args.program, "--program")
    outputs = [("--csv", args.csv), ("--svg", args.svg), ("--html", args.html)]
    for flag, path in outputs:
        _require_name(path, flag)
    given = [(flag, path) for flag, path in outputs if path is not None]
    for i, (flag_a, a) in enumerate(given):
        for flag_b, b in given[i + 1:]:
            if _same_file(a, b):
                raise Failure(f"{flag_a} {a} and {flag_b} {b} are the same file; give each "
                              "output its own")
    if python_program is not None:
        return _run_python(args, python_program)
    if args.entry is not None:
        raise Failure("--entry names the entry function of a Python program: give the "
                      "program file after the scene")
    if args.realtime or args.seed is not None:
        flag = "--realtime paces" if args.realtime else "--seed fixes the noise of"
        raise Failure(f"{flag} a Python program's run: give the program file after the scene")
    if args.program is not None and args.program.endswith(".py"):
        raise Failure(f"{args.program} is a Python program; give it after the scene: "
                      f"{PROG} run {args.scene} {args.program}")
    scene, timeline = _load_both(
        lambda: _native.Scene.load(args.scene),
        lambda: (_native.DriveProgram.load(args.program) if args.program is not None
                 else _native.DriveProgram()))
    dt = 0.05 if args.dt is None else args.dt
    duration = args.duration
    if duration is None:
        duration = TIMELINE_SECONDS if timeline.empty else timeline.duration
    _native.tick_count(dt, duration)
    opened = _open_outputs(outputs)
    try:
        _print_warnings(scene, args.scene)
        record = _native.run_timeline(scene, timeline, dt, duration, args.scene)
        _write_reports(opened, record, scene.label or args.scene)
    finally:
        for output in opened.values():
            output.discard()
    print(f"scene       {args.scene}")
    if args.program is not None:
        print(f"program     {args.program}")
    sys.stdout.write(record.summary(dt))
    return 0


def _run_python(args: argparse.Namespace, program_path: str) -> int:
    if args.program is not None:
        raise Failure(f"give either a Python program ({program_path}) or a timeline "
                      f"(--program {args.program}), not both")
    if args.dt is not None:
        raise Failure("--dt sets the tick of a timeline; a Python program sets its own pace "
                      "with time.sleep()")
    if program_path.endswith(".json"):
        raise Failure(f"{program_path} looks like a timeline of motor commands; give it with "
                      f"--program: {PROG} run {args.scene} --program {program_path}")
    duration = DEFAULT_PROGRAM_SECONDS if args.duration is None else args.duration
    if not duration > 0 or duration == float("inf"):
        raise Failure(f"--duration must be a positive number of seconds, got {duration:g}")
    seed = 0 if args.seed is None else args.seed
    if not 0 <= seed < 2**32:
        raise Failure(f"--seed must be 0 to 4294967295, got {seed}")
    scene = _native.Scene.load(args.scene)
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("always", ProgramWarning)
            warnings.showwarning = _show_program_warning
            program = load_program(program_path, args.entry or DEFAULT_ENTRY)
    except ProgramError as error:
        raise Failure(str(error)) from None
    except Exception:
        # The program file's own top-level code failed: its traceback is the message.
        _print_program_traceback(program_path)
        return 1
    opened = _open_outputs([("--csv", args.csv), ("--svg", args.svg), ("--html", args.html)])
    sim = Simulation.from_scene(scene, name=args.scene, seed=seed)
    failed = False
    try:
        _print_warnings(scene, args.scene)
        try:
            outcome = sim.run(program, duration, realtime=args.realtime)
        except (_native.ProgramStalled, ProgramError) as error:
            sys.stdout.flush()
            print(f"{PROG}: {error}", file=sys.stderr)
            failed = True
        except Exception:
            _print_program_traceback(program_path)
            failed = True
        sys.stdout.flush()
        # A failed program's run is written too: its replay shows what led to the failure.
        _write_reports(opened, sim.record(), sim.title)
    finally:
        for output in opened.values():
            output.discard()
        sim.close()
    print(f"scene       {args.scene}")
    print(f"program     {program_path}")
    if failed:
        print(f"ended       the program failed at {sim.time:.3f} s")
    elif outcome.ended == "returned":
        print(f"ended       the program returned at {outcome.time:.3f} s")
    sys.stdout.write(sim.record().summary(None))
    return 1 if failed else 0


def _show_program_warning(message: Warning | str, category: type[Warning], filename: str,
                          lineno: int, file: IO[str] | None = None,
                          line: str | None = None) -> None:
    print(f"{PROG}: warning: {message}", file=sys.stderr)


def _print_program_traceback(program_path: str) -> None:
    """The traceback of the exception being handled, from the program's own frames on."""
    kind, error, tb = sys.exc_info()
    program = str(Path(program_path).resolve())
    while tb is not None and str(Path(tb.tb_frame.f_code.co_filename).resolve()) != program:
        tb = tb.tb_next
    sys.stdout.flush()
    if error is not None:
        # Without a frame of the program's own (a syntax error, say), the error alone: it
        # names the file and line itself.
        traceback.print_exception(kind, error, tb)


def _open_outputs(outputs: Sequence[tuple[str, str | None]]) -> dict[str, _Output]:
    opened: dict[str, _Output] = {}
    try:
        for flag, path in outputs:
            if path is not None:
                opened[flag] = _Output(path)
    except BaseException:
        for output in opened.values():
            output.discard()
        raise
    return opened


def _write_reports(opened: dict[str, _Output], record: _native.RunRecord, title: str) -> None:
    if "--csv" in opened:
        opened["--csv"].write(record.csv())
    if "--svg" in opened:
        opened["--svg"].write(record.svg(title))
    if "--html" in opened:
        opened["--html"].write(record.html(title))


def main(argv: Sequence[str] | None = None) -> int:
    args = _parser().parse_args(argv)
    try:
        return _check(args) if args.command == "check" else _run(args)
    except (Failure, _native.SceneError) as error:
        # One line per problem, each as a compiler would write it.
        for line in str(error).splitlines():
            print(f"{PROG}: {line}", file=sys.stderr)
        return 1
    except (ValueError, OSError, RuntimeError) as error:
        print(f"{PROG}: {error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
