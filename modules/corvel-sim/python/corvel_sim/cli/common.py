"""What every corvel-sim command shares: its name, its exit codes, the error it reports to the
user, the checks of file names and seeds, the settings and checks a run is given from outside,
and the reports it writes."""

from __future__ import annotations

import argparse
import errno
import os
import signal
import sys
import traceback
import warnings
from collections.abc import Callable, Sequence
from dataclasses import dataclass, field
from typing import IO, TypeVar

import corvel_sim._native as _native
from corvel_sim.run.check_file import CheckFile, CheckFileError
from corvel_sim.run.errors import ProgramError, ProgramWarning
from corvel_sim.run.settings import SettingError, Settings, parse_settings
from corvel_sim.run.outputs import Output, OutputError, Staged, refuse_overwriting
from corvel_sim.run.program import DEFAULT_ENTRY
from corvel_sim.run.run_control import Terminated
from corvel_sim.run.simulation import DEFAULT_STALL_TIMEOUT, MAX_RUN_SECONDS
from corvel_sim.cli.terminal import ProgressBar, flush_stdout
from corvel_sim.run.user_code import PACKAGE

PROG = "corvel-sim"
DEFAULT_PROGRAM_SECONDS = 30.0
EXIT_GOAL_MISSED = 3
# Exit codes of a run that a signal ended, as a shell reports a process killed by it.
EXIT_INTERRUPTED = 128 + signal.SIGINT
EXIT_TERMINATED = 128 + signal.SIGTERM
# The signals that end a command as Ctrl-C does, with its summary and reports: a CI job's
# timeout or `docker stop` (SIGTERM), a terminal closed (SIGHUP).
ENDING_SIGNALS = (signal.SIGTERM, signal.SIGHUP)


class Failure(Exception):
    """An error for the user: each line is printed after "corvel-sim: ", and the exit code is 1."""


def require_scene(args: argparse.Namespace) -> None:
    path: str = args.scene
    require_name(path, "scene")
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


def require_name(path: str | None, what: str) -> None:
    # "" would otherwise read as "no file".
    if path is not None and path == "":
        raise Failure(f"{what}: the file name is empty")


def add_trial_options(parser: argparse.ArgumentParser, *, runs: str, first_seed: str,
                      stall_timeout: str, entry_of: str = "PROGRAM.py") -> None:
    """The options of every command that runs trials: how many, on how many workers, from
    which seed, for how long, which function and how long it may stand still. The words that
    differ by command (what a run is, what the seeds follow, what a stall costs) are its own."""
    parser.add_argument("--runs", type=int, required=True, help=runs)
    parser.add_argument("--jobs", type=int,
                        help=f"Worker processes (default: the CPU count, {os.cpu_count()})")
    parser.add_argument("--first-seed", type=int, default=0, help=f"{first_seed} (default: 0)")
    parser.add_argument("--duration", type=float, default=DEFAULT_PROGRAM_SECONDS,
                        help=f"Simulated seconds per trial (default: "
                             f"{DEFAULT_PROGRAM_SECONDS:g})")
    parser.add_argument("--entry", default=DEFAULT_ENTRY,
                        help=f"Entry function of {entry_of} (default: {DEFAULT_ENTRY})")
    parser.add_argument("--stall-timeout", type=float, metavar="S",
                        help=f"{stall_timeout} (default: {DEFAULT_STALL_TIMEOUT:g})")


def add_setting_options(parser: argparse.ArgumentParser) -> None:
    """``--set NAME=VALUE`` (repeatable) and ``--check FILE.py:FUNCTION``, for every command
    that runs a program: what they set and judge travels with the trials and their replay."""
    parser.add_argument(
        "--set", action="append", default=[], dest="settings", metavar="NAME=VALUE",
        help="Set a constant of the program (an upper-case module global, SPEED=0.3) after its "
             "top-level code ran, or a scene value by its path (robot.friction_coefficient=0.7, "
             "table.walls.0.thickness_cm=3) before the scene is loaded; VALUE is a Python "
             "literal (quote a string: NAME=\"'text'\"). Repeatable")
    parser.add_argument(
        "--check", metavar="FILE.py:FUNCTION",
        help="Judge the run by FUNCTION(sim), defined at the top level of FILE.py, beside the "
             "scene's goal: false fails it")


