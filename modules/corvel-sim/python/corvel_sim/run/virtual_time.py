"""The simulation's clock in place of the time module's, while a program runs.

Inside a run, ``time.sleep`` advances the simulated clock (stepping the world as it goes) and
``time.monotonic``, ``time.perf_counter`` and ``time.time`` (and their ``_ns`` forms) read it,
so an ordinary ``while True: ... time.sleep(0.02)`` loop runs unchanged, deterministically and
far faster than real time. This holds for the thread that runs the program only: any other
thread of the process (a test runner's, a cluster client's) keeps the real clock. Outside a run
the time module's own functions are back, by identity.
"""

from __future__ import annotations

import math
import operator
import sys
import threading
import time as _time
import types
import warnings
from collections.abc import Callable, Iterator
from contextlib import AbstractContextManager, contextmanager
from typing import TYPE_CHECKING, Any, Protocol, SupportsIndex, cast

from corvel_sim.run.errors import ProgramWarning
from corvel_sim.run.user_code import is_user_file

if TYPE_CHECKING:
    from corvel_sim._native import Session

# Real time, for the watchdog and real-time pacing, while the time module's functions are
# replaced. Taken when this module is first imported, before any run.
_real_monotonic = _time.monotonic
_real_sleep = _time.sleep

CLOCK_NAMES = ("sleep", "monotonic", "perf_counter", "time",
               "monotonic_ns", "perf_counter_ns", "time_ns")

# Seconds a sleep may ask for before the real time.sleep overflows its nanosecond count.
_LONGEST_FLOAT_SLEEP = 2**63 / 1e9
_LONGEST_INT_SLEEP = 2**63 // 10**9


class TimeUp(BaseException):
    """Ends a program whose run has reached its end time.

    A BaseException, like KeyboardInterrupt, so that a program's ``except Exception`` does not
    swallow it; its ``finally`` blocks still run.
    """


class Stops(Protocol):
    """What the clock and its pacer ask of the run they belong to."""

    def raise_again(self) -> None:
        """Raises the end of the run again if it was already raised into the program, or if
        another thread asked for it."""

    def stop(self, error: BaseException) -> BaseException:
        """Records that `error` ends the run and returns it, to be raised."""

    def waiting(self) -> AbstractContextManager[None]:
        """A block of real time that the pacing spends, which is not the program stalling."""

    def request_stop(self, error: BaseException) -> None:
        """Asks, from any thread, for the run to end with `error` at the clock's next move."""


class Pacer(Protocol):
    """How a run's simulated time keeps pace with real time. Every advance of the clock goes
    through its pacer."""

    def begin(self, session: Session, run: Stops) -> None:
        """The run's clock is made: `session` is the simulation it advances, `run` the run it
        belongs to."""

    def advance(self, target: float) -> None:
        """Moves the session's clock to `target` s, taking as much real time as the pacing
        asks."""


# Real seconds a paced wait lasts at most before it looks whether the run was asked to end.
_WAIT_SLICE = 0.05


class Unpaced:
    """As fast as it goes: the clock moves as soon as the world has been stepped."""

    def begin(self, session: Session, run: Stops) -> None:
        self._session = session
        self._run = run

    def advance(self, target: float) -> None:
        # A long sleep ends where it is when the run is asked to end meanwhile.
        self._session.advance_to(target, self._run.raise_again)


class RealTime:
    """Paced to the clock on the wall: an advance returns once as much real time has passed
    since the run began as simulated time has, to watch a run as it would happen."""

    def begin(self, session: Session, run: Stops) -> None:
        self._session = session
        self._run = run
        # Real and simulated time when the run began.
        self._start = (_real_monotonic(), session.time)

    def advance(self, target: float) -> None:
        self._session.advance_to(target, self._run.raise_again)
        with self._run.waiting():
            while True:
                behind = (target - self._start[1]) - (_real_monotonic() - self._start[0])
                if behind <= 0:
                    return
                # In slices, so that the end of the run, when asked for, is raised here.
                _real_sleep(min(behind, _WAIT_SLICE))
                self._run.raise_again()


