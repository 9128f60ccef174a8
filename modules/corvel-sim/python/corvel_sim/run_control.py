"""What makes a run of a program end, whatever the program does.

A run ends when its time is up, when the program stalls the clock, or on Ctrl-C (and SIGTERM or
SIGHUP in the command). Each is raised into the program as a BaseException, so that ``except
Exception`` lets it through. A program that catches it anyway (a bare ``except:``, ``except
BaseException:``) and goes on is given a second to finish (or three more meetings with the
clock, which a loop around the handler reaches at once); after that it is stopped by force:
the end of the run is raised again at every line the program's thread runs, which no handler can
outlast. Where the program caught it is noted for the message.

A program stalls when it reads its sensors or the clock, or commands its motors, too many times
without letting simulated time pass: a count, so that the verdict is the same on any machine.
A program that spends real time without touching the simulation (a computation that never ends,
a call that blocks) is found by a watchdog on the clock on the wall; that verdict depends on the
machine, and the trials treat it so. A call that blocks is interrupted by a signal where the
program runs on the main thread; one that will not come back to Python is left to the caller's
``on_stuck``, which may end the process.

One run at a time per process: a run replaces the time module's clock functions for the whole
process, and the platform holds one world.
"""

from __future__ import annotations

import _posixsubprocess
import _thread
import ctypes
import linecache
import os
import signal
import subprocess
import sys
import threading
import types
from collections.abc import Callable, Iterator
from contextlib import contextmanager
from typing import Any, NoReturn

from corvel_sim import _native
from corvel_sim.errors import ProgramError, RunInProgress
from corvel_sim.user_code import PACKAGE, caller, is_user_file
from corvel_sim.virtual_time import TimeUp, _real_monotonic

#: Real seconds a program has to end once the end of its run was raised into it.
GRACE_SECONDS = 1.0
# Times the end may be raised again (a cleanup that sleeps meets it once) before a program that
# keeps catching it is stopped at once.
_RAISES_BEFORE_FORCE = 3
# How often the watchdog looks, in real seconds.
_POLL_SECONDS = 0.05
# The signal that interrupts a call that blocks on the main thread (select, a lock, a read from
# a pipe, input()): its handler raises the end of the run there. A real-time signal, which no
# library of a robot program is likely to use.
_INTERRUPT = signal.SIGRTMIN + 5
# Files of debuggers: a program stopped in one is not stalled, whatever the clock says.
_DEBUGGER_FILES = ("bdb.py", "pdb.py")
_DEBUGGER_PARTS = ("pydevd", "debugpy")


class Terminated(BaseException):
    """Raised into a program when the command gets SIGTERM (or SIGHUP: `signum` says which)."""

    def __init__(self, signum: int = signal.SIGTERM) -> None:
        super().__init__(signum)
        self.signum = signum

    @property
    def name(self) -> str:
        return signal.Signals(self.signum).name

    @property
    def told(self) -> str:
        """How a run that it ended is told: "terminated (SIGTERM)", "hung up (SIGHUP)"."""
        hows: dict[int, str] = {signal.SIGTERM: "terminated", signal.SIGHUP: "hung up"}
        how = hows.get(self.signum, "ended")
        return f"{how} ({self.name})"


class PageClosed(BaseException):
    """Raised into a program when the live page that shows its run was closed."""


class _Hung(BaseException):
    """Raised into a program's thread by the watchdog when the clock stood still too long."""


# -- one run per process ------------------------------------------------------------------------

_slot = threading.Lock()
_slot_thread: int | None = None


def running_thread() -> int | None:
    """The thread running a program in this process, if any."""
    return _slot_thread


@contextmanager
def run_slot(wait: bool = False) -> Iterator[None]:
    """Holds the process's one run slot for the block. Refuses a run while another is in
    progress, unless `wait`, which waits its turn (the trials of one worker process)."""
    global _slot_thread
    me = threading.get_ident()
    if _slot_thread == me:
        raise RunInProgress(
            "a program cannot start a run while it runs in one (it called Simulation.run, or "
            "a trial, from inside a run)")
    if not _slot.acquire(blocking=wait):
        raise RunInProgress(
            "another Simulation.run is in progress in this process, on another thread: runs "
            "replace the time module's clock for the whole process, so one runs at a time. "
            "Run them one after another, or in separate processes (pytest -n, trials)")
    _slot_thread = me
    try:
        yield
    finally:
        _slot_thread = None
        _slot.release()


# -- one thread, one process ----------------------------------------------------------------------

