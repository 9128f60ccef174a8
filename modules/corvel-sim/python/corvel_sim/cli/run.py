"""corvel-sim run and corvel-sim drive: a scene run under a timeline of motor commands, a
Python program or the keyboard, with its summary, its reports and, when asked, its live page."""

from __future__ import annotations

import argparse
import os
import random
import sys
import threading
import traceback
import warnings
from collections.abc import Callable, Iterator
from contextlib import contextmanager
from dataclasses import dataclass
from typing import TYPE_CHECKING, Literal

import corvel_sim._native as _native
from corvel_sim.cli.common import (
    print_program_traceback,
    DEFAULT_PROGRAM_SECONDS,
    EXIT_GOAL_MISSED,
    EXIT_INTERRUPTED,
    PROG,
    Failure,
    Reports,
    ending_of,
    failed_reports_code,
    number_text,
    print_warnings,
    require_name,
    require_scene,
    check_asked,
    run_seed,
    settings_asked,
    show_program_warning,
)
from corvel_sim.run.check_file import CheckFile
from corvel_sim.run.errors import ProgramError, ProgramIgnoredStop, ProgramStalled, ProgramWarning
from corvel_sim.run.fresh_state import seeded_randomness, start_program
from corvel_sim.run.program import DEFAULT_ENTRY, Program, ProgramFile
from corvel_sim.run.ending_signals import ALARMS, Endings, noted
from corvel_sim.run.run_control import Exited, PageClosed, Terminated
from corvel_sim.run.simulation import (
    DEFAULT_STALL_TIMEOUT,
    MAX_RUN_SECONDS,
    GoalOutcome,
    Simulation,
)
from corvel_sim.run.settings import (SettingError, Settings, constant_settings, describe_settings,
                                 load_scene)
from corvel_sim.cli.terminal import flush_stdout
from corvel_sim.experiments.trial_run import check_name, judge_check
from corvel_sim.run.user_code import PACKAGE
from corvel_sim.run.virtual_time import Pacer

if TYPE_CHECKING:
    from corvel_sim.live.page import LivePage
    from corvel_sim.run.redirect_file import RedirectFile

TIMELINE_SECONDS = 5.0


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


# -- timeline runs -------------------------------------------------------------------------

