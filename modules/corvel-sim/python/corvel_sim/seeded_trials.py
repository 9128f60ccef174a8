"""Trials: one program run over many seeds, to learn how often it succeeds on an imperfect table.

Each trial is one run of the program in a fresh simulation of the scene with its own seed, which
draws the scene's imperfections (where the robot is put down, how its wheels and sensors err)
and the noise of ports without a simulated sensor. A trial succeeds when the scene's goal is met
and the user's ``check(sim)`` (if any) says so; without either, when the program ran without an
error. A trial's result depends only on the scene, the program, the seed and the check: the same
in this process, in worker processes and on a Dask cluster.

Trials fan out over a ``concurrent.futures.Executor``: by default a pool of worker processes on
this machine, one per CPU; ``dask.distributed.Client(...).get_executor()`` spreads them over a
cluster. Each worker reads and compiles the scene and the program once, and starts the program
afresh in a new module for every trial, so that no trial sees another's globals.
"""

from __future__ import annotations

import concurrent.futures
import hashlib
import io
import math
import multiprocessing
import os
import pickle
import shlex
import signal
import statistics
import threading
import warnings
from collections.abc import Callable, Iterable, Iterator, Sequence
from contextlib import contextmanager, redirect_stderr, redirect_stdout
from dataclasses import dataclass, field, replace
from pathlib import Path
from typing import Any, Literal

from corvel_sim import _native
from corvel_sim.errors import ProgramError, ProgramIgnoredStop, ProgramStalled, ProgramWarning
from corvel_sim.outputs import save_report
from corvel_sim.program import DEFAULT_ENTRY, Program, ProgramFile
from corvel_sim.user_code import innermost
from corvel_sim.simulation import (
    DEFAULT_MAX_WHEEL_SPEED,
    DEFAULT_STALL_TIMEOUT,
    MAX_RUN_SECONDS,
    Pose,
    Simulation,
)

__all__ = ["DEFAULT_TRIAL_SECONDS", "InlineExecutor", "Trial", "TrialsReport", "trials"]

#: Simulated seconds a trial runs unless told otherwise, as for ``corvel-sim run``.
DEFAULT_TRIAL_SECONDS = 30.0
# Points of each trial's path kept for the report's picture.
_PATH_POINTS = 300

Outcome = Literal["success", "failure", "error", "lost"]
Check = Callable[[Simulation], object]


# -- what travels to the workers ---------------------------------------------------------------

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
    max_wheel_speed: float = DEFAULT_MAX_WHEEL_SPEED
    stall_timeout: float = DEFAULT_STALL_TIMEOUT
    # Keep what the program prints (the end of it, with its trial) instead of letting hundreds
    # of runs print over each other; off where the trials run in the caller's own process.
    capture_output: bool = True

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
    force) or ``"lost"`` (its worker died, or the executor could not run it).
    ``stored_read_ports`` are the ports the program read that no simulated sensor answers;
    ``output`` the end of what it printed. ``ended`` says how the run ended (``"time"``,
    ``"returned"``, ``"stalled"``, ``"stopped by force"``, ``"raised"``, ``"lost"``), ``time``
    when, in simulated seconds; ``goal`` is the scene goal's status (``"met"``, ``"missed"``, or None
    without a goal) and ``goal_time`` when it was met; ``reason`` says why a trial did not
    succeed. ``path`` is the robot's path, thinned to a few hundred points.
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
    path: tuple[tuple[float, float], ...] = field(default=(), repr=False)
    # Ports the program read that had no simulated sensor: it got stored values.
    stored_read_ports: tuple[int, ...] = ()
    # The end of what the program printed, when the trials kept it.
    output: str = field(default="", repr=False)

    @property
    def succeeded(self) -> bool:
        return self.outcome == "success"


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
    """A text stream that keeps the last `size` characters written to it."""

    def __init__(self, size: int = 4000) -> None:
        self._size = size
        self._kept = ""

    def writable(self) -> bool:
        return True

    def write(self, text: str) -> int:
        self._kept = (self._kept + text)[-self._size:]
        return len(text)

    def getvalue(self) -> str:
        return self._kept