# What starts another process, by where it lives: every way the standard library has ends in one
# of these (os.spawn*, os.popen, pty.fork and multiprocessing included).
_PROCESS_STARTERS: tuple[tuple[Any, str, str], ...] = (
    (os, "fork", "os.fork()"),
    (os, "forkpty", "os.forkpty()"),
    (os, "posix_spawn", "os.posix_spawn()"),
    (os, "posix_spawnp", "os.posix_spawnp()"),
    (os, "system", "os.system()"),
    (os, "execv", "os.exec*()"),
    (os, "execve", "os.exec*()"),
    (subprocess.Popen, "_execute_child", "subprocess"),
    (_posixsubprocess, "fork_exec", "a subprocess"),
)


@contextmanager
def threads_refused(thread: int,
                    refused: Callable[[ProgramError], None] | None = None) -> Iterator[None]:
    """Within the block, thread `thread` (the program's) cannot start threads or processes:
    each attempt raises ProgramError (and is passed to `refused`). Other threads start theirs
    as usual."""
    original_start = threading.Thread.start
    original_new = _thread.start_new_thread

    def refuse(error: ProgramError) -> NoReturn:
        if refused is not None:
            refused(error)
        raise error

    def refuse_thread(what: str) -> NoReturn:
        at = caller()
        refuse(ProgramError(
            f"the program started a thread ({what}){f' at {at}' if at else ''}: a program "
            "runs on one thread in the "
            "simulator, whose clock moves only when that thread sleeps, so a second thread's "
            "timing would not be the robot's. Do each job in turn in one control loop (read "
            "the sensors, decide, command the motors, sleep)"))

    def start(self: threading.Thread) -> None:
        if threading.get_ident() == thread:
            refuse_thread(repr(self.name))
        original_start(self)

    def start_new_thread(function: Callable[..., object], *args: Any, **kwargs: Any) -> int:
        if threading.get_ident() == thread:
            refuse_thread(getattr(function, "__qualname__", repr(function)))
        return original_new(function, *args, **kwargs)

    def refusing(original: Callable[..., Any], what: str) -> Callable[..., Any]:
        def starter(*args: Any, **kwargs: Any) -> Any:
            if threading.get_ident() == thread:
                at = caller()
                refuse(ProgramError(
                    f"the program started a process ({what}){f' at {at}' if at else ''}: a "
                    "program runs as one process in the simulator, on the simulated clock, which "
                    "another process would not follow (and a copy of the program would run the "
                    "simulation twice). Start other programs before or after the run"))
            return original(*args, **kwargs)
        return starter

    originals = [(owner, name, getattr(owner, name)) for owner, name, _ in _PROCESS_STARTERS
                 if hasattr(owner, name)]
    threading.Thread.start = start  # type: ignore[method-assign]
    _thread.start_new_thread = start_new_thread
    for (owner, name, original), (_, _, what) in zip(originals, _PROCESS_STARTERS):
        setattr(owner, name, refusing(original, what))
    try:
        yield
    finally:
        threading.Thread.start = original_start  # type: ignore[method-assign]
        _thread.start_new_thread = original_new
        for owner, name, original in originals:
            setattr(owner, name, original)


# -- sys.monitoring: where a program caught the end of its run, and the forced stop -------------

_TOOL_NAME = "corvel-sim"
_tool: int | None = None
_current: RunControl | None = None


def _claim_tool() -> int | None:
    global _tool
    if _tool is not None and sys.monitoring.get_tool(_tool) == _TOOL_NAME:
        return _tool
    for candidate in (3, 4):  # ids no debugger, coverage tool or profiler claims by default
        if sys.monitoring.get_tool(candidate) is None:
            sys.monitoring.use_tool_id(candidate, _TOOL_NAME)
            events = sys.monitoring.events
            sys.monitoring.register_callback(candidate, events.LINE, _on_line)
            sys.monitoring.register_callback(candidate, events.EXCEPTION_HANDLED, _on_handled)
            _tool = candidate
            return _tool
    return None


def _ours(code: types.CodeType) -> bool:
    return code.co_filename.startswith(PACKAGE)


def _on_line(code: types.CodeType, line: int) -> object:
    control = _current
    if (control is not None and control.forcing and threading.get_ident() == control.thread
            and not _ours(code)):
        control.back_in_python()
        raise control.again()
    return None


def _on_handled(code: types.CodeType, offset: int, exception: BaseException) -> object:
    control = _current
    if (control is not None and threading.get_ident() == control.thread
            and control.caught_at is None and is_user_file(code.co_filename)
            and isinstance(exception, control.stop_types)):
        # Only the user's own handlers: the standard library's context managers (the pacer's,
        # under --realtime) catch a stop to re-raise it, and must not be named for it.
        control.caught_at = _where(code, offset)
    return None