def run_command(args: argparse.Namespace) -> int:
    # Everything is read and checked before the world is attached or anything is written.
    python_program: str | None = args.python_program
    if args.scene.endswith(".py") and python_program is not None:
        raise Failure(f"the scene comes first, then the program: {PROG} run {python_program} "
                      f"{args.scene}")
    require_scene(args)
    require_name(python_program, "program")
    require_name(args.program, "--program")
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
    settings = settings_asked(args)
    constants = constant_settings(settings)
    if constants:
        raise Failure(f"--set {next(iter(constants))} sets a constant of a Python program: give "
                      "the program file after the scene (a scene value's path has dots)")
    if args.check is not None:
        raise Failure("--check judges a Python program's run: give the program file after the "
                      "scene")
    inputs = [("scene", args.scene)]
    if args.program is not None:
        inputs.append(("timeline", args.program))
    reports = Reports.asked(args, inputs)
    scene, timeline = _load_both(
        lambda: load_scene(args.scene, settings),
        lambda: (_native.DriveProgram.load(args.program) if args.program is not None
                 else _native.DriveProgram()))
    dt = 0.05 if args.dt is None else args.dt
    duration = args.duration
    if duration is None:
        duration = TIMELINE_SECONDS if timeline.empty else timeline.duration
    _native.tick_count(dt, duration)
    print_warnings(scene, args.scene)
    if args.program is None:
        print(f"{PROG}: warning: no program given: the motors stay off for {duration:g} s "
              f"(give a Python program after the scene, or --program TIMELINE.json)",
              file=sys.stderr)
    seed = run_seed(args)
    ended = None
    code = 0
    try:
        run = _native.TimelineRun(scene, timeline, dt, duration, args.scene, reports.csv_path(),
                                  seed)
        try:
            try:
                run.run()
            except KeyboardInterrupt:
                ended, code = "interrupted (Ctrl-C)", EXIT_INTERRUPTED
            except Terminated as error:
                ended, code = ending_of(error.signum)
            # The reports whole, whatever signal comes meanwhile: it is taken after them.
            with noted():
                record = run.record()
                failures = reports.write(run.finish_csv, record,
                                         _titled(scene.label or args.scene, settings))
        finally:
            run.close()
    finally:
        reports.discard()
    print(f"scene       {args.scene}")
    if args.program is not None:
        print(f"program     {args.program}")
    if settings:
        print(f"set         {describe_settings(settings)}")
    if ended is not None:
        print(f"ended       {ended} at {record.time:.3f} s")
    sys.stdout.write(record.summary(dt))
    if code == 0 and record.goal is not None and record.goal.status != "met":
        code = EXIT_GOAL_MISSED
    return failed_reports_code(code, failures)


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
        raise Failure(f"--duration must be a positive number of seconds, got "
                      f"{number_text(duration)}")
    if duration > MAX_RUN_SECONDS:
        raise Failure(f"--duration {number_text(duration)} s is more simulated time than can be "
                      f"run at once (at most {MAX_RUN_SECONDS:.0f} s, "
                      f"{MAX_RUN_SECONDS / 86400:.1f} days)")
    stall_timeout = DEFAULT_STALL_TIMEOUT if args.stall_timeout is None else args.stall_timeout
    if not 0 < stall_timeout < float("inf"):
        raise Failure(f"--stall-timeout must be a positive number of seconds, got "
                      f"{number_text(stall_timeout)}")
    seed = run_seed(args)
    if args.live and args.realtime:
        raise Failure("--live paces the run itself (real time, or faster from the page): leave "
                      "out --realtime")
    settings = settings_asked(args)
    reports = Reports.asked(args, [("scene", args.scene), ("program", program_path)])
    scene = load_scene(args.scene, settings)
    check = check_asked(args)
    # From here on a signal is only noted: the run, the check and the reports end in order.
    with noted() as endings, seeded_randomness(random.Random(seed), seed):
        return _run_seeded(args, program_path, scene, reports, duration, stall_timeout, seed,
                           settings, check, endings)