def run_trial(plan: TrialPlan, seed: int) -> Trial:
    """Runs one trial in this process. The program's and the check's own failures are part of
    the result; only Ctrl-C (and the like) leaves it."""
    output = _Tail()
    with _one_at_a_time, warnings.catch_warnings():
        # Told once by the caller, or for each trial in its report: not once a trial on stderr.
        warnings.simplefilter("ignore", ProgramWarning)
        scene, program_file = _prepare(plan)
        with Simulation.from_scene(scene, name=plan.scene_name, seed=seed,
                                   max_wheel_speed=plan.max_wheel_speed) as sim, \
                _captured(output if plan.capture_output else None):
            sim._session.keep_ticks(0)  # the report needs the thinned record only
            ended, reason = "raised", ""
            try:
                program = program_file.start()
                outcome = sim.run(program, plan.seconds, stall_timeout=plan.stall_timeout)
                ended = outcome.ended
            except ProgramStalled as error:
                ended, reason = "stalled", str(error)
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
                reason = _describe(error)
            trial = _judge(plan, sim, seed, ended, reason)
    return replace(trial, output=output.getvalue())


@contextmanager
def _captured(stream: io.TextIOBase | None) -> Iterator[None]:
    if stream is None:
        yield
        return
    with redirect_stdout(stream), redirect_stderr(stream):
        yield


def _judge(plan: TrialPlan, sim: Simulation, seed: int, ended: str, reason: str) -> Trial:
    goal = sim.goal
    path = tuple((x, y) for x, y in sim.record().path(_PATH_POINTS))
    trial = Trial(seed, "success", ended, sim.time, None if goal is None else goal.status,
                  None if goal is None else goal.met_at, sim.pose, sim.wall_contacts, "", path,
                  tuple(sim.record().stored_read_ports))
    if reason:
        return replace(trial, outcome="error", reason=reason)
    # The check runs even when the goal was missed: a check that raises is a fault of its own,
    # which a missed goal must not hide.
    passed: object = True
    if plan.check is not None:
        try:
            passed = plan.check(sim)
        except Exception as error:
            return replace(trial, outcome="error", reason=f"the check raised {_describe(error)}")
    if goal is not None and goal.status != "met":
        return replace(trial, outcome="failure", reason=f"goal missed: {goal.why_missed}")
    if not passed:
        name = getattr(plan.check, "__qualname__", "the check")
        return replace(trial, outcome="failure", reason=f"{name}(sim) was false")
    return trial


def _describe(error: BaseException) -> str:
    """An exception for a report line: its type, message and the innermost frame of the
    user's code."""
    text = f"{type(error).__name__}: {error}" if str(error) else type(error).__name__
    raised = innermost(error)
    if raised is not None:
        file, _, line = raised.rpartition(", line ")
        text += f" ({Path(file).name}, line {line})"
    return text


# -- the caller's side --------------------------------------------------------------------------

class InlineExecutor(concurrent.futures.Executor):
    """Runs each trial in this process, at once, one after another: for debugging a trial
    with breakpoints, and to compare with the workers' results."""

    def submit(self, fn: Callable[..., Any], /, *args: Any,
               **kwargs: Any) -> concurrent.futures.Future[Any]:
        future: concurrent.futures.Future[Any] = concurrent.futures.Future()
        try:
            future.set_result(fn(*args, **kwargs))
        except Exception as error:
            future.set_exception(error)
        return future


def _worker_signals() -> None:
    # Ctrl-C in a terminal reaches the whole process group: the parent stops the workers. A
    # forked worker must not keep the parent's handlers either: SIGTERM, which the pool sends
    # to stop its workers, must end one.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, signal.SIG_DFL)


def _single_threaded() -> bool:
    """Whether this process runs one thread: the kernel's count where there is one, since
    threads started outside the threading module (pytest-xdist's) count too."""
    try:
        return len(os.listdir("/proc/self/task")) == 1
    except OSError:
        return threading.active_count() == 1