def _where(code: types.CodeType, offset: int) -> str:
    # A handler begins with an instruction of no line of its own; its `except` line follows.
    line = next((line for start, end, line in code.co_lines()
                 if line is not None and end > offset), code.co_firstlineno)
    text = linecache.getline(code.co_filename, line).strip()
    return f"{code.co_filename}, line {line}" + (f": {text}" if text else "")


def where_thread_is(thread: int) -> str | None:
    """Where in the user's code thread `thread` is now: its innermost frame of the user's, as
    "FILE, line N: CODE" (the call it is in, when it waits in one)."""
    frame: types.FrameType | None = sys._current_frames().get(thread)
    while frame is not None and not is_user_file(frame.f_code.co_filename):
        frame = frame.f_back
    if frame is None:
        return None
    text = linecache.getline(frame.f_code.co_filename, frame.f_lineno).strip()
    return f"{frame.f_code.co_filename}, line {frame.f_lineno}" + (f": {text}" if text else "")


def in_debugger(thread: int) -> bool:
    """Whether thread `thread` is stopped in a debugger (breakpoint(), pdb, an IDE's): the
    clock stands still while someone looks, which is no stall."""
    frame: types.FrameType | None = sys._current_frames().get(thread)
    while frame is not None:
        file = frame.f_code.co_filename
        if file.endswith(_DEBUGGER_FILES) or any(part in file for part in _DEBUGGER_PARTS):
            return True
        frame = frame.f_back
    return False


# -- the run ------------------------------------------------------------------------------------