def _run_seeded(args: argparse.Namespace, program_path: str, scene: _native.Scene,
                reports: Reports, duration: float, stall_timeout: float, seed: int,
                settings: Settings, check: CheckFile | None, endings: Endings | None) -> int:
    def load_stuck(message: str) -> None:
        # On the guard's thread, while the program's top-level code never comes back.
        print(f"{PROG}: {program_path}: {message}", file=sys.stderr, flush=True)
        os._exit(1)

    try:
        with warnings.catch_warnings():
            warnings.simplefilter("always", ProgramWarning)
            warnings.showwarning = show_program_warning
            # Its randomness seeded as a trial's is, so that a trial's replay gives its result.
            program = start_program(ProgramFile.read(program_path, args.entry or DEFAULT_ENTRY),
                                    seed, constant_settings(settings), stall_timeout,
                                    load_stuck)
    except (ProgramError, ProgramStalled, SettingError) as error:
        raise Failure(str(error)) from None
    except Exception as error:
        # The program file's own top-level code failed: its traceback is the message.
        print_program_traceback(error)
        return 1
    sim = Simulation.from_scene(scene, name=args.scene, seed=seed)
    session = sim._session
    if check is None:
        session.keep_ticks(0)  # the reports need no tick at full resolution: the CSV streams

    def summarize(ending: _Ending, record: _native.RunRecord, judged: str | None) -> None:
        print(f"scene       {args.scene}")
        print(f"program     {program_path}")
        if settings:
            print(f"set         {describe_settings(settings)}")
        print(f"ended       {ending.line}")
        sys.stdout.write(record.summary(None))
        if check is not None:
            print(f"check       {check.named}: {judged}")

    def conclude(ending: _Ending, live: LivePage | None = None) -> int:
        """Everything after the run, however it ended: the page's last word, the program's
        message, the reports, the check, the summary; returns the exit code."""
        _farewell(live, ending, sim.goal)
        flush_stdout()
        if ending.message is not None:
            print(f"{PROG}: {ending.message}", file=sys.stderr)
        if ending.traceback is not None:
            print_program_traceback(ending.traceback)
        # The run as it ended, for the reports and the summary: nothing a check does to the
        # simulation (a step, say) changes them, nor the goal's verdict.
        record = sim.record()
        # The reports of a failed or stopped run are written too: they show what led to it.
        failures = reports.write(session.finish_csv, record, _titled(sim.title, settings))
        code = ending.code
        judged = "not judged: the run did not end by itself"
        verdict = None
        if check is not None and code == 0:
            try:
                if endings is not None and endings.first is not None:
                    raise endings.error() or KeyboardInterrupt()
                verdict = judge_check(check, sim, lambda message: check_stuck(
                    ending, record, failures, message))
            except (KeyboardInterrupt, Terminated) as error:
                judged = f"not judged: {_told(error)}"
            else:
                judged = "passed" if verdict.outcome == "success" else verdict.reason
        summarize(ending, record, judged)
        if code == 0 and endings is not None and endings.code is not None:
            code = endings.code
        elif code == 0 and verdict is not None and verdict.outcome == "error":
            code = 1
        elif code == 0 and ((record.goal is not None and record.goal.status != "met")
                            or (verdict is not None and verdict.outcome == "failure")):
            code = EXIT_GOAL_MISSED
        return failed_reports_code(code, failures)

    def check_stuck(ending: _Ending, record: _native.RunRecord, failures: list[str],
                    message: str) -> None:
        # On the check's guard's thread: the check never came back from a call. The reports
        # are written; the summary is told, and the command ends here.
        assert check is not None
        summarize(ending, record, f"{check_name(check)}(sim) {message}")
        flush_stdout()
        os._exit(failed_reports_code(1, failures))

    def stuck(message: str) -> None:
        # On the watchdog's thread, while the program's thread waits in a call that never
        # returns: end the command here, as any run ends, since the program never will.
        code = conclude(_Ending(f"the program was stopped by force at {sim.time:.3f} s", 1,
                                message=message))
        flush_stdout()
        sys.stderr.flush()
        os._exit(code)

    try:
        print_warnings(scene, args.scene)
        csv_path = reports.csv_path()
        if csv_path:
            session.stream_csv(csv_path)
        try:
            with _live_page(args, sim, scene, "run") as live:
                ending = _run_program(sim, program, duration, args.realtime, stall_timeout,
                                      live.run if live is not None else None, stuck)
                return conclude(ending, live)
        except KeyboardInterrupt:
            # Ctrl-C after the page's address was printed but before the run took over the
            # signal ends the run as it would a moment later.
            return conclude(_interrupted(sim), None)
    finally:
        reports.discard()
        sim.close()


def _told(error: BaseException) -> str:
    """How a signal's ending is told: "interrupted (Ctrl-C)", "terminated (SIGTERM)"."""
    return error.told if isinstance(error, Terminated) else "interrupted (Ctrl-C)"


def _titled(title: str, settings: Settings) -> str:
    """A report's title, with what was set from outside: a picture of a run says so."""
    return f"{title} ({describe_settings(settings)})" if settings else title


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


def _interrupted(sim: Simulation, message: str | None = None) -> _Ending:
    return _Ending(f"interrupted (Ctrl-C) at {sim.time:.3f} s", EXIT_INTERRUPTED,
                   message=message)


def _run_program(sim: Simulation, program: Program, duration: float, realtime: bool,
                 stall_timeout: float, pacer: Pacer | None = None,
                 on_stuck: Callable[[str], None] | None = None) -> _Ending:
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("always", ProgramWarning)
            warnings.showwarning = show_program_warning
            outcome = sim._run(program, duration, realtime=realtime,
                               stall_timeout=stall_timeout, pacer=pacer, on_stuck=on_stuck)
    except ProgramStalled as error:
        return _Ending(f"the program stalled at {sim.time:.3f} s", 1, message=str(error))
    except ProgramIgnoredStop as error:
        return _Ending(f"the program was stopped by force at {sim.time:.3f} s", 1,
                       message=str(error))
    except ProgramError as error:
        return _Ending(f"the program failed at {sim.time:.3f} s", 1, message=str(error))
    except KeyboardInterrupt as error:
        return _interrupted(sim, _notes(error))
    except Terminated as error:
        told, code = ending_of(error.signum)
        message = _notes(error)
        if error.signum in ALARMS:
            message = (f"the program armed an alarm (signal.alarm or signal.setitimer) and gave "
                       f"{error.name} no handler of its own: on the robot it ends the program "
                       "there and then" + (f"; {message}" if message else ""))
        return _Ending(f"{told} at {sim.time:.3f} s", code, message=message)
    except PageClosed as error:
        return _Ending(f"the page was closed at {sim.time:.3f} s", message=_notes(error))
    except SystemExit as error:
        code, text = _exit_code(error.code)
        return _Ending(f"the program called sys.exit({error.code!r}) at {sim.time:.3f} s",
                       code, message=text)
    except Exited as error:
        # On the robot os._exit ends the program there and then; here the run ends as if.
        return _Ending(f"the program called os._exit({error.code}) at {sim.time:.3f} s",
                       error.code & 0xFF, message=_notes(error))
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