def sleep_seconds(secs: object) -> float:
    """The length of ``time.sleep(secs)`` in seconds, refused exactly as the real function
    refuses it: the same exception type and message for what is not a number, is negative or
    NaN, or does not fit its nanosecond count. On the robot these errors are raised too."""
    if isinstance(secs, float):
        if math.isnan(secs):
            raise ValueError("Invalid value NaN (not a number)")
        if not -_LONGEST_FLOAT_SLEEP < secs < _LONGEST_FLOAT_SLEEP:
            raise OverflowError("timestamp out of range for platform time_t")
        value = float(secs)
    else:
        # The real function's TypeError for anything else.
        whole = operator.index(cast(SupportsIndex, secs))
        if not -_LONGEST_INT_SLEEP <= whole <= _LONGEST_INT_SLEEP:
            raise OverflowError("timestamp too large to convert to C _PyTime_t")
        value = float(whole)
    if value < 0:
        raise ValueError("sleep length must be non-negative")
    return value


def _nanoseconds(seconds: float) -> int:
    return int(round(seconds * 1e9))


class VirtualClock:
    """The replacement functions for one run of a session, ending at ``deadline`` s, for the
    program's thread ``thread``; ``pacer`` (unpaced by default) moves the clock."""

    def __init__(self, session: Session, deadline: float, epoch: float, run: Stops,
                 pacer: Pacer | None = None, lateness: Callable[[], float] | None = None,
                 thread: int | None = None) -> None:
        self._session = session
        self._deadline = deadline
        self._epoch = epoch
        self._run = run
        self._lateness = lateness
        # Ports already warned about, as the session's bits (port N is bit N).
        self._warned = session.stored_read_mask()
        self._thread = threading.get_ident() if thread is None else thread
        pacer = Unpaced() if pacer is None else pacer
        pacer.begin(session, run)
        self._advance = pacer.advance

    @property
    def thread(self) -> int:
        return self._thread

    def sleep(self, secs: float) -> None:
        __tracebackhide__ = True  # noqa: F841  (pytest shows the program's frame instead)
        if threading.get_ident() != self._thread:
            return _real_sleep(secs)
        try:
            seconds = sleep_seconds(secs)
        except (TypeError, ValueError, OverflowError) as error:
            # Raised as from the program's own call, as the real function's error is.
            raise error.with_traceback(None) from None
        self._run.raise_again()
        self._note_stored_reads()
        if seconds == 0:
            # Lets no time pass: a loop around it stalls as one around a look at the clock.
            self._session.note()
        elif self._lateness is not None:
            seconds += self._lateness()
        now = self._session.time
        # Whole nanoseconds, as time.monotonic_ns counts: 75 sleeps of 0.02 s end at 1.5 s,
        # not at 1.5000000000000004. A sleep shorter than that still moves the clock.
        target = round((now + seconds) * 1e9) / 1e9
        if seconds > 0 and target <= now:
            target = now + 1e-9
        if target >= self._deadline:
            self._advance(self._deadline)
            raise self._run.stop(TimeUp())
        self._advance(target)

    def _note_stored_reads(self) -> None:
        """Warns, once a port, about reads since the last sleep that no simulated sensor
        answered: the program got the stored value, which looks like a reading but is not."""
        # After every sleep of the program: one integer compared, no list built.
        ports = self._session.stored_read_mask()
        if ports == self._warned:
            return
        for port in range(ports.bit_length()):
            if (ports & ~self._warned) >> port & 1:
                self._warned |= 1 << port
                warnings.warn(ProgramWarning(
                    f"port {port} has no simulated sensor: it read stored values (the scene's "
                    "platform.analog_values with a little noise), not the simulated world"),
                    stacklevel=3)

    def monotonic(self) -> float:
        if threading.get_ident() != self._thread:
            return _ORIGINALS["monotonic"]()  # type: ignore[no-any-return]
        self._session.note()
        return self._session.time

    def perf_counter(self) -> float:
        if threading.get_ident() != self._thread:
            return _ORIGINALS["perf_counter"]()  # type: ignore[no-any-return]
        return self.monotonic()

    def time(self) -> float:
        if threading.get_ident() != self._thread:
            return _ORIGINALS["time"]()  # type: ignore[no-any-return]
        return self._epoch + self.monotonic()

    def monotonic_ns(self) -> int:
        if threading.get_ident() != self._thread:
            return _ORIGINALS["monotonic_ns"]()  # type: ignore[no-any-return]
        return _nanoseconds(self.monotonic())

    def perf_counter_ns(self) -> int:
        if threading.get_ident() != self._thread:
            return _ORIGINALS["perf_counter_ns"]()  # type: ignore[no-any-return]
        return _nanoseconds(self.monotonic())

    def time_ns(self) -> int:
        if threading.get_ident() != self._thread:
            return _ORIGINALS["time_ns"]()  # type: ignore[no-any-return]
        return _nanoseconds(self._epoch + self.monotonic())

    def functions(self) -> dict[str, Callable[..., Any]]:
        return {name: getattr(self, name) for name in CLOCK_NAMES}


