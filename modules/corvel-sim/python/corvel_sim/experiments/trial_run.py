"""One trial: the program run once on the scene with one seed, in whatever process the trials'
executor gives it, and what it gives back: how it went, as plain data.

Every trial starts from the same state (``fresh_state``): the program's own modules afresh,
``random`` seeded from the trial's seed, the working folder as it was. A trial stalled by
real time alone (``stall_timeout`` real seconds without the simulated time moving) comes back
``ended="stood still"``: a verdict of the machine's, which the caller runs again alone rather than count.
"""

from __future__ import annotations

import hashlib
import inspect
import io
import numbers
import os
import random
import threading
import warnings
from array import array
from collections.abc import Callable, Iterator
from contextlib import contextmanager, redirect_stderr, redirect_stdout
from dataclasses import dataclass, field, replace
from pathlib import Path
from typing import Literal

import corvel_sim._native as _native
from corvel_sim.run.check_file import CHECK_SECONDS, CheckFile
from corvel_sim.run.errors import ProgramIgnoredStop, ProgramStalled, ProgramWarning
from corvel_sim.run.fresh_state import fresh_program_state, seeded_randomness, start_program
from corvel_sim.run.program import ProgramFile
from corvel_sim.run.run_control import Exited, OutOfTime, RunControl, Terminated
from corvel_sim.run.settings import constant_settings, shortened
from corvel_sim.run.simulation import (
    DEFAULT_STALL_TIMEOUT,
    Pose,
    Simulation,
)
from corvel_sim.run.user_code import innermost

__all__ = ["CHECK_SECONDS", "Check", "Outcome", "Trial", "TrialPlan", "Verdict", "check_name",
           "check_as_named", "judge_check", "run_trial"]

# Points of each trial's path kept for the report's picture.
_PATH_POINTS = 300
# How a worker process that had to end itself exits: its stuck trial's note says why.
STUCK_EXIT = 86
#: How a trial ended that stood still in real time: the machine's verdict, not the program's.
STOOD_STILL = "stood still"

Outcome = Literal["success", "failure", "error", "lost"]
Check = Callable[[Simulation], object]


@dataclass(frozen=True)
class TrialPlan:
    """Everything a worker needs to run trials, as plain data: the scene's and the program's
    text travel with it, so that a worker on another machine needs no files of the user's
    (but for modules the program imports)."""

    scene_name: str
    scene_text: str
    program_path: str
    program_source: str
    entry: str
    seconds: float
    check: Check | None = None
    max_wheel_speed: float | None = None  # None: the scene's
    # Every setting, by name: the program's constants are set as each trial starts it; the
    # scene's are in scene_text already (a worker caches the scene as set).
    settings: dict[str, object] = field(default_factory=dict)
    stall_timeout: float = DEFAULT_STALL_TIMEOUT
    # Keep what the program prints (the end of it, with its trial) instead of letting hundreds
    # of runs print over each other; off where the trials run in the caller's own process.
    capture_output: bool = True
    # A folder of the caller's where each trial marks itself running, and where a worker
    # process that must end itself (a program that never comes back from a call) says why
    # before it does; only with the trials' own worker processes, which may be ended.
    notes: str | None = None

    def key(self) -> str:
        digest = hashlib.sha256()
        for part in (self.scene_name, self.scene_text, self.program_path, self.program_source,
                     self.entry):
            digest.update(part.encode("utf-8", "surrogatepass"))
            digest.update(b"\0")
        return digest.hexdigest()