# -- the live page and driving by keyboard ---------------------------------------------------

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
    from corvel_sim.live.page import LivePage

    port = 0 if args.port is None else args.port
    try:
        page = LivePage(scene, sim.title, mode, sim.drive.supports_lateral_motion(), port)
    except OSError as error:
        raise Failure(f"the live page cannot listen on 127.0.0.1 port {port}: "
                      f"{error.strerror or error}") from None
    redirect = None
    try:
        print(f"live page   {page.url}", flush=True)
        action = "the run starts when the page opens; " if mode == "run" else ""
        print(f"            {action}close the page or press Ctrl-C to end", flush=True)
        if args.open:
            redirect = _open_in_browser(page)
        yield page
    finally:
        if redirect is not None:
            redirect.remove()
        page.close()


def _open_in_browser(page: LivePage) -> RedirectFile | None:
    """Opens the page in the browser through a private file that sends it on, so that the
    page's token is on no command line; the file goes once the page is served. Returns the
    file, to remove at the end if the page never was."""
    import webbrowser

    from corvel_sim.run.redirect_file import RedirectFile

    try:
        redirect = RedirectFile(page.url)
    except OSError as error:
        print(f"{PROG}: the page cannot be opened in a browser (no private file for its "
              f"address: {error.strerror or error}): open the address above in one",
              file=sys.stderr)
        return None
    served = threading.Event()

    def on_served() -> None:
        served.set()
        redirect.remove()

    page.when_served(on_served)

    def open_it() -> None:
        # A browser command may stay in the foreground until the browser is closed: the run
        # must not wait for it, only for the page.
        if not webbrowser.open(redirect.uri) and not served.is_set():
            print(f"{PROG}: the browser could not be opened, or ended with an error: open the "
                  "address above in one", file=sys.stderr)

    threading.Thread(target=open_it, name="corvel-sim browser", daemon=True).start()
    return redirect


def _farewell(live: LivePage | None, ending: _Ending, goal: GoalOutcome | None = None) -> None:
    """The live page's last word once the run has ended: how, as the summary says, and how
    the scene's goal went."""
    if live is not None:
        live.ended = ending.line
        if goal is not None:
            live.ended += (f"; goal met at {goal.met_at:.3f} s" if goal.met and goal.met_at
                           is not None else f"; goal missed: {goal.why_missed}")


def drive_command(args: argparse.Namespace) -> int:
    from corvel_sim.live.driving import keyboard_drive

    require_scene(args)
    _check_live_options(args)
    seed = run_seed(args)
    scene = _native.Scene.load(args.scene)
    print_warnings(scene, args.scene)
    sim = Simulation.from_scene(scene, name=args.scene, seed=seed)
    sim._session.keep_ticks(0)
    try:
        # A signal is only noted from here on: the page, the run and its summary end in order.
        try:
            with noted(), _live_page(args, sim, scene, "drive") as live:
                assert live is not None
                ending = _run_program(sim, keyboard_drive(live.run), MAX_RUN_SECONDS, False,
                                      DEFAULT_STALL_TIMEOUT, live.run)
                _farewell(live, ending)
        except KeyboardInterrupt:
            ending = _interrupted(sim)  # before the run took over the signal, as in run
        flush_stdout()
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