# The time module's functions as they were when this module was imported: what a run puts
# back, and what other threads get during a run.
_ORIGINALS: dict[str, Callable[..., Any]] = {name: getattr(_time, name) for name in CLOCK_NAMES}

# Our own modules and the robot library's: they call the time module by attribute.
_LIBRARY = ("corvel_sim", "kinematics", "irranger", "tovana", "_pytest", "pytest", "pluggy")
_user_modules: dict[str, tuple[types.ModuleType, bool]] = {}


def is_user_module(name: str, module: types.ModuleType) -> bool:
    known = _user_modules.get(name)
    if known is not None and known[0] is module:
        return known[1]
    file = getattr(module, "__file__", None)
    user = (isinstance(file, str) and name.partition(".")[0] not in _LIBRARY
            and is_user_file(file))
    _user_modules[name] = (module, user)
    return user


def _user_namespaces() -> Iterator[dict[str, Any]]:
    for name, module in list(sys.modules.items()):
        if isinstance(module, types.ModuleType) and is_user_module(name, module):
            yield vars(module)


@contextmanager
def installed(clock: VirtualClock,
              extra_namespaces: tuple[dict[str, Any], ...] = ()) -> Iterator[None]:
    """The clock's functions in the time module, and wherever the user's own modules (and
    `extra_namespaces`, such as the program function's globals) imported them by name
    (``from time import sleep``), until the block ends. Afterwards each name holds the
    function it held before, by identity, however the block ended."""
    replacements = clock.functions()
    originals = {name: getattr(_time, name) for name in CLOCK_NAMES}
    try:
        swap_names(originals, replacements, extra_namespaces)
        for name in CLOCK_NAMES:
            setattr(_time, name, replacements[name])
        yield
    finally:
        for name, function in originals.items():
            setattr(_time, name, function)
        # Also in the modules the program imported during the run.
        swap_names(replacements, originals, extra_namespaces)


def swap_names(old: dict[str, Callable[..., Any]], new: dict[str, Callable[..., Any]],
          extra_namespaces: tuple[dict[str, Any], ...]) -> None:
    """In the user's modules and `extra_namespaces`, each name bound to a function of `old`
    is bound to the function of the same name in `new` instead."""
    by_identity = {id(function): name for name, function in old.items()}
    for namespace in (*_user_namespaces(), *extra_namespaces):
        for key, value in list(namespace.items()):
            name = by_identity.get(id(value))
            if name is not None and value is old[name]:
                namespace[key] = new[name]