def _pool(jobs: int) -> concurrent.futures.ProcessPoolExecutor:
    # Forked workers start at once and need nothing imported again, not even the caller's
    # script; but forking a process that has other threads could deadlock, so such a process
    # starts its workers from a fork server instead (then a script that calls trials() must
    # do so under `if __name__ == "__main__":`, as for any process pool).
    method = "fork" if _single_threaded() else "forkserver"
    context = multiprocessing.get_context(method)
    return concurrent.futures.ProcessPoolExecutor(max_workers=jobs, mp_context=context,
                                                  initializer=_worker_signals)


def _plan_of(scene: str | os.PathLike[str], program: str | os.PathLike[str] | Program,
             entry: str, seconds: float, check: Check | None, stall_timeout: float,
             max_wheel_speed: float) -> tuple[TrialPlan, _native.Scene]:
    """The plan of the trials, and the scene it holds, loaded here so that every mistake in
    it is reported now, not once a trial."""
    scene_path = Path(scene)
    try:
        scene_text = scene_path.read_text(encoding="utf-8")
    except OSError as error:
        raise _native.SceneError(f"{scene_path}: cannot open: {error.strerror}") from None
    except UnicodeDecodeError:
        scene_text = ""
    loaded = _native.Scene.parse(scene_text, str(scene_path)) if scene_text else \
        _native.Scene.load(str(scene_path))
    if callable(program):
        code = getattr(program, "__code__", None)
        name = getattr(program, "__name__", "")
        if (code is None or getattr(program, "__qualname__", "") != name
                or not Path(code.co_filename).is_file()):
            raise ProgramError(
                f"{getattr(program, '__qualname__', program)!r}: a trial's program must be a "
                "function defined at the top level of a Python file (or the file's path), so "
                "that each worker can load it")
        program_path, entry = code.co_filename, name
    else:
        program_path = str(program)
    program_file = ProgramFile.read(program_path, entry)
    program_file.start()  # its top-level code and entry checked here, not in every trial
    return TrialPlan(str(scene_path), scene_text, str(program_file.path), program_file.source,
                     entry, seconds, check, max_wheel_speed, stall_timeout), loaded


def _in_this_process(executor: concurrent.futures.Executor | None) -> bool:
    return isinstance(executor, InlineExecutor)


def trials(scene: str | os.PathLike[str], program: str | os.PathLike[str] | Program, *,
           runs: int | None = None, seeds: Iterable[int] | None = None, first_seed: int = 0,
           check: Check | None = None, executor: concurrent.futures.Executor | None = None,
           jobs: int | None = None, seconds: float = DEFAULT_TRIAL_SECONDS,
           entry: str = DEFAULT_ENTRY, stall_timeout: float = DEFAULT_STALL_TIMEOUT,
           max_wheel_speed: float = DEFAULT_MAX_WHEEL_SPEED,
           progress: Callable[[int, int], None] | None = None) -> TrialsReport:
    """Runs `program` on `scene` once per seed and reports how often it succeeded.

    `program` is a program file's path (its `entry` function runs) or a function defined at the
    top level of a Python file. The seeds are `seeds`, or `runs` seeds from `first_seed` on.
    `check(sim) -> bool` is a criterion of your own, judged after each run beside the scene's
    goal. `executor` is any ``concurrent.futures.Executor`` (a Dask client's
    ``get_executor()`` for a cluster, :class:`InlineExecutor` for this process); by default a
    pool of `jobs` worker processes (one per CPU). `progress(done, total)` is called as trials
    finish. Ctrl-C stops the trials and returns the report of those that finished, marked
    partial (the command prints and writes it; from Python it is in the KeyboardInterrupt's
    ``report`` attribute).
    """
    chosen = _seeds(runs, seeds, first_seed)
    if jobs is not None and (isinstance(jobs, bool) or not isinstance(jobs, int) or jobs < 1):
        raise ValueError(f"jobs must be a whole number of worker processes, at least 1, got "
                         f"{jobs!r}")
    if not isinstance(seconds, (int, float)) or not 0 < seconds <= MAX_RUN_SECONDS:
        raise ValueError(f"seconds must be a positive number up to {MAX_RUN_SECONDS:.0f}, got "
                         f"{seconds!r}")
    plan, loaded = _plan_of(scene, program, entry, seconds, check, stall_timeout,
                            max_wheel_speed)
    # In this process, the program prints as it would anyway (and a breakpoint works).
    plan = replace(plan, capture_output=not _in_this_process(executor))
    if check is not None and executor is None:
        try:
            pickle.dumps(check)
        except Exception:
            raise ValueError(
                f"check {getattr(check, '__qualname__', check)!r} cannot travel to the worker "
                "processes: make it a function defined at the top level of a module") from None
    report = TrialsReport(plan.scene_name, plan.program_path, entry, seconds,
                          requested=len(chosen), goal=loaded.goal_description(),
                          scene_text=plan.scene_text)
    if executor is not None:
        _collect(executor, plan, chosen, report, progress, recover=False)
        return report
    workers = jobs or os.cpu_count() or 1
    with _pool(min(workers, len(chosen))) as pool:
        _collect(pool, plan, chosen, report, progress, recover=True)
    return report


