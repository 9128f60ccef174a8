"""What makes a run of a program end, whatever the program does.

A run ends when its time is up, when the program stalls the clock, or on Ctrl-C (and SIGTERM or
SIGHUP in the command). Each is raised into the program as a BaseException, so that ``except
Exception`` lets it through. A program that catches it anyway (a bare ``except:``, ``except
BaseException:``) and goes on is given a second to finish (or three more meetings with the
clock, which a loop around the handler reaches at once); after that it is stopped by force:
the end of the run is raised again at every line the program's thread runs, which no handler can
outlast. Where the program caught it is noted for the message.

The end is raised only where the program is: at its meetings with the clock, or, from the
watchdog, at the line the program's thread runs when that is the program's own (or what it
called), never inside code of ours that the program called (the clock, the live page's state,
with their locks). A signal's handler only notes the signal (see ``ending_signals``); the run
raises its end. A second signal hurries the same ending: a program that caught the first is
stopped by force at once.

A program stalls when it reads its sensors or the clock, or commands its motors, too many times
without letting simulated time pass: a count, so that the verdict is the same on any machine.
A program that spends real time without touching the simulation (a computation that never ends,
a call that blocks) is found by a watchdog on the clock on the wall; that verdict depends on the
machine, and the trials treat it so. A call that blocks is interrupted by a signal where the
program runs on the main thread; one that will not come back to Python is left to the caller's
``on_stuck``, which may end the process.

The same guard, without a simulation's clock, keeps a program file's top-level code and a check
to a limit of real seconds.

One run at a time per process: a run replaces the time module's clock functions for the whole
process, and the platform holds one world.
"""

from __future__ import annotations

import _posixsubprocess
import _thread
import ctypes
import linecache
import operator
import os
import posix
import signal
import subprocess
import sys
import threading
import types
import warnings
from collections.abc import Callable, Iterator
from contextlib import ExitStack, contextmanager
from typing import Any, NoReturn

import corvel_sim._native as _native
from corvel_sim.run.ending_signals import ALARMS, Endings, taking
from corvel_sim.run.ending_signals import Terminated as Terminated
from corvel_sim.run.ending_signals import current as current_endings
from corvel_sim.run.errors import ProgramError, ProgramWarning, RunInProgress
from corvel_sim.run.user_code import PACKAGE, caller, is_user_file
from corvel_sim.run.virtual_time import TimeUp, _real_monotonic

#: Real seconds without the simulated time moving before a run stops the program as stalled,
#: and that a program file's top-level code may take.
DEFAULT_STALL_TIMEOUT = 2.0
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


class PageClosed(BaseException):
    """Raised into a program when the live page that shows its run was closed."""


class _Hung(BaseException):
    """Raised into a program's thread by the watchdog when the clock stood still too long."""


class OutOfTime(BaseException):
    """Raised into a block of code without a clock (a check) that ran past its real-time
    limit."""


class Exited(BaseException):
    """Raised into a program at its ``os._exit(code)`` in a run of the command's own, which
    would otherwise end the process there and then, without the run's summary and reports."""

    def __init__(self, code: int) -> None:
        super().__init__(code)
        self.code = code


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
# of these (os.spawn*, os.popen, pty.fork and multiprocessing included), and the posix module's
# own names of the os module's functions. A fork that goes round them all (the C library's,
# through ctypes) ends its child at once (ForkGuard, in the native part) and is refused when
# the program next meets the clock.
_PROCESS_STARTERS: tuple[tuple[Any, str, str], ...] = (
    (os, "fork", "os.fork()"),
    (os, "forkpty", "os.forkpty()"),
    (os, "posix_spawn", "os.posix_spawn()"),
    (os, "posix_spawnp", "os.posix_spawnp()"),
    (os, "system", "os.system()"),
    (os, "execv", "os.exec*()"),
    (os, "execve", "os.exec*()"),
    (posix, "fork", "posix.fork()"),
    (posix, "forkpty", "posix.forkpty()"),
    (posix, "posix_spawn", "posix.posix_spawn()"),
    (posix, "posix_spawnp", "posix.posix_spawnp()"),
    (posix, "system", "posix.system()"),
    (posix, "execv", "posix.exec*()"),
    (posix, "execve", "posix.exec*()"),
    (subprocess.Popen, "_execute_child", "subprocess"),
    (_posixsubprocess, "fork_exec", "a subprocess"),
)


