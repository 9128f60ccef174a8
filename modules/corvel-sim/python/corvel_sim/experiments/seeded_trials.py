"""Trials: one program run over many seeds, to learn how often it succeeds on an imperfect table.

Each trial is one run of the program in a fresh simulation of the scene with its own seed, which
draws the scene's imperfections (where the robot is put down, how its wheels and sensors err),
the noise of ports without a simulated sensor and the program's own ``random``. A trial
succeeds when the scene's goal is met and the user's ``check(sim)`` (if any) says so; without
either, when the program ran without an error. A trial's result depends only on the scene, the
program, the seed and the check: the same in this process, in worker processes and on a Dask
cluster, and the same as ``corvel-sim run`` with that seed.

Trials fan out over a ``concurrent.futures.Executor``: by default a pool of worker processes on
this machine, one per CPU; ``dask.distributed.Client(...).get_executor()`` spreads them over a
cluster. Each worker reads and compiles the scene and the program once, and starts the program
afresh for every trial (``fresh_state``). A trial that stands still in real time (a busy
machine, or a call that blocks) is run again alone, and lost if it stands still again; with the
trials' own workers, one whose program never comes back from a call ends its worker, and the
trials that worker took with it are run again.
"""

from __future__ import annotations

import concurrent.futures
import multiprocessing
import os
import pickle
import signal
import tempfile
import threading
from collections.abc import Callable, Iterable, Iterator, Mapping, Sequence
from contextlib import contextmanager, nullcontext
from dataclasses import replace
from pathlib import Path
from typing import Any

import corvel_sim._native as _native
from corvel_sim.run.errors import ProgramError, ProgramStalled
from corvel_sim.run.check_file import check_of
from corvel_sim.run.fresh_state import fresh_program_state
from corvel_sim.run.program import DEFAULT_ENTRY, Program, ProgramFile
from corvel_sim.run.ending_signals import Endings, taking
from corvel_sim.run.ending_signals import current as current_endings
from corvel_sim.run.run_control import Terminated
from corvel_sim.run.simulation import (
    DEFAULT_STALL_TIMEOUT,
    MAX_RUN_SECONDS,
    wheel_speed_limit,
)
from corvel_sim.run.settings import constant_settings, parse_scene, scene_settings, settings_of
from corvel_sim.experiments.trial_run import (
    STOOD_STILL,
    Check,
    Trial,
    TrialPlan,
    check_as_named,
    describe,
    run_trial,
)
from corvel_sim.experiments.trials_report import (
    DEFAULT_TRIAL_SECONDS,
    Interval,
    TrialsReport,
    percentile,
    wilson_interval,
)
from corvel_sim.run.virtual_time import _real_monotonic

__all__ = ["DEFAULT_TRIAL_SECONDS", "InlineExecutor", "Interval", "Trial", "TrialsReport",
           "check_options", "percentile", "prepare_batch", "run_batches", "trials",
           "wilson_interval"]

Progress = Callable[[int, int], None]

# Real seconds between two looks at the ending signals while the trials run.
_LOOK_SECONDS = 0.05


class InlineExecutor(concurrent.futures.Executor):
    """Runs each trial in this process, at once, one after another: for debugging a trial
    with breakpoints, and to compare with the workers' results."""

    def submit(self, fn: Callable[..., Any], /, *args: Any,
               **kwargs: Any) -> concurrent.futures.Future[Any]:
        """Calls ``fn(*args, **kwargs)`` now, and returns a future that holds its result, or
        the exception it raised."""
        future: concurrent.futures.Future[Any] = concurrent.futures.Future()
        try:
            future.set_result(fn(*args, **kwargs))
        except Exception as error:
            future.set_exception(error)
        return future


# -- the trials' own worker processes ----------------------------------------------------------

def _worker_signals() -> None:
    # Ctrl-C in a terminal reaches the whole process group: the parent stops the workers. A
    # forked worker must not keep the parent's handlers either.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    for signum in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, signal.SIG_DFL)


def _thread_count() -> int:
    """This process's threads: the kernel's count where there is one, since threads started
    outside the threading module (pytest-xdist's) count too."""
    try:
        return len(os.listdir("/proc/self/task"))
    except OSError:
        return threading.active_count()