def _seeds(runs: int | None, seeds: Iterable[int] | None, first_seed: int) -> list[int]:
    if seeds is not None:
        if runs is not None:
            raise ValueError("give either runs or seeds, not both")
        chosen = list(seeds)
    else:
        if runs is None:
            raise ValueError("give the number of runs (runs=100) or the seeds")
        if isinstance(runs, bool) or not isinstance(runs, int) or runs < 1:
            raise ValueError(f"runs must be a whole number of trials, at least 1, got {runs!r}")
        chosen = list(range(first_seed, first_seed + runs))
    if not chosen:
        raise ValueError("no seeds to run")
    for seed in chosen:
        if isinstance(seed, bool) or not isinstance(seed, int) or not 0 <= seed < 2**32:
            raise ValueError(f"a seed must be a whole number from 0 to 2**32 - 1, got {seed!r}")
    if len(set(chosen)) != len(chosen):
        raise ValueError("each seed may be run once: the same seed gives the same trial")
    return chosen


def _collect(executor: concurrent.futures.Executor, plan: TrialPlan, seeds: list[int],
             report: TrialsReport, progress: Callable[[int, int], None] | None,
             recover: bool) -> None:
    """Runs the trials of `seeds` on `executor` into `report`. A worker that dies loses its
    trial only: with our own pool, the trials it took down with it are run again one by one
    in fresh pools, and the one that kills its worker again is reported lost."""
    pending = {executor.submit(run_trial, plan, seed): seed for seed in seeds}
    suspects: list[int] = []
    try:
        for future in concurrent.futures.as_completed(pending):
            seed = pending[future]
            try:
                trial = future.result()
            except concurrent.futures.process.BrokenProcessPool:
                suspects.append(seed)
                continue
            except Exception as error:
                trial = Trial(seed, "lost", "lost", reason=f"lost: {_describe(error)}")
            report.add(trial)
            if progress is not None:
                progress(len(report.trials), report.requested)
        for seed in suspects:
            trial = _alone(plan, seed) if recover else Trial(
                seed, "lost", "lost", reason="lost: its worker process died")
            report.add(trial)
            if progress is not None:
                progress(len(report.trials), report.requested)
    except KeyboardInterrupt as interrupt:
        for future in pending:
            future.cancel()
        _stop_workers(executor)
        report.partial = True
        interrupt.report = report  # type: ignore[attr-defined]
        raise


def _alone(plan: TrialPlan, seed: int) -> Trial:
    """Runs one trial in a pool of its own, to tell whether it is the one that kills its
    worker."""
    with _pool(1) as pool:
        try:
            return pool.submit(run_trial, plan, seed).result()
        except concurrent.futures.process.BrokenProcessPool:
            return Trial(seed, "lost", "lost", reason="lost: its worker process died")