@dataclass(frozen=True)
class Trial:
    """One run of the program with one seed, and how it went.

    ``outcome`` is ``"success"``, ``"failure"`` (it ran, but missed the goal or the check),
    ``"error"`` (the program or the check raised, or the program stalled or was stopped by
    force) or ``"lost"`` (its worker died, it never came back from a call, it stalled by real
    time twice, or the executor could not run it). ``ended`` says how the run ended
    (``"time"``, ``"returned"``, ``"stalled"``, ``"stopped by force"``, ``"raised"``,
    ``"stood still"``, ``"lost"``), ``time`` when, in simulated seconds; ``goal`` is the scene goal's
    status (``"met"``, ``"missed"``, or None without a goal) and ``goal_time`` when it was met;
    ``reason`` says why a trial did not succeed. ``path`` is the robot's path, thinned to a few
    hundred points. ``stored_read_ports`` are the ports the program read that no simulated
    sensor answers; ``output`` the end of what it printed; ``returned`` what the program
    returned, as Python writes it (None when it did not return).
    """

    seed: int
    outcome: Outcome
    ended: str
    time: float = 0.0
    goal: str | None = None
    goal_time: float | None = None
    end_pose: Pose | None = None
    wall_contacts: int = 0
    reason: str = ""
    # The path as pairs of single-precision numbers: a tenth of the memory of tuples, for
    # reports of tens of thousands of trials.
    packed_path: bytes = field(default=b"", repr=False)
    # Ports the program read that had no simulated sensor: it got stored values.
    stored_read_ports: tuple[int, ...] = ()
    # The end of what the program printed, when the trials kept it.
    output: str = field(default="", repr=False)
    # Drive commands that asked more than the wheel-speed limit, and by how much at most.
    capped_commands: int = 0
    largest_cap_factor: float | None = None
    # Simulated seconds in which the robot slid: its tyres could not give what its wheels asked.
    slid_seconds: float = 0.0
    # Of those, the ones before the trial's verdict: by the moment a goal was met or missed
    # (a scene goal judged alone), else by the run's end.
    slid_before_verdict: float = 0.0
    # What the program returned, as Python writes it (shortened); None when it did not return.
    returned: str | None = None

    @property
    def succeeded(self) -> bool:
        """Whether the trial's outcome is a success."""
        return self.outcome == "success"

    @property
    def path(self) -> tuple[tuple[float, float], ...]:
        """The robot's path, (x, y) in cm, thinned to a few hundred points."""
        numbers = array("f")
        numbers.frombytes(self.packed_path)
        return tuple(zip(numbers[0::2], numbers[1::2]))


def pack_path(points: list[tuple[float, float]] | tuple[tuple[float, float], ...]) -> bytes:
    return array("f", (value for point in points for value in point)).tobytes()


# -- the worker's side --------------------------------------------------------------------------

# What this process has prepared, by plan: the scene loaded and the program compiled, once.
_prepared: dict[str, tuple[_native.Scene, ProgramFile]] = {}
# One trial at a time in a process, which has one platform: a Dask worker runs tasks on
# several threads.
_one_at_a_time = threading.Lock()


def _prepare(plan: TrialPlan) -> tuple[_native.Scene, ProgramFile]:
    key = plan.key()
    found = _prepared.get(key)
    if found is None:
        scene = _native.Scene.parse(plan.scene_text, plan.scene_name)
        source = None if _same_source(plan) else plan.program_source
        program = ProgramFile.read(plan.program_path, plan.entry, source=source)
        found = _prepared[key] = (scene, program)
    return found


def _same_source(plan: TrialPlan) -> bool:
    """Whether the program's file here is the one the plan carries (then tracebacks show its
    lines, and its folder's modules are importable)."""
    try:
        return Path(plan.program_path).read_text(encoding="utf-8") == plan.program_source
    except (OSError, UnicodeDecodeError):
        return False


class _Tail(io.TextIOBase):
    """A text stream that keeps the end of what is written to it: the last lines that fit in
    `size` characters, whole. A last line longer than that keeps its end, after "…"."""

    def __init__(self, size: int = 4000) -> None:
        self._size = size
        # One character more than is shown: whether the one before the shown ones ended a line.
        self._kept = ""

    def writable(self) -> bool:
        return True

    def write(self, text: str) -> int:
        self._kept = (self._kept + text)[-(self._size + 1):]
        return len(text)

    def getvalue(self) -> str:
        if len(self._kept) <= self._size:
            return self._kept
        before, shown = self._kept[0], self._kept[1:]
        if before == "\n":
            return shown
        # The first line shown is the end of a longer one: it starts after the first newline.
        start = shown.find("\n") + 1
        if 0 < start < len(shown):
            return shown[start:]
        return "…" + shown[-(self._size - 1):]