def settings_asked(args: argparse.Namespace) -> Settings:
    """The command line's ``--set``s, each read, none given twice."""
    try:
        return parse_settings(getattr(args, "settings", None) or [])
    except SettingError as error:
        raise Failure(str(error)) from None


def check_asked(args: argparse.Namespace) -> CheckFile | None:
    """The command line's ``--check``, read and loaded once, so that a missing file or function
    is refused before anything runs."""
    named: str | None = getattr(args, "check", None)
    if named is None:
        return None
    try:
        return CheckFile.read(named)
    except CheckFileError as error:
        raise Failure(str(error)) from None


def print_warnings(scene: _native.Scene, path: str) -> None:
    for warning in scene.warnings():
        print(f"{path}: warning: {warning}", file=sys.stderr)


def number_text(value: float) -> str:
    """A number as the user wrote it, as far as a float can say: 2 for 2.0, 1.0000001 for
    1.0000001 (where :g would round it to the very bound it was refused for)."""
    short = f"{value:g}"
    if float(short) == value:
        return short
    text = repr(float(value))
    return text[:-2] if text.endswith(".0") else text


def ending_of(signum: int) -> tuple[str, int]:
    """How a run ended by signal `signum` is told, and the command's exit code."""
    return Terminated(signum).told, 128 + signum


Report = TypeVar("Report")


def partial_report(error: KeyboardInterrupt | Terminated, kind: type[Report]) -> tuple[Report, int]:
    """What a fan-out of trials that Ctrl-C or an ending signal stopped had finished (it rides
    on the error as its ``report``), and the command's exit code for that ending. An error that
    carries no such report is raised again."""
    report = getattr(error, "report", None)
    if not isinstance(report, kind):
        raise error
    code = (EXIT_INTERRUPTED if isinstance(error, KeyboardInterrupt)
            else ending_of(error.signum)[1])
    return report, code


def fan_out(start: Callable[[Callable[[int, int], None]], Report], kind: type[Report],
            refused: Callable[[str], str] = str) -> tuple[Report, int] | None:
    """Runs the fan-out of trials that `start` starts, given the progress bar's callback, as
    trials, sweep and compare do: the program's warnings shown once each, a program or setting
    error refused (its message through `refused`), what finished before Ctrl-C or an ending
    signal with that ending's exit code, else the report and 0. None when the program's own
    top-level code failed before any trial: its traceback is printed, as run shows it."""
    bar = ProgressBar(sys.stderr)
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("always", ProgramWarning)
            warnings.showwarning = show_program_warning
            return start(bar.show), 0
    except (ProgramError, SettingError) as error:
        raise Failure(refused(str(error))) from None
    except (KeyboardInterrupt, Terminated) as error:
        return partial_report(error, kind)
    except Exception as error:
        if not raised_by_the_program(error):
            raise
        bar.close()
        print_program_traceback(error)
        return None
    finally:
        bar.close()


def failed_reports_code(code: int, failures: Sequence[str]) -> int:
    """The exit code once some reports could not be written (each printed to stderr): 1, but
    where a signal or the program's own sys.exit already says more."""
    for failure in failures:
        print(f"{PROG}: {failure}", file=sys.stderr)
    return 1 if failures and code in (0, EXIT_GOAL_MISSED) else code


def run_seed(args: argparse.Namespace) -> int:
    seed = 0 if args.seed is None else int(args.seed)
    if not 0 <= seed < 2**32:
        raise Failure(f"--seed must be 0 to 4294967295, got {seed}")
    return seed


def show_program_warning(message: Warning | str, category: type[Warning], filename: str,
                          lineno: int, file: IO[str] | None = None,
                          line: str | None = None) -> None:
    print(f"{PROG}: warning: {message}", file=sys.stderr)