def _stop_workers(executor: concurrent.futures.Executor) -> None:
    if isinstance(executor, concurrent.futures.ProcessPoolExecutor):
        for process in list(getattr(executor, "_processes", {}).values()):
            process.terminate()
    executor.shutdown(wait=False, cancel_futures=True)


# -- the report ---------------------------------------------------------------------------------

@dataclass(frozen=True)
class Interval:
    """A 95% confidence interval of a success rate (Wilson's score interval)."""

    low: float
    high: float


def wilson_interval(successes: int, n: int, z: float = 1.959963984540054) -> Interval:
    """The Wilson score interval of `successes` in `n` trials: unlike the normal approximation
    it stays within 0 to 1 and means something for 0 or n successes."""
    if n == 0:
        return Interval(0.0, 1.0)
    p = successes / n
    scale = 1.0 / (1.0 + z * z / n)
    centre = (p + z * z / (2 * n)) * scale
    half = z * scale * math.sqrt(p * (1 - p) / n + z * z / (4 * n * n))
    return Interval(max(0.0, centre - half), min(1.0, centre + half))


def percentile(values: Sequence[float], q: float) -> float:
    """The `q`-th percentile (0 to 100) by linear interpolation between the sorted values."""
    ordered = sorted(values)
    position = (len(ordered) - 1) * q / 100
    low = math.floor(position)
    high = min(low + 1, len(ordered) - 1)
    return ordered[low] + (ordered[high] - ordered[low]) * (position - low)