def run_trial(plan: TrialPlan, seed: int) -> Trial:
    """Runs one trial in this process. The program's and the check's own failures are part of
    the result; only Ctrl-C (and the like) leaves it."""
    output = _Tail()
    running = _mark_running(plan, seed)
    with _one_at_a_time, warnings.catch_warnings():
        # Told once by the caller, or for each trial in its report: not once a trial on stderr.
        warnings.simplefilter("ignore", ProgramWarning)
        scene, program_file = _prepare(plan)
        with fresh_program_state(), seeded_randomness(random.Random(seed), seed), \
                Simulation.from_scene(scene, name=plan.scene_name, seed=seed,
                                      max_wheel_speed=plan.max_wheel_speed) as sim, \
                _captured(output if plan.capture_output else None):
            if plan.check is None:
                # The report needs the thinned record only; a check sees the history, bounded
                # as a simulation's is.
                sim._session.keep_ticks(0)
            ended, reason, returned = "raised", "", None
            on_stuck = _ender(plan, seed)
            try:
                program = start_program(program_file, seed, constant_settings(plan.settings),
                                        plan.stall_timeout, on_stuck)
                outcome = sim._run(program, plan.seconds, stall_timeout=plan.stall_timeout,
                                   on_stuck=on_stuck)
                ended = outcome.ended
                if ended == "returned":
                    returned = returned_text(outcome.value)
            except ProgramStalled as error:
                ended, reason = (STOOD_STILL if error.real_time else "stalled"), str(error)
            except ProgramIgnoredStop as error:
                # As corvel-sim run says it: the program swallowed the end of its run.
                ended, reason = "stopped by force", str(error)
            except SystemExit as error:
                # A program that ends itself with sys.exit(0) on the robot has simply stopped.
                if error.code in (None, 0):
                    ended = "returned"
                else:
                    reason = f"the program called sys.exit({error.code!r})"
            except Exception as error:
                reason = describe(error)
            trial = _judge(plan, sim, seed, ended, reason, on_stuck)
    if running is not None:
        running.unlink(missing_ok=True)
    return replace(trial, output=output.getvalue(), returned=returned)


def returned_text(value: object) -> str:
    """A program's return value as a trial keeps it: plain text, which travels from any worker
    and groups the failures alike (its repr, shortened; an object whose repr fails by its
    type)."""
    try:
        text = repr(value)
    except Exception:  # a value of the program's own whose __repr__ raises
        text = f"<{type(value).__name__} object>"
    return shortened(text)


def _mark_running(plan: TrialPlan, seed: int) -> Path | None:
    """Marks trial `seed` running in the plan's notes, so that the caller can tell which
    trials a worker process took with it when it died."""
    if plan.notes is None:
        return None
    marker = Path(plan.notes, f"{seed}.running")
    try:
        marker.touch()
    except OSError:
        return None
    return marker


def _ender(plan: TrialPlan, seed: int) -> Callable[[str], None] | None:
    """How this worker process ends a trial whose program never comes back from a call: it
    notes why, for the caller, and exits; only the trials' own workers may."""
    if plan.notes is None:
        return None

    def end(message: str) -> None:
        try:
            Path(plan.notes or "", f"{seed}.stuck").write_text(message, encoding="utf-8")
        except OSError:
            pass
        os._exit(STUCK_EXIT)

    return end


@contextmanager
def _captured(stream: io.TextIOBase | None) -> Iterator[None]:
    if stream is None:
        yield
        return
    with redirect_stdout(stream), redirect_stderr(stream):
        yield


def _judge(plan: TrialPlan, sim: Simulation, seed: int, ended: str, reason: str,
           on_stuck: Callable[[str], None] | None) -> Trial:
    goal = sim.goal
    record = sim.record()
    path = pack_path(record.path(_PATH_POINTS))
    slid = sim.slid_seconds
    judged = sim._session.goal()
    # A check judges the run as it ended: what came after the goal's verdict is part of it.
    slid_before_verdict = (judged.slid_seconds if judged is not None and plan.check is None
                           else slid)
    trial = Trial(seed, "success", ended, sim.time, None if goal is None else goal.status,
                  None if goal is None else goal.met_at, sim.pose, sim.wall_contacts, "", path,
                  tuple(record.stored_read_ports), capped_commands=record.capped_commands,
                  largest_cap_factor=record.largest_cap_factor, slid_seconds=slid,
                  slid_before_verdict=slid_before_verdict)
    if reason:
        return replace(trial, outcome="error", reason=reason)
    # The check runs even when the goal was missed: a check that raises is a fault of its own,
    # which a missed goal must not hide.
    verdict = judge_check(plan.check, sim, on_stuck) if plan.check is not None else None
    if verdict is not None and verdict.outcome == "error":
        ended = STOOD_STILL if verdict.timed_out else trial.ended
        return replace(trial, outcome="error", ended=ended, reason=verdict.reason)
    if goal is not None and goal.status != "met":
        return replace(trial, outcome="failure", reason=f"goal missed: {goal.why_missed}")
    if verdict is not None and verdict.outcome == "failure":
        return replace(trial, outcome="failure", reason=verdict.reason)
    return trial


@dataclass(frozen=True)
class Verdict:
    """What a check said of a run: ``"success"``, ``"failure"`` (false, or None) or
    ``"error"`` (it raised, never returned (``timed_out``), or returned what is no verdict);
    ``reason`` says why not."""

    outcome: Outcome
    reason: str = ""
    timed_out: bool = False