@contextmanager
def _pool(jobs: int) -> Iterator[concurrent.futures.ProcessPoolExecutor]:
    """A pool of `jobs` worker processes for the block; ended at once, not waited for, when
    the block is interrupted."""
    pool = _new_pool(jobs)
    try:
        yield pool
    except BaseException:
        _stop_workers(pool)
        raise
    pool.shutdown(wait=True)


def _new_pool(jobs: int) -> concurrent.futures.ProcessPoolExecutor:
    # Forked workers start at once and need nothing imported again, not even the caller's
    # script; but forking a process that has other threads could deadlock, so such a process
    # starts its workers from a fork server instead (then a script that calls trials() must
    # do so under `if __name__ == "__main__":`, as for any process pool).
    method = "fork" if _thread_count() == 1 else "forkserver"
    context = multiprocessing.get_context(method)
    return concurrent.futures.ProcessPoolExecutor(max_workers=jobs, mp_context=context,
                                                  initializer=_worker_signals)


@contextmanager
def _threads_settled(endings: Endings | None) -> Iterator[None]:
    """Waits, after the block, until the threads a pool started have ended: the thread ends a
    moment after Python has joined it, and the next call's choice between fork and the fork
    server must see the process as it was. A second signal cuts the wait short."""
    before = _thread_count()
    try:
        yield
    finally:
        deadline = _real_monotonic() + 2.0
        while (_thread_count() > before and _real_monotonic() < deadline
               and (endings is None or endings.count < 2)):
            threading.Event().wait(0.005)


def _stop_workers(executor: concurrent.futures.Executor) -> None:
    """Ends a pool's workers at once: a program may ignore SIGTERM, never SIGKILL."""
    if isinstance(executor, concurrent.futures.ProcessPoolExecutor):
        processes = getattr(executor, "_processes", None) or {}
        for process in list(processes.values()):
            try:
                process.kill()
            except (OSError, ValueError):
                pass
    executor.shutdown(wait=False, cancel_futures=True)


# -- the plan -----------------------------------------------------------------------------------

def _plan_of(scene: str | os.PathLike[str], program: str | os.PathLike[str] | Program,
             entry: str, seconds: float, check: Check | None, stall_timeout: float,
             max_wheel_speed: float | None,
             settings: dict[str, object]) -> tuple[TrialPlan, _native.Scene]:
    """The plan of the trials, and the scene it holds, loaded here so that every mistake in
    it (and in the settings) is reported now, not once a trial. The plan carries the scene's
    text as set."""
    scene_path = Path(scene)
    try:
        scene_text = scene_path.read_text(encoding="utf-8")
    except OSError as error:
        raise _native.SceneError(f"{scene_path}: cannot open: {error.strerror}") from None
    except UnicodeDecodeError:
        scene_text = ""
    loaded = _native.Scene.parse(scene_text, str(scene_path)) if scene_text else \
        _native.Scene.load(str(scene_path))
    if scene_settings(settings):
        scene_text, loaded = parse_scene(scene_text, str(scene_path), settings)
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
    with fresh_program_state():
        # Its top-level code, entry and constants checked here, not in every trial.
        try:
            program_file.start(constant_settings(settings), stall_timeout)
        except ProgramStalled as error:
            # Top-level code that never ends is the program's fault wherever it runs.
            raise ProgramError(str(error)) from None
    return TrialPlan(str(scene_path), scene_text, str(program_file.path), program_file.source,
                     entry, seconds, check, max_wheel_speed, settings,
                     stall_timeout=stall_timeout), loaded


def _in_this_process(executor: concurrent.futures.Executor | None) -> bool:
    return isinstance(executor, InlineExecutor)


# -- trials -------------------------------------------------------------------------------------