@dataclass
class TrialsReport:
    """The trials of one program on one scene: its success rate with a 95% interval, how the
    runs ended, the time to the goal, where the robot ended, its wall contacts, and every
    failing seed. ``save_html``, ``save_csv``; in a notebook it shows itself."""

    scene: str
    program: str
    entry: str
    seconds: float
    requested: int = 0
    goal: str | None = None
    partial: bool = False
    trials: list[Trial] = field(default_factory=list)
    # The scene as the trials ran it: the report draws this table even when the file has
    # changed or gone since.
    scene_text: str = field(default="", repr=False)

    def add(self, trial: Trial) -> None:
        self.trials.append(trial)
        self.trials.sort(key=lambda t: t.seed)

    # -- figures ----------------------------------------------------------------------------

    @property
    def judged(self) -> list[Trial]:
        """The trials that ran to a verdict (all but the lost ones)."""
        return [t for t in self.trials if t.outcome != "lost"]

    @property
    def successes(self) -> list[Trial]:
        return [t for t in self.trials if t.succeeded]

    @property
    def failures(self) -> list[Trial]:
        """Every trial that did not succeed, lost ones included, by seed."""
        return [t for t in self.trials if not t.succeeded]

    @property
    def lost(self) -> list[Trial]:
        return [t for t in self.trials if t.outcome == "lost"]

    @property
    def success_rate(self) -> float:
        judged = len(self.judged)
        return len(self.successes) / judged if judged else 0.0

    @property
    def interval(self) -> Interval:
        return wilson_interval(len(self.successes), len(self.judged))

    @property
    def outcomes(self) -> dict[str, int]:
        """How many trials ended each way: success, failure, error, lost."""
        counts = {"success": 0, "failure": 0, "error": 0, "lost": 0}
        for trial in self.trials:
            counts[trial.outcome] += 1
        return counts

    @property
    def endings(self) -> dict[str, int]:
        """How the runs ended: time, returned, stalled, stopped by force, raised, lost."""
        counts: dict[str, int] = {}
        for trial in self.trials:
            counts[trial.ended] = counts.get(trial.ended, 0) + 1
        return counts

    @property
    def goal_times(self) -> list[float]:
        return [t.goal_time for t in self.trials if t.goal_time is not None]

    def replay_command(self, seed: int | str) -> str:
        """The command that replays trial `seed` into an HTML replay."""
        words = ["corvel-sim", "run", self.scene, self.program, "--seed", str(seed)]
        if self.entry != DEFAULT_ENTRY:
            words += ["--entry", self.entry]
        if self.seconds != DEFAULT_TRIAL_SECONDS:
            words += ["--duration", f"{self.seconds:g}"]
        words += ["--html", f"seed-{seed}.html"]
        return shlex.join(words)

    #: Failing seeds the summary shows with their own replay command; the rest it lists by
    #: reason, so that hundreds of failures do not push the figures off the screen.
    SHOWN_FAILURES = 10

    def summary(self) -> str:
        """The report for a person, as ``corvel-sim trials`` prints it: the failing seeds
        first, the figures last."""
        lines = [f"scene       {self.scene}", f"program     {self.program}"]
        if self.goal:
            lines.append(f"goal        {self.goal}")
        lines += self._failing_lines()
        done = len(self.trials)
        if self.partial:
            lines.append(f"partial     interrupted: {done} of {self.requested} trials finished")
        judged = len(self.judged)
        interval = self.interval
        outcomes = ", ".join(f"{count} {name}" for name, count in self.outcomes.items() if count)
        lines.append(f"outcomes    {outcomes}")
        endings = ", ".join(f"{count} {name}" for name, count in sorted(self.endings.items()))
        lines.append(f"ended       {endings}")
        times = self.goal_times
        if times:
            lines.append(f"to goal     median {statistics.median(times):.2f} s, 90th percentile "
                         f"{percentile(times, 90):.2f} s ({len(times)} trials)")
        poses = [t.end_pose for t in self.trials if t.end_pose is not None]
        if len(poses) >= 2:
            lines.append(
                "end poses   x {:.1f} ± {:.1f} cm, y {:.1f} ± {:.1f} cm, heading {:.3f} ± {:.3f} "
                "rad (mean ± standard deviation)".format(
                    statistics.fmean(p.x for p in poses), statistics.stdev(p.x for p in poses),
                    statistics.fmean(p.y for p in poses), statistics.stdev(p.y for p in poses),
                    _circular_mean([p.theta for p in poses]),
                    _circular_spread([p.theta for p in poses])))
        contacts = [t.wall_contacts for t in self.judged]
        if contacts:
            touching = sum(1 for c in contacts if c)
            lines.append(f"walls       {touching} of {len(contacts)} trials touched a wall; "
                         f"{statistics.fmean(contacts):.1f} contacts a trial on average, "
                         f"{max(contacts)} at most")
        for port, count in sorted(self.stored_reads.items()):
            lines.append(f"warning     port {port} has no simulated sensor: it read stored "
                         f"values (in {count} of {done} trials)")
        lines.append(f"success     {self.success_rate:.1%} ({len(self.successes)} of {judged}), "
                     f"95% interval {interval.low:.1%} to {interval.high:.1%}")
        return "\n".join(lines) + "\n"

    def _failing_lines(self) -> list[str]:
        failures = self.failures
        if not failures:
            return []
        lines = [f"failing     {len(failures)} seed{'s' if len(failures) != 1 else ''}:"]
        for trial in failures[:self.SHOWN_FAILURES]:
            lines.append(f"  seed {trial.seed}: {trial.reason or trial.outcome}")
            lines.append(f"    {self.replay_command(trial.seed)}")
        rest = failures[self.SHOWN_FAILURES:]
        if rest:
            by_reason: dict[str, list[int]] = {}
            for trial in rest:
                by_reason.setdefault(trial.reason or trial.outcome, []).append(trial.seed)
            lines.append(f"  and {len(rest)} more:")
            for reason, seeds in by_reason.items():
                lines.append(f"  {reason}: seeds {', '.join(map(str, seeds))}")
            lines.append(f"  replay seed K with: {self.replay_command('K')}")
        return lines

    @property
    def stored_reads(self) -> dict[int, int]:
        """For each port a program read without a simulated sensor, in how many trials."""
        counts: dict[int, int] = {}
        for trial in self.trials:
            for port in trial.stored_read_ports:
                counts[port] = counts.get(port, 0) + 1
        return counts

    def require(self, rate: float) -> TrialsReport:
        """Raises AssertionError, naming the failing seeds, unless at least `rate` (0 to 1) of
        the trials succeeded and none was lost. Returns the report, for chaining."""
        __tracebackhide__ = True  # noqa: F841  (pytest shows the test's line, not this one)
        if not 0 <= rate <= 1:
            raise ValueError(f"rate must be 0 to 1, got {rate!r}")
        if self.success_rate >= rate and not self.lost and not self.partial:
            return self
        below = self.success_rate < rate
        message = (f"success rate {self.success_rate:.1%} ({len(self.successes)} of "
                   f"{len(self.judged)}, 95% interval {self.interval.low:.1%} to "
                   f"{self.interval.high:.1%}) {'is below' if below else 'meets'} the required "
                   f"{rate:.1%}")
        # Lost or missing trials fail the requirement even at a good rate: they were not judged.
        unjudged = []
        if self.lost:
            unjudged.append(f"{len(self.lost)} trials were lost")
        if self.partial:
            unjudged.append(f"the trials were interrupted with {len(self.trials)} of "
                            f"{self.requested} done")
        if unjudged:
            message += (", and " if below else ", but ") + " and ".join(unjudged)
        shown = self.failures[:20]
        if shown:
            seeds = "; ".join(f"seed {t.seed}: {t.reason or t.outcome}" for t in shown)
            more = (f"; and {len(self.failures) - len(shown)} more"
                    if len(self.failures) > 20 else "")
            message += (f". Failing seeds: {seeds}{more}. Replay one: "
                        f"{self.replay_command(shown[0].seed)}")
        raise AssertionError(message)

    # -- files ------------------------------------------------------------------------------

    CSV_COLUMNS = ("seed", "outcome", "ended", "time_s", "goal", "goal_time_s", "x_cm", "y_cm",
                   "theta_rad", "wall_contacts", "reason")

    def csv(self) -> str:
        """One row per trial, by seed."""
        import csv
        import io
        out = io.StringIO()
        writer = csv.writer(out, lineterminator="\n")
        writer.writerow(self.CSV_COLUMNS)
        for t in self.trials:
            pose = t.end_pose
            writer.writerow([t.seed, t.outcome, t.ended, _number(t.time), t.goal or "",
                             "" if t.goal_time is None else _number(t.goal_time),
                             "" if pose is None else _number(pose.x),
                             "" if pose is None else _number(pose.y),
                             "" if pose is None else _number(pose.theta),
                             t.wall_contacts, t.reason])
        return out.getvalue()

    def save_csv(self, path: str | os.PathLike[str]) -> None:
        self._save(path, "save_csv", self.csv)

    def html(self) -> str:
        """The report as one self-contained page: every trial's path on the table, the end
        poses and the time-to-goal distribution."""
        from corvel_sim.trials_page import trials_page
        return trials_page(self)

    def save_html(self, path: str | os.PathLike[str]) -> None:
        self._save(path, "save_html", self.html)

    def _save(self, path: str | os.PathLike[str], flag: str, report: Callable[[], str]) -> None:
        save_report(path, flag, [("scene", self.scene), ("program", self.program)], report)

    def _repr_html_(self) -> str:
        from corvel_sim.trials_page import trials_summary_html
        return trials_summary_html(self)

    def __repr__(self) -> str:
        state = ", partial" if self.partial else ""
        return (f"<TrialsReport {self.program} on {self.scene}: {self.success_rate:.1%} of "
                f"{len(self.judged)} succeeded{state}>")


def _number(value: float) -> str:
    return f"{value:.6g}"


def _circular_mean(angles: list[float]) -> float:
    return math.atan2(statistics.fmean(math.sin(a) for a in angles),
                      statistics.fmean(math.cos(a) for a in angles))


def _circular_spread(angles: list[float]) -> float:
    """The circular standard deviation, rad: sqrt(-2 ln R) for mean resultant length R."""
    length = math.hypot(statistics.fmean(math.sin(a) for a in angles),
                        statistics.fmean(math.cos(a) for a in angles))
    return math.sqrt(max(0.0, -2.0 * math.log(max(length, 1e-300))))