def process_refused(what: str, where: str = "") -> ProgramError:
    """The error of a program that started a process by `what` ("os.fork()"), `where` (" at
    FILE, line N")."""
    return ProgramError(
        f"the program started a process ({what}){where}: a program runs as one process in the "
        "simulator, on the simulated clock, which another process would not follow (and a copy "
        "of the program would run the simulation twice). Start other programs before or after "
        "the run")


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
                refuse(process_refused(what, f" at {at}" if at else ""))
            return original(*args, **kwargs)
        return starter

    originals = [(owner, name, getattr(owner, name), what)
                 for owner, name, what in _PROCESS_STARTERS if hasattr(owner, name)]
    threading.Thread.start = start  # type: ignore[method-assign]
    _thread.start_new_thread = start_new_thread
    for owner, name, original, what in originals:
        setattr(owner, name, refusing(original, what))
    try:
        yield
    finally:
        threading.Thread.start = original_start  # type: ignore[method-assign]
        _thread.start_new_thread = original_new
        for owner, name, original, _ in originals:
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
            and not _ours(code) and control.in_guarded_code(sys._getframe(1))):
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


def importing_a_library(thread: int) -> bool:
    """Whether thread `thread` is importing code that is not the user's (an installed library,
    whose first import may take seconds): that is the machine's time, not a stall of the
    program's. A module of the user's that never ends its top-level code is no library."""
    frame: types.FrameType | None = sys._current_frames().get(thread)
    while frame is not None:
        file = frame.f_code.co_filename
        if file.startswith("<frozen importlib"):
            return True
        if is_user_file(file):
            return False
        frame = frame.f_back
    return False


# -- the run ------------------------------------------------------------------------------------