@dataclass
class Reports:
    """The reports a run asked for. Each is checked before the run; the CSV is written row by
    row into a temporary file beside its target as the run goes; all are put in place, whole,
    when the run has ended, however it ended."""

    csv: Output | None = None
    svg: Output | None = None
    html: Output | None = None
    csv_staged: Staged | None = field(default=None, init=False)

    @classmethod
    def asked(cls, args: argparse.Namespace, inputs: Sequence[tuple[str, str]],
              kinds: Sequence[str] = ("--csv", "--svg", "--html")) -> Reports:
        flags: list[tuple[str, str | None]] = [
            (flag, getattr(args, flag[2:]) if flag in kinds else None)
            for flag in ("--csv", "--svg", "--html")]
        for flag, path in flags:
            require_name(path, flag)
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
            return str(self.csv.where)
        try:
            self.csv_staged = self.csv.stage()
        except OutputError as error:
            raise Failure(str(error)) from None
        return self.csv_staged.path

    def write(self, finish_csv: Callable[[], None], record: _native.RunRecord,
              title: str) -> list[str]:
        """Writes every report asked for, each whole or not at all. One that cannot be written
        keeps none of the others from it: returns why each that failed did."""
        failures = []
        if self.csv is not None:
            try:
                finish_csv()
                if self.csv_staged is not None:
                    self.csv_staged.commit()
                    self.csv_staged = None
            except RuntimeError as error:
                message = str(error)
                written_to = (self.csv_staged.path if self.csv_staged is not None
                              else str(self.csv.where))
                message = message.replace(written_to, str(self.csv.path))
                # A stream's reader that stopped reading (`| head`) has what it wanted.
                if not (self.csv.is_stream()
                        and message.endswith(f": {os.strerror(errno.EPIPE)}")):
                    failures.append(message)
            except OutputError as error:
                failures.append(str(error))
            finally:
                self.discard()
        return failures + write_all([(self.svg, lambda: record.svg(title)),
                                     (self.html, lambda: record.html(title))])

    def discard(self) -> None:
        if self.csv_staged is not None:
            self.csv_staged.discard()
            self.csv_staged = None


def write_all(reports: Sequence[tuple[Output | None, Callable[[], str]]]) -> list[str]:
    """Writes each report asked for (an output, and what makes its text), each whole or not at
    all, one failure keeping none of the others from being written: returns why each that
    failed did."""
    failures = []
    for output, text in reports:
        if output is None:
            continue
        try:
            output.write(text)
        except OutputError as error:
            failures.append(str(error))
    return failures


def print_program_traceback(error: BaseException) -> None:
    """The traceback of `error` in the program's frames only: the library's frames before and
    after them are left out, so that it reads as it would on the robot."""
    flush_stdout()
    frames = [frame for frame in traceback.extract_tb(error.__traceback__)
              if not frame.filename.startswith(PACKAGE)]
    lines = traceback.format_exception(type(error), error, None)
    if frames:
        lines = (["Traceback (most recent call last):\n"]
                 + traceback.format_list(frames) + lines)
    sys.stderr.write("".join(lines))


def raised_by_the_program(error: BaseException) -> bool:
    """Whether `error` came from the user's own code (a frame of theirs, or their file's syntax),
    rather than from this package."""
    if isinstance(error, SyntaxError):
        return True
    return any(not frame.filename.startswith(PACKAGE)
               for frame in traceback.extract_tb(error.__traceback__))


def checked_trial_options(args: argparse.Namespace) -> float:
    """Refuses --runs, --jobs, --first-seed, --duration and --stall-timeout values that seeded
    trials cannot run with (trials, sweep, compare alike); returns the stall timeout."""
    if args.runs < 1:
        raise Failure(f"--runs must be at least 1, got {args.runs}")
    if args.jobs is not None and args.jobs < 1:
        raise Failure(f"--jobs must be at least 1 worker process, got {args.jobs}")
    if not 0 <= args.first_seed < 2**32 or args.first_seed + args.runs > 2**32:
        raise Failure(f"the seeds must lie within 0 to 4294967295: --first-seed "
                      f"{args.first_seed} with --runs {args.runs} does not")
    if not 0 < args.duration <= MAX_RUN_SECONDS:
        raise Failure(f"--duration must be a positive number of seconds up to "
                      f"{MAX_RUN_SECONDS:.0f}, got {number_text(args.duration)}")
    stall_timeout: float = (DEFAULT_STALL_TIMEOUT if args.stall_timeout is None
                            else args.stall_timeout)
    if not 0 < stall_timeout < float("inf"):
        raise Failure(f"--stall-timeout must be a positive number of seconds, got "
                      f"{number_text(stall_timeout)}")
    return stall_timeout


def check_require_rates(args: argparse.Namespace) -> None:
    """Refuses a --require or --require-lower that is no share of the trials."""
    for flag, rate in (("--require", args.require), ("--require-lower", args.require_lower)):
        if rate is not None and not 0 <= rate <= 1:
            raise Failure(f"{flag} is a share of the trials, 0 to 1, got {number_text(rate)}")