def judge_check(check: Check, sim: Simulation,
                on_stuck: Callable[[str], None] | None = None) -> Verdict:
    """Calls ``check(sim)`` with :data:`CHECK_SECONDS` real seconds to return, as each trial and
    ``corvel-sim run --check`` do, and reads its verdict. Ctrl-C and the command's ending
    signals stop the check and are raised on: the run was not judged."""
    name = check_name(check)
    # Guarded as a program's run is: a check that never returns, catches its stop, or never
    # comes back from a call is ended; Ctrl-C and the command's signals reach it.
    guard = RunControl(None, CHECK_SECONDS, on_stuck, out_of_time=OutOfTime)
    try:
        with guard:
            try:
                passed = check(sim)
                # Read here, within the limit and the handling of errors: what a check returns
                # may raise when asked for its truth (an array of booleans does).
                verdict = _verdict(name, passed)
            finally:
                guard.disarm()
        if guard.refused is not None:
            # A thread or a process it started, caught or not.
            return Verdict("error", f"the check raised {describe(guard.refused)}")
        return verdict
    except OutOfTime:
        return Verdict("error", f"{name}(sim) ran {CHECK_SECONDS:g} real seconds without "
                                "returning", timed_out=True)
    except (KeyboardInterrupt, Terminated) as error:
        if guard.signalled:
            raise  # not the check's doing: the command's own ending
        return Verdict("error", f"the check raised {describe(error)}")
    except (SystemExit, Exited) as error:
        call = (f"sys.exit({error.code!r})" if isinstance(error, SystemExit)
                else f"os._exit({error.code})")
        return Verdict("error", f"{name}(sim) called {call}: a check returns whether the run "
                                "succeeded (True or False); ending the process would end the "
                                "command, judging nothing")
    except BaseException as error:
        return Verdict("error", f"the check raised {describe(error)}")


def _verdict(name: str, passed: object) -> Verdict:
    """What `passed`, returned by the check `name`, says of the run."""
    if passed is None:
        return Verdict("failure", f"{name}(sim) returned None: a check returns whether the "
                                  "trial succeeded")
    truth = verdict_truth(passed)
    if truth is None:
        if inspect.iscoroutine(passed):
            passed.close()  # never to be awaited: said so here, not by a warning at exit
        return Verdict("error", f"{name}(sim) returned {_what(passed)}, which is no verdict: "
                                "a check returns whether the run succeeded, True or False (or "
                                "a number, 0 for failure)")
    if not truth:
        return Verdict("failure", f"{name}(sim) was false")
    return Verdict("success")


def verdict_truth(value: object) -> bool | None:
    """A check's verdict as True or False, or None when it is none: a bool or a number (NaN is
    none), NumPy's scalars and 0-d arrays included; nothing else, however truthy (a string, a
    list, a generator) or ambiguous (an array of several values)."""
    if isinstance(value, numbers.Real):
        return None if value != value else bool(value)
    item = getattr(value, "item", None)
    if getattr(value, "shape", None) == () and callable(item):  # NumPy's bool, a 0-d array
        inner = item()
        if isinstance(inner, numbers.Real) and inner == inner:
            return bool(inner)
    return None


def _what(value: object) -> str:
    if inspect.isgenerator(value) or inspect.isasyncgen(value):
        return "a generator (it yields)"
    if inspect.iscoroutine(value):
        return "a coroutine (it is async def)"
    text = repr(value)
    return text if len(text) <= 60 else text[:57] + "..."


def check_name(check: Check) -> str:
    """How a check is named in a trial's reason: its function's name."""
    if isinstance(check, CheckFile):
        return check.function
    return str(getattr(check, "__qualname__", "the check"))


def check_as_named(check: Check | None) -> str | None:
    """The check as ``--check FILE.py:FUNCTION`` names it, where it can be named so (a function
    at the top level of a file); None otherwise."""
    if check is None:
        return None
    if isinstance(check, CheckFile):
        return check.named
    code = getattr(check, "__code__", None)
    name = getattr(check, "__name__", None)
    if (code is None or not isinstance(name, str) or getattr(check, "__qualname__", "") != name
            or not Path(code.co_filename).is_file()):
        return None
    return f"{code.co_filename}:{name}"


def describe(error: BaseException) -> str:
    """An exception for a report line: its type, message and the innermost frame of the
    user's code."""
    text = f"{type(error).__name__}: {error}" if str(error) else type(error).__name__
    raised = innermost(error)
    if raised is not None:
        file, _, line = raised.rpartition(", line ")
        text += f" ({Path(file).name}, line {line})"
    return text