def trials(scene: str | os.PathLike[str], program: str | os.PathLike[str] | Program, *,
           runs: int | None = None, seeds: Iterable[int] | None = None, first_seed: int = 0,
           check: Check | str | None = None,
           executor: concurrent.futures.Executor | None = None,
           jobs: int | None = None, seconds: float = DEFAULT_TRIAL_SECONDS,
           entry: str = DEFAULT_ENTRY, stall_timeout: float = DEFAULT_STALL_TIMEOUT,
           max_wheel_speed: float | None = None,
           settings: Mapping[str, object] | None = None,
           progress: Progress | None = None) -> TrialsReport:
    """Runs `program` on `scene` once per seed and reports how often it succeeded.

    `program` is a program file's path (its `entry` function runs) or a function defined at the
    top level of a Python file. The seeds are `seeds`, or `runs` seeds from `first_seed` on.
    `max_wheel_speed` (rad/s) overrides the scene's wheel-speed limit, as in
    :meth:`Simulation.load`. `settings` sets the program's constants (``{"SPEED": 0.3}``) and
    the scene's values by their dotted paths (``{"robot.friction_coefficient": 0.7}``) for
    every trial, as ``corvel-sim trials --set`` does. `check(sim) -> bool` is a criterion of
    your own, judged after each run beside the scene's goal. `executor` is any ``concurrent.futures.Executor`` (a Dask client's
    ``get_executor()`` for a cluster, :class:`InlineExecutor` for this process); by default a
    pool of `jobs` worker processes (one per CPU). `stall_timeout` is the real seconds a run
    may stand still before it is run again alone. `progress(done, total)` is called as trials
    finish. Ctrl-C (and SIGTERM or SIGHUP where the caller raises them, as the command does)
    stops the trials and returns the report of those that finished, marked partial, in the
    exception's ``report`` attribute.
    """
    chosen = chosen_seeds(runs, seeds, first_seed)
    check_options(jobs, seconds, stall_timeout)
    plan, report = prepare_batch(scene, program, entry=entry, seconds=seconds, check=check,
                                 stall_timeout=stall_timeout, max_wheel_speed=max_wheel_speed,
                                 settings=settings_of(settings), executor=executor,
                                 requested=len(chosen))
    run_batches([(plan, report)], chosen, executor=executor, jobs=jobs, progress=progress,
                handed_up=report)
    return report


def check_options(jobs: int | None, seconds: float, stall_timeout: float) -> None:
    """Refuses a number of workers, a run's length or a stall timeout that cannot be."""
    if jobs is not None and (isinstance(jobs, bool) or not isinstance(jobs, int) or jobs < 1):
        raise ValueError(f"jobs must be a whole number of worker processes, at least 1, got "
                         f"{jobs!r}")
    if (isinstance(seconds, bool) or not isinstance(seconds, (int, float))
            or not 0 < seconds <= MAX_RUN_SECONDS):
        raise ValueError(f"seconds must be a positive number up to {MAX_RUN_SECONDS:.0f}, got "
                         f"{seconds!r}")
    if (isinstance(stall_timeout, bool) or not isinstance(stall_timeout, (int, float))
            or not 0 < stall_timeout < float("inf")):
        raise ValueError(f"stall_timeout must be a positive number of seconds, got "
                         f"{stall_timeout!r}")


def prepare_batch(scene: str | os.PathLike[str], program: str | os.PathLike[str] | Program, *,
                  entry: str, seconds: float, check: Check | str | None,
                  stall_timeout: float, max_wheel_speed: float | None,
                  settings: dict[str, object], executor: concurrent.futures.Executor | None,
                  requested: int) -> tuple[TrialPlan, TrialsReport]:
    """The plan of one batch of trials (one program, scene and settings) and its empty report:
    every mistake in the scene, the program, the settings and the check is refused here,
    before any trial runs."""
    check = check_of(check)
    plan, loaded = _plan_of(scene, program, entry, seconds, check, stall_timeout,
                            max_wheel_speed, settings)
    wheel_speed_limit(loaded, max_wheel_speed)  # a wrong limit refused once, not in every trial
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
                          requested=requested, goal=loaded.goal_description(),
                          scene_text=plan.scene_text, stall_timeout=stall_timeout,
                          imperfect=loaded.imperfect_parts, settings=dict(settings),
                          check=check_as_named(check))
    return plan, report