class RunControl:
    """Guards one stretch of the user's code on the current thread: a program's run, or, with no
    `session`, a program file's top-level code or a check. Use as a context manager around it.

    It watches the clock on the wall, takes Ctrl-C (and, in the command, SIGTERM and SIGHUP),
    raises the end into the code, and stops by force code that will not end. With a `session`
    (a run), the simulated clock moving is progress, and `stall_timeout` real seconds without
    it, or the session's counts, stall the program. Without one, `stall_timeout` real seconds
    from the start end the code, with `out_of_time` raised into it.

    `on_stuck(message)` is called once, on the watchdog's thread, when the code has not
    come back to Python a grace period after it was stopped by force (a call that blocks and
    ignores signals, a long computation in native code): the caller may end the process
    there, with its reports. Without it the run waits for the program.

    In the command's own process (its ending signals taken for the whole command), the code
    cannot take those signals from the run, an alarm it arms ends the run rather than the
    process, and so does its ``os._exit``."""

    def __init__(self, session: _native.Session | None, stall_timeout: float,
                 on_stuck: Callable[[str], None] | None = None, *,
                 out_of_time: type[BaseException] = _Hung) -> None:
        self._session = session
        self._stall_timeout = stall_timeout
        self._on_stuck = on_stuck
        self._out_of_time = out_of_time
        self.thread = threading.get_ident()
        self._on_main = threading.current_thread() is threading.main_thread()
        self._lock = threading.Lock()
        self._done = threading.Event()
        self._watcher = threading.Thread(target=self._watch, name="corvel-sim run watchdog",
                                         daemon=True)
        self._stack = ExitStack()
        self._entry: types.FrameType | None = None
        self._outer: RunControl | None = None
        self._endings: Endings | None = None
        self._signals_seen = 0
        self._alarm: int | None = None
        self._waiting = 0
        self._requested: BaseException | None = None
        self.stopped: BaseException | None = None
        self._stopped_at = 0.0
        self._forced_at = 0.0
        # Whether the end, once decided, has been raised into the code yet.
        self._landed = True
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
            TimeUp, _native.StallStop, _Hung, OutOfTime, out_of_time, Terminated, PageClosed,
            KeyboardInterrupt, Exited)
        self._finished = False
        self._raised_again = 0
        self._forks = 0

    @property
    def signalled(self) -> bool:
        """Whether an ending signal ended the code (rather than its clock or its limit)."""
        stopped = self.stopped
        return isinstance(stopped, KeyboardInterrupt) or (
            isinstance(stopped, Terminated) and stopped.signum not in ALARMS)

    # -- what the clock asks ------------------------------------------------------------------

    def raise_again(self) -> None:
        """Raises the end of the run again when it was raised before: time does not move for a
        program that caught it. Raises the end that a signal or another thread asked for, once
        asked."""
        # At every sleep of the program: plain looks first, what they find worked out after.
        endings = self._endings
        if self.stopped is None:
            if (self._requested is not None or self._alarm is not None
                    or (endings is not None and endings.first is not None)):
                self.stop(self._asked() or KeyboardInterrupt())
            elif self._session is not None and self._session.stalled:
                self.stop(_native.StallStop(STALL_MESSAGE))
        if _native.refused_forks() != self._forks and self._forked():
            assert self.refused is not None
            raise self.refused
        if self.stopped is not None:
            # A program that keeps coming back to the clock after the end was raised has caught
            # it in a loop: stop it now rather than let it spin for its second of grace.
            self._raised_again += 1
            if self._raised_again >= _RAISES_BEFORE_FORCE and not self.forcing:
                with self._lock:
                    self._force()
            self._landed = True
            raise self.again()

    def _asked(self) -> BaseException | None:
        """The end that was asked for and not yet decided: by another thread, by the program's
        alarm, by a signal."""
        return self._requested if self._requested is not None else self._signalled()

    def _signalled(self) -> BaseException | None:
        """The end that the program's alarm or an ending signal asks for."""
        if self._alarm is not None:
            return Terminated(self._alarm)
        return None if self._endings is None else self._endings.error()

    def _forked(self) -> bool:
        """Whether the code forked since it was last asked, around every refusal of Python's
        (its child has ended already); refused if so."""
        forks = _native.refused_forks()
        if forks == self._forks:
            return False
        self._forks = forks
        at = caller()
        # Where it happened is gone: the program's line that next met the clock, after it.
        self._refuse(process_refused("fork(), through native code",
                                     f" before {at}" if at else ""))
        return True

    def request_stop(self, error: BaseException) -> None:
        """Asks, from any thread, for the run to end with `error` (the first request counts):
        the clock raises it into the program at its next sleep, or while its pacer waits."""
        with self._lock:
            if self._requested is None:
                self._requested = error

    def stop(self, error: BaseException) -> BaseException:
        """Records `error` as the end of the run (the first one counts) and returns it, for the
        caller to raise."""
        with self._lock:
            if self.stopped is None:
                self.stopped = error
                self._stopped_at = _real_monotonic()
                self._landed = True
                if self._endings is not None:
                    self._signals_seen = self._endings.count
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

    def in_guarded_code(self, frame: types.FrameType | None) -> bool:
        """Whether `frame` (the innermost frame of the guarded thread) is in the guarded code,
        or in what that code called, with no code of ours in between: the end raised there
        lands in the user's code, never halfway through ours (the clock, the live page's
        state), whose locks it would leave held."""
        theirs = ours = False
        while frame is not None and frame is not self._entry:
            if _ours(frame.f_code):
                ours = True
            elif ours:
                return False  # code of ours, called by theirs: not to be interrupted
            else:
                theirs = True
            frame = frame.f_back
        return frame is not None and theirs

    # -- the block ----------------------------------------------------------------------------

    def __enter__(self) -> RunControl:
        global _current
        self._entry = sys._getframe(1)
        self._outer, _current = _current, self
        # Where the program catches the end of its run, for the message if it must be forced.
        tool = _claim_tool()
        if tool is not None:
            sys.monitoring.set_events(tool, sys.monitoring.events.EXCEPTION_HANDLED)
        self._watcher.start()
        stack = self._stack
        stack.enter_context(threads_refused(self.thread, self._refuse))
        self._forks = _native.refused_forks()
        stack.callback(_native.guard_forks, _native.guard_forks(True))
        if self._on_main:
            previous = signal.signal(_INTERRUPT, self._interrupted)
            stack.callback(signal.signal, _INTERRUPT, previous)
            endings = current_endings()
            # Ctrl-C only where nobody else has taken it (the test runner's is its own).
            if endings is None and signal.getsignal(signal.SIGINT) is signal.default_int_handler:
                endings = stack.enter_context(taking((signal.SIGINT,)))
            if endings is not None:
                stack.enter_context(endings.noting())
                self._endings = endings
                self._signals_seen = endings.count
                if endings.for_command:
                    stack.enter_context(self._holding_the_process(endings))
        return self

    def __exit__(self, *exc_info: object) -> None:
        global _current
        self.disarm()
        self._done.set()
        self._watcher.join()
        _until_gone(self._watcher)
        self._stack.close()
        _current = self._outer
        outer = self._outer
        if outer is not None and _tool is not None and sys.monitoring.get_tool(_tool) == _TOOL_NAME:
            # A guard within a guard (a check that runs a simulation): the outer one's events
            # again.
            events = sys.monitoring.events
            sys.monitoring.set_events(_tool, events.EXCEPTION_HANDLED
                                      | (events.LINE if outer.forcing else 0))

    def disarm(self) -> None:
        """The program has returned or raised: nothing more is raised into its thread."""
        self._forked()
        with self._lock:
            self._finished = True
            self.forcing = False
            if _tool is not None and sys.monitoring.get_tool(_tool) == _TOOL_NAME:
                sys.monitoring.set_events(_tool, 0)
        # One the watchdog raised a moment ago may still be on its way.
        ctypes.pythonapi.PyThreadState_SetAsyncExc(ctypes.c_ulong(self.thread), None)

    def _refuse(self, error: ProgramError) -> None:
        self.refused = self.refused or error

    def _interrupted(self, signum: int, frame: Any) -> None:
        # The watchdog's signal, on the main thread: the call that blocked returns here. No
        # lock: this may run while the thread holds one.
        stopped = self.stopped
        if self._finished or stopped is None or not self.in_guarded_code(frame):
            return  # in code of ours: raised at the next meeting with the clock, or again
        self._landed = True
        raise type(stopped)(*stopped.args)

    # -- the command's own process ------------------------------------------------------------

    @contextmanager
    def _holding_the_process(self, endings: Endings) -> Iterator[None]:
        """The process is the command's, which ends only with its summary and reports: the
        code cannot take the ending signals from it, an alarm it arms (whose default would end
        the process at once) ends the run instead, and so does its os._exit. What it changed of
        the signal handlers and timers is put back afterwards."""
        handlers = signal_handlers()
        timers = {which: signal.getitimer(which) for which in _TIMERS}
        set_handler = signal.signal
        exits = os._exit
        warned: set[int] = set()

        def program_sets(signalnum: int, handler: Any) -> Any:
            if (threading.get_ident() != self.thread or self._finished
                    or _ours(sys._getframe(1).f_code)):
                return set_handler(signalnum, handler)
            if signalnum in endings.signums:
                if signalnum not in warned:
                    warned.add(signalnum)
                    at = caller()
                    name = signal.Signals(signalnum).name
                    warnings.warn(ProgramWarning(
                        f"the program set its own handler for {name}"
                        f"{f' at {at}' if at else ''}: in the simulator {name} ends the run, "
                        "with its summary and reports, whatever the program does with it, so "
                        "its handler runs on the robot only"), stacklevel=2)
                return signal.getsignal(signalnum)
            if signalnum in ALARMS and handler is signal.SIG_DFL:
                return set_handler(signalnum, self._alarmed)
            return set_handler(signalnum, handler)

        def exits_at_once(status: int) -> NoReturn:
            status = operator.index(status)  # what the real one refuses, refused alike
            if threading.get_ident() != self.thread or self._finished:
                exits(status)
            raise self.stop(Exited(status)) if self.stopped is None else Exited(status)

        for alarm in ALARMS:
            if handlers.get(alarm) is signal.SIG_DFL:
                set_handler(alarm, self._alarmed)
        signal.signal = program_sets
        os._exit = posix._exit = exits_at_once
        try:
            yield
        finally:
            os._exit = posix._exit = exits
            signal.signal = set_handler
            for which, (before, _) in timers.items():
                if before == 0 and signal.getitimer(which)[0] != 0:
                    signal.setitimer(which, 0)
            for signum, handler in handlers.items():
                if signal.getsignal(signum) is not handler:
                    set_handler(signum, handler)

    def _alarmed(self, signum: int, frame: Any) -> None:
        self._alarm = self._alarm or signum  # noted: the run raises it

    # -- the watchdog -------------------------------------------------------------------------

    def _watch(self) -> None:
        session = self._session
        seen = session.time if session is not None else 0.0
        since = _real_monotonic()
        # The real time the simulator spent answering the program's reads is not the
        # program's: an expensive sensor makes a slow run, not a stalled program.
        reads = read_since = session.read_seconds if session is not None else 0.0
        while not self._done.wait(_POLL_SECONDS):
            now = _real_monotonic()
            stuck = None
            with self._lock:
                if self._finished:
                    return
                endings = self._endings
                # A signal after the end was decided hurries it one stage on.
                hurry = False
                if endings is not None and endings.count > self._signals_seen:
                    hurry = self.stopped is not None
                    self._signals_seen = endings.count
                if self.stopped is None:
                    clock = session.time if session is not None else seen
                    reads = session.read_seconds if session is not None else reads
                    # What another thread asks for is raised at the program's next sleep;
                    # a signal wherever the program is.
                    signalled = self._signalled()
                    if signalled is not None:
                        self._stop_from_outside(signalled, now)
                    elif session is not None and session.stalled:
                        # A motor command or a look at the clock found it: raised there.
                        self.stopped = _native.StallStop(STALL_MESSAGE)
                        self._stopped_at = now
                    elif session is not None and session.activity_exceeded():
                        # Reads only, which cannot raise it themselves: the count decides, the
                        # watchdog delivers.
                        self._stop_from_outside(_native.StallStop(STALL_MESSAGE), now)
                    elif (clock != seen or self._waiting or in_debugger(self.thread)
                          or importing_a_library(self.thread)):
                        seen, since, read_since = clock, now, reads
                    elif (now - since) - (reads - read_since) >= self._stall_timeout:
                        self.stopped_in = where_thread_is(self.thread)
                        self._stop_from_outside(self._out_of_time(), now)
                elif not self.forcing:
                    if hurry or now - self._stopped_at >= GRACE_SECONDS:
                        self._force()
                        self._forced_at = now
                    elif not self._landed:
                        # It met only code of ours so far, where nothing is raised: again.
                        self._deliver(type(self.stopped))
                else:
                    if _tool is None:
                        # No monitoring tool to be had: keep raising until one lands outside
                        # the program's handlers.
                        self._deliver(type(self.stopped))
                    if (not self._back_in_python and not self.stuck
                            and (hurry or now - self._forced_at >= GRACE_SECONDS)):
                        self.stuck = True
                        stuck = self.stuck_message()
            if stuck is not None and self._on_stuck is not None:
                self._on_stuck(stuck)

    def _stop_from_outside(self, error: BaseException, now: float) -> None:
        self.stopped = error
        self._stopped_at = now
        self.from_outside = True
        self._landed = False
        if self._endings is not None:
            self._signals_seen = self._endings.count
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


def _until_gone(thread: threading.Thread) -> None:
    """Waits (a moment at most) until `thread`, joined, has ended in the kernel too: a guard
    leaves the process with the threads it found, which is what the trials' pools look at to
    choose between forking and a fork server."""
    task = f"/proc/self/task/{thread.native_id}"
    deadline = _real_monotonic() + 1.0
    while os.path.exists(task) and _real_monotonic() < deadline:
        threading.Event().wait(0.0005)


# The interval timers a program may arm, each of which sends one of ALARMS.
_TIMERS = (signal.ITIMER_REAL, signal.ITIMER_VIRTUAL, signal.ITIMER_PROF)


def signal_handlers() -> dict[int, Any]:
    """Every signal's handler that Python can put back (not those set outside it)."""
    handlers: dict[int, Any] = {}
    for signum in signal.valid_signals():
        if signum in (signal.SIGKILL, signal.SIGSTOP):
            continue
        try:
            handler = signal.getsignal(signum)
        except (ValueError, OSError):
            continue
        if handler is not None:
            handlers[signum] = handler
    return handlers


STALL_MESSAGE = "the program stalled the simulated clock"