class RunControl:
    """Ends one run of a program on the current thread: watches the clock, raises the end of
    the run into the program, and stops by force a program that will not end. Use as a
    context manager around the program's call.

    `on_stuck(message)` is called once, on the watchdog's thread, when the program has not
    come back to Python a grace period after it was stopped by force (a call that blocks and
    ignores signals, a long computation in native code): the caller may end the process
    there, with its reports. Without it the run waits for the program."""

    def __init__(self, session: _native.Session, stall_timeout: float,
                 signals: dict[int, type[BaseException]] | None = None,
                 on_stuck: Callable[[str], None] | None = None) -> None:
        self._session = session
        self._stall_timeout = stall_timeout
        self._signals = {signal.SIGINT: KeyboardInterrupt} if signals is None else signals
        self._on_stuck = on_stuck
        self.thread = threading.get_ident()
        self._on_main = threading.current_thread() is threading.main_thread()
        self._lock = threading.Lock()
        self._done = threading.Event()
        self._watcher = threading.Thread(target=self._watch, name="corvel-sim run watchdog",
                                         daemon=True)
        self._previous_handlers: dict[int, Any] = {}
        self._waiting = 0
        self._requested: BaseException | None = None
        self.stopped: BaseException | None = None
        self._stopped_at = 0.0
        self._forced_at = 0.0
        self._back_in_python = False
        self.forcing = False
        self.forced = False
        self.caught_at: str | None = None
        #: Where the program was when the watchdog stopped it (a call that blocks, say).
        self.stopped_in: str | None = None
        #: Whether the end was raised into the program from outside its own calls (the
        #: watchdog's): where it landed then says little.
        self.from_outside = False
        self.stuck = False
        self.refused: ProgramError | None = None
        self.stop_types: tuple[type[BaseException], ...] = (
            TimeUp, _native.StallStop, _Hung, Terminated, PageClosed, *self._signals.values())
        self._restore: list[Callable[[], None]] = []
        self._finished = False
        self._raised_again = 0

    # -- what the clock asks ------------------------------------------------------------------

    def raise_again(self) -> None:
        """Raises the end of the run again when it was raised before: time does not move for a
        program that caught it. Raises the end that another thread asked for, once asked."""
        if self.stopped is None:
            if self._requested is not None:
                self.stop(self._requested)
            elif self._session.stalled:
                self.stop(_native.StallStop(STALL_MESSAGE))
        if self.stopped is not None:
            # A program that keeps coming back to the clock after the end was raised has caught
            # it in a loop: stop it now rather than let it spin for its second of grace.
            self._raised_again += 1
            if self._raised_again >= _RAISES_BEFORE_FORCE and not self.forcing:
                with self._lock:
                    self._force()
            raise self.again()

    def request_stop(self, error: BaseException) -> None:
        """Asks, from any thread, for the run to end with `error` (the first request counts):
        the clock raises it into the program at its next sleep, or while its pacer waits."""
        with self._lock:
            if self._requested is None:
                self._requested = error

    def stop(self, error: BaseException) -> BaseException:
        """Records `error` as the end of the run (the first one counts) and returns it."""
        with self._lock:
            if self.stopped is None:
                self.stopped = error
                self._stopped_at = _real_monotonic()
        return error

    def again(self) -> BaseException:
        stopped = self.stopped
        assert stopped is not None
        return type(stopped)(*stopped.args)

    def back_in_python(self) -> None:
        self._back_in_python = True

    @contextmanager
    def waiting(self) -> Iterator[None]:
        """Real time spent here (pacing a real-time run) is not the program's stalling."""
        self._waiting += 1
        try:
            yield
        finally:
            self._waiting -= 1

    # -- the block ----------------------------------------------------------------------------

    def __enter__(self) -> RunControl:
        global _current
        _current = self
        # Where the program catches the end of its run, for the message if it must be forced.
        tool = _claim_tool()
        if tool is not None:
            sys.monitoring.set_events(tool, sys.monitoring.events.EXCEPTION_HANDLED)
        self._watcher.start()
        refusing = threads_refused(self.thread, self._refuse)
        refusing.__enter__()

        def allow_threads() -> None:
            refusing.__exit__(None, None, None)
        self._restore.append(allow_threads)
        if self._on_main:
            for signum, error in self._signals.items():
                previous = signal.getsignal(signum)
                # Ctrl-C only where nobody else has taken it (the test runner's is its own).
                if signum == signal.SIGINT and previous is not signal.default_int_handler:
                    continue
                self._previous_handlers[signum] = previous
                signal.signal(signum, self._on_signal(error))
            self._previous_handlers[_INTERRUPT] = signal.signal(_INTERRUPT, self._interrupted)
        return self

    def __exit__(self, *exc_info: object) -> None:
        global _current
        self.disarm()
        self._done.set()
        self._watcher.join()
        for signum, previous in self._previous_handlers.items():
            signal.signal(signum, previous)
        for restore in reversed(self._restore):
            restore()
        _current = None

    def disarm(self) -> None:
        """The program has returned or raised: nothing more is raised into its thread."""
        with self._lock:
            self._finished = True
            self.forcing = False
            if _tool is not None and sys.monitoring.get_tool(_tool) == _TOOL_NAME:
                sys.monitoring.set_events(_tool, 0)
        # One the watchdog raised a moment ago may still be on its way.
        ctypes.pythonapi.PyThreadState_SetAsyncExc(ctypes.c_ulong(self.thread), None)

    def _refuse(self, error: ProgramError) -> None:
        self.refused = self.refused or error

    def _on_signal(self, error: type[BaseException]) -> Callable[[int, Any], None]:
        def handler(signum: int, frame: Any) -> None:
            raise self.stop(error(signum) if error is Terminated else error())
        return handler

    def _interrupted(self, signum: int, frame: Any) -> None:
        # The watchdog's signal, on the main thread: the call that blocked returns here.
        with self._lock:
            stopped = None if self._finished else self.stopped
        if stopped is not None:
            raise type(stopped)(*stopped.args)

    # -- the watchdog -------------------------------------------------------------------------

    def _watch(self) -> None:
        seen = self._session.time
        since = _real_monotonic()
        while not self._done.wait(_POLL_SECONDS):
            now = _real_monotonic()
            stuck = None
            with self._lock:
                if self._finished:
                    return
                if self.stopped is None:
                    clock = self._session.time
                    if self._session.stalled:
                        # A motor command or a look at the clock found it: raised there.
                        self.stopped = _native.StallStop(STALL_MESSAGE)
                        self._stopped_at = now
                    elif self._session.activity_exceeded():
                        # Reads only, which cannot raise it themselves: the count decides, the
                        # watchdog delivers.
                        self._stop_from_outside(_native.StallStop(STALL_MESSAGE), now)
                    elif clock != seen or self._waiting or in_debugger(self.thread):
                        seen, since = clock, now
                    elif now - since >= self._stall_timeout:
                        self.stopped_in = where_thread_is(self.thread)
                        self._stop_from_outside(_Hung(), now)
                elif not self.forcing and now - self._stopped_at >= GRACE_SECONDS:
                    self._force()
                    self._forced_at = now
                elif self.forcing:
                    if _tool is None:
                        # No monitoring tool to be had: keep raising until one lands outside
                        # the program's handlers.
                        self._deliver(type(self.stopped))
                    if (not self._back_in_python and not self.stuck
                            and now - self._forced_at >= GRACE_SECONDS):
                        self.stuck = True
                        stuck = self.stuck_message()
            if stuck is not None and self._on_stuck is not None:
                self._on_stuck(stuck)

    def _stop_from_outside(self, error: BaseException, now: float) -> None:
        self.stopped = error
        self._stopped_at = now
        self.from_outside = True
        self._deliver(type(error))

    def _deliver(self, error: type[BaseException]) -> None:
        if self._on_main:
            # Also interrupts a call that waits (select, a lock, a read), which an exception
            # set from another thread would wait for.
            signal.pthread_kill(self.thread, _INTERRUPT)
        else:
            ctypes.pythonapi.PyThreadState_SetAsyncExc(ctypes.c_ulong(self.thread),
                                                       ctypes.py_object(error))

    def _force(self) -> None:
        self.forcing = True
        self.forced = True
        self._back_in_python = False
        tool = _claim_tool()
        if tool is not None:
            events = sys.monitoring.events
            sys.monitoring.set_events(tool, events.LINE | events.EXCEPTION_HANDLED)

    def stuck_message(self) -> str:
        """Why a program that was stopped by force has not ended: it is in a call that does not
        come back to Python."""
        where = where_thread_is(self.thread) or self.stopped_in
        at = f" (at {where})" if where else ""
        return (f"the program did not come back from a call{at} within {GRACE_SECONDS:g} s of "
                "being stopped, so it was ended: it waits for something the simulation never "
                "gives (input, a pipe, a socket, a lock), or computes in native code without "
                "end")

    def swallowed(self) -> str:
        """What the program did with the end of its run, for the message of a forced stop."""
        if self.caught_at is None:
            # Nothing of the user's caught it: the program was away from Python, in a call.
            return self.stuck_message()
        names: dict[type[BaseException], str] = {
            KeyboardInterrupt: "Ctrl-C (KeyboardInterrupt)", TimeUp: "the end of its run",
            PageClosed: "the closing of its live page"}
        stopped = self.stopped
        what = ("the stop of its run" if stopped is None
                else stopped.name if isinstance(stopped, Terminated)
                else names.get(type(stopped), "the stop of its run"))
        return (f"the program caught {what} at {self.caught_at} and went on, so it was "
                "stopped by force: a bare `except:` or `except BaseException:` "
                "catches the end of a run (and Ctrl-C on the robot); catch Exception instead")