def run_batches(batches: Sequence[tuple[TrialPlan, TrialsReport]], seeds: list[int], *,
                executor: concurrent.futures.Executor | None, jobs: int | None,
                progress: Progress | None, handed_up: object) -> None:
    """Runs every seed of every batch, each trial one task on `executor` (or on a pool of
    `jobs` worker processes of our own), into the batches' reports. The tasks go seed by seed
    across the batches, so that an interrupted run has about as many trials of each. On
    Ctrl-C, SIGTERM or SIGHUP every report is marked partial and `handed_up` travels with the
    interruption as its ``report``."""
    tasks = [(index, seed) for seed in seeds for index in range(len(batches))]
    with _endings_taken() as endings:
        if executor is not None:
            _Collector(batches, progress, handed_up, endings).run(executor, tasks)
            return
        workers = min(jobs or os.cpu_count() or 1, len(tasks))
        with tempfile.TemporaryDirectory(prefix="corvel-sim-trials-") as notes, \
                _threads_settled(endings):
            # Each batch marks its running trials in a folder of its own: seeds repeat across
            # them.
            noted = []
            for index, (plan, report) in enumerate(batches):
                folder = Path(notes, str(index))
                folder.mkdir()
                noted.append((replace(plan, notes=str(folder)), report))
            _Collector(noted, progress, handed_up, endings).run_pooled(workers, tasks)


@contextmanager
def _endings_taken() -> Iterator[Endings | None]:
    """The ending signals the fan-out looks for: the command's, or else Ctrl-C, taken for the
    block where nobody else has taken it (a script that calls trials())."""
    endings = current_endings()
    if endings is not None:
        yield endings
    elif (threading.current_thread() is threading.main_thread()
          and signal.getsignal(signal.SIGINT) is signal.default_int_handler):
        with taking((signal.SIGINT,)) as taken:
            yield taken
    else:
        yield None


def _completed(futures: Iterable[concurrent.futures.Future[Trial]],
               endings: Endings | None) -> Iterator[concurrent.futures.Future[Trial]]:
    """The futures as they complete, as concurrent.futures.as_completed gives them, and the
    ending that a signal asks for, raised here between two of them."""
    pending = set(futures)
    while pending:
        done, pending = concurrent.futures.wait(
            pending, timeout=_LOOK_SECONDS, return_when=concurrent.futures.FIRST_COMPLETED)
        yield from done
        ending = None if endings is None else endings.error()
        if ending is not None:
            raise ending


def _result(future: concurrent.futures.Future[Trial], endings: Endings | None) -> Trial:
    """The future's result, once it has one, or the ending that a signal asks for meanwhile."""
    for done in _completed([future], endings):
        return done.result()
    raise AssertionError("a future that never completed")


def chosen_seeds(runs: int | None, seeds: Iterable[int] | None, first_seed: int) -> list[int]:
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


Task = tuple[int, int]  # a batch's index and a seed