STALL_MESSAGE = "the program stalled the simulated clock"


class _OutOfTime(BaseException):
    """Raised into a block that ran past its real-time limit."""


@contextmanager
def real_time_limit(seconds: float,
                    on_stuck: Callable[[str], None] | None = None) -> Iterator[None]:
    """Raises TimeoutError out of the block once it has taken `seconds` real seconds (also out
    of a call that waits, on the main thread). When the block has not ended a grace period
    later, `on_stuck(message)` is called on another thread, as RunControl does."""
    thread = threading.get_ident()
    on_main = threading.current_thread() is threading.main_thread()
    done = threading.Event()
    lock = threading.Lock()
    fired = finished = False

    def interrupted(signum: int, frame: Any) -> None:
        with lock:
            out_of_time = fired and not finished
        if out_of_time:
            raise _OutOfTime()

    def watch() -> None:
        nonlocal fired
        if done.wait(seconds):
            return
        with lock:
            if finished:
                return
            fired = True
            if on_main:
                signal.pthread_kill(thread, _INTERRUPT)
            else:
                ctypes.pythonapi.PyThreadState_SetAsyncExc(ctypes.c_ulong(thread),
                                                           ctypes.py_object(_OutOfTime))
        if not done.wait(GRACE_SECONDS) and on_stuck is not None:
            where = where_thread_is(thread)
            on_stuck(f"it did not end within {seconds:g} real seconds"
                     f"{f' (it was at {where})' if where else ''}")

    previous = signal.signal(_INTERRUPT, interrupted) if on_main else None
    watcher = threading.Thread(target=watch, name="corvel-sim time limit", daemon=True)
    watcher.start()
    try:
        try:
            yield
        finally:
            # Before anything else: from here on nothing more is raised into the block.
            with lock:
                finished = True
            ctypes.pythonapi.PyThreadState_SetAsyncExc(ctypes.c_ulong(thread), None)
    except _OutOfTime:
        raise TimeoutError(f"ran {seconds:g} real seconds") from None
    finally:
        done.set()
        watcher.join()
        if on_main:
            signal.signal(_INTERRUPT, previous)