class _Collector:
    """Runs trials (each a batch's index and a seed) into their batches' reports: those that
    stood still in real time again, alone; those a dying worker took with it, again; and on
    Ctrl-C, SIGTERM or SIGHUP, stops every worker, marks every report partial and hands
    `handed_up` up with the interruption."""

    def __init__(self, batches: Sequence[tuple[TrialPlan, TrialsReport]],
                 progress: Progress | None, handed_up: object,
                 endings: Endings | None) -> None:
        self._endings = endings
        self._plans = [plan for plan, _ in batches]
        self._reports = [report for _, report in batches]
        self._progress = progress
        self._handed_up = handed_up
        self._done = 0
        self._total = sum(report.requested for report in self._reports)
        self._executor: concurrent.futures.Executor | None = None

    def _add(self, index: int, trial: Trial) -> None:
        self._reports[index].add(trial)
        self._done += 1
        if self._progress is not None:
            self._progress(self._done, self._total)

    def _submit(self, executor: concurrent.futures.Executor,
                task: Task) -> concurrent.futures.Future[Trial]:
        index, seed = task
        return executor.submit(run_trial, self._plans[index], seed)

    def _interruptible(self, work: Callable[[], None]) -> None:
        try:
            # A signal is only noted meanwhile: the waits below raise it, between two trials.
            with self._endings.noting() if self._endings is not None else nullcontext():
                work()
        except (KeyboardInterrupt, Terminated) as interrupt:
            if self._executor is not None:
                _stop_workers(self._executor)
            told = ("interrupted (Ctrl-C)" if isinstance(interrupt, KeyboardInterrupt)
                    else interrupt.told)
            for report in self._reports:
                report.partial = True
                report.stopped_by = told
            interrupt.report = self._handed_up  # type: ignore[union-attr]
            raise

    # -- any executor -------------------------------------------------------------------------

    def run(self, executor: concurrent.futures.Executor, tasks: list[Task]) -> None:
        """On the caller's executor, whose workers are never ended: a trial that stood still
        is run again once the others are done."""
        def work() -> None:
            self._executor = executor
            again = []
            futures = {self._submit(executor, task): task for task in tasks}
            for future in _completed(futures, self._endings):
                task = futures[future]
                trial = self._result(future, task[1])
                if trial.ended == STOOD_STILL:
                    again.append(task)
                else:
                    self._add(task[0], trial)
            for task in again:
                index, seed = task
                self._reports[index].retried.append(seed)
                self._add(index, _second_time(self._result(self._submit(executor, task), seed)))
        self._interruptible(work)

    def _result(self, future: concurrent.futures.Future[Trial], seed: int) -> Trial:
        try:
            return _result(future, self._endings)
        except Exception as error:
            return Trial(seed, "lost", "lost", reason=f"lost: {describe(error)}")

    # -- the trials' own workers ----------------------------------------------------------------

    def run_pooled(self, workers: int, tasks: list[Task]) -> None:
        """In pools of this process's own: when a worker dies, the trials that were running
        in the pool are run again alone, and the rest in a new pool."""
        def work() -> None:
            remaining = list(tasks)
            again: list[Task] = []
            while remaining:
                remaining, suspects, stood_still = self._pooled(workers, remaining)
                again += stood_still
                for task in suspects:
                    self._add(task[0], self._alone(task))
            for task in again:
                index, seed = task
                self._reports[index].retried.append(seed)
                self._add(index, _second_time(self._alone(task)))
        self._interruptible(work)

    def _pooled(self, workers: int,
                tasks: list[Task]) -> tuple[list[Task], list[Task], list[Task]]:
        """Runs `tasks` in a new pool until it breaks: returns the tasks it did not get to, the
        ones that were running when a worker died, and the ones that stood still."""
        finished: set[Task] = set()
        stood_still: list[Task] = []
        broken = False
        with _pool(workers) as pool:
            self._executor = pool
            futures = {self._submit(pool, task): task for task in tasks}
            for future in _completed(futures, self._endings):
                task = futures[future]
                try:
                    trial = future.result()
                except concurrent.futures.process.BrokenProcessPool:
                    broken = True
                    continue
                except Exception as error:
                    trial = Trial(task[1], "lost", "lost", reason=f"lost: {describe(error)}")
                finished.add(task)
                if trial.ended == STOOD_STILL:
                    stood_still.append(task)
                else:
                    self._add(task[0], trial)
        if not broken:
            return [], [], stood_still
        running = self._running()
        suspects = [task for task in tasks if task in running and task not in finished]
        rest = [task for task in tasks if task not in finished and task not in running]
        return rest, suspects, stood_still

    def _running(self) -> set[Task]:
        """The trials marked running in the notes: a dead pool's workers were in them."""
        running = set()
        for index, plan in enumerate(self._plans):
            assert plan.notes is not None
            for marker in Path(plan.notes).glob("*.running"):
                running.add((index, int(marker.stem)))
                marker.unlink(missing_ok=True)
        return running

    def _alone(self, task: Task) -> Trial:
        """A trial in a pool of its own: a program that kills its worker, or never comes back
        from a call, takes no other trial with it."""
        index, seed = task
        with _pool(1) as pool:
            self._executor = pool
            try:
                return _result(self._submit(pool, task), self._endings)
            except concurrent.futures.process.BrokenProcessPool:
                return Trial(seed, "lost", "lost", reason=f"lost: {self._why_lost(index, seed)}")
            except Exception as error:
                return Trial(seed, "lost", "lost", reason=f"lost: {describe(error)}")

    def _why_lost(self, index: int, seed: int) -> str:
        notes = self._plans[index].notes
        assert notes is not None
        note = Path(notes, f"{seed}.stuck")
        try:
            return f"its worker was ended: {note.read_text(encoding='utf-8')}"
        except OSError:
            return "its worker process died"


def _second_time(trial: Trial) -> Trial:
    """A trial run again alone because its first run stood still in real time: if it stood
    still again, it is lost (its result would be the machine's, not the program's)."""
    if trial.ended != STOOD_STILL:
        return trial
    return replace(trial, outcome="lost",
                   reason=f"lost: it stood still in real time twice, the second time alone: "
                          f"{trial.reason}")
