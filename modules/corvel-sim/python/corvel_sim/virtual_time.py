"""The simulation's clock in place of the time module's, while a program runs.

Inside a run, ``time.sleep`` advances the simulated clock (stepping the world as it goes) and
``time.monotonic``, ``time.perf_counter`` and ``time.time`` (and their ``_ns`` forms) read it,
so an ordinary ``while True: ... time.sleep(0.02)`` loop runs unchanged, deterministically and
far faster than real time. Outside a run the time module's own functions are back.
"""

from __future__ import annotations

import ctypes
import threading
import time as _time
from collections.abc import Callable, Iterator
from contextlib import contextmanager
from typing import Any

from corvel_sim._native import ProgramStalled, Session

# Two times closer than this are one: a sleep that ends a rounding error short of the run's
# end still ends the run.
_TOLERANCE = 1e-9

# Real time, for the watchdog and for real-time runs, while the time module's functions are
# replaced.
_real_monotonic = _time.monotonic
_real_sleep = _time.sleep

_CLOCK_NAMES = ("sleep", "monotonic", "perf_counter", "time",
                "monotonic_ns", "perf_counter_ns", "time_ns")


class TimeUp(BaseException):
    """Ends a program whose run has reached its end time.

    A BaseException, like KeyboardInterrupt, so that a program's ``except Exception`` does not
    swallow it; its ``finally`` blocks still run.
    """


class _Hung(ProgramStalled):
    """Raised into a program's thread by the watchdog; run() replaces it with a clear message."""


def _nanoseconds(seconds: float) -> int:
    return int(round(seconds * 1e9))


class VirtualClock:
    """The replacement functions for one run of a session, ending at ``deadline`` s."""

    def __init__(self, session: Session, deadline: float, epoch: float,
                 realtime: bool = False) -> None:
        self._session = session
        self._deadline = deadline
        self._epoch = epoch
        self._realtime = realtime
        # Real and simulated time when the run began, for real-time pacing.
        self._start = (_real_monotonic(), session.time)

    def _advance(self, target: float) -> None:
        self._session.advance_to(target)
        if self._realtime:
            behind = (target - self._start[1]) - (_real_monotonic() - self._start[0])
            if behind > 0:
                _real_sleep(behind)

    def sleep(self, seconds: float) -> None:
        seconds = float(seconds)  # the TypeError of time.sleep for what is not a number
        if seconds < 0 or seconds != seconds:
            raise ValueError("sleep length must be non-negative")
        now = self._session.time
        # Whole nanoseconds, as time.monotonic_ns counts: 75 sleeps of 0.02 s end at 1.5 s,
        # not at 1.5000000000000004. A sleep shorter than that still moves the clock.
        target = round((now + seconds) * 1e9) / 1e9
        if seconds > 0 and target <= now:
            target = now + 1e-9
        if target >= self._deadline - _TOLERANCE:
            self._advance(self._deadline)
            raise TimeUp()
        self._advance(target)

    def monotonic(self) -> float:
        self._session.note()
        return self._session.time

    def time(self) -> float:
        return self._epoch + self.monotonic()

    def monotonic_ns(self) -> int:
        return _nanoseconds(self.monotonic())

    def time_ns(self) -> int:
        return _nanoseconds(self.time())

    def functions(self) -> dict[str, Callable[..., Any]]:
        return {
            "sleep": self.sleep,
            "monotonic": self.monotonic,
            "perf_counter": self.monotonic,
            "time": self.time,
            "monotonic_ns": self.monotonic_ns,
            "perf_counter_ns": self.monotonic_ns,
            "time_ns": self.time_ns,
        }


@contextmanager
def installed(clock: VirtualClock, program_globals: dict[str, Any] | None) -> Iterator[None]:
    """The clock's functions in the time module, and in the program's own module where it
    imported them by name (``from time import sleep``), until the block ends."""
    originals = {name: getattr(_time, name) for name in _CLOCK_NAMES}
    replacements = clock.functions()
    patched_globals: dict[str, Any] = {}
    if program_globals is not None:
        by_identity = {id(function): name for name, function in originals.items()}
        for key, value in list(program_globals.items()):
            name = by_identity.get(id(value))
            if name is not None and value is originals[name]:
                patched_globals[key] = value
                program_globals[key] = replacements[name]
    for name in _CLOCK_NAMES:
        setattr(_time, name, replacements[name])
    try:
        yield
    finally:
        for name, function in originals.items():
            setattr(_time, name, function)
        if program_globals is not None:
            program_globals.update(patched_globals)


class Watchdog:
    """Raises ProgramStalled into the program's thread when the simulated clock has not moved
    for ``timeout`` real seconds: a loop that neither sleeps nor touches the simulation (a
    ``while True: pass``) cannot be caught any other way."""

    def __init__(self, session: Session, timeout: float) -> None:
        self._session = session
        self._timeout = timeout
        self._target = threading.get_ident()
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._watch, name="corvel-sim watchdog",
                                        daemon=True)
        self.fired = False

    def __enter__(self) -> Watchdog:
        self._thread.start()
        return self

    def __exit__(self, *exc_info: object) -> None:
        self._stop.set()
        self._thread.join()
        if self.fired:
            # Not delivered before the run ended: it must not surface in the caller's code.
            ctypes.pythonapi.PyThreadState_SetAsyncExc(ctypes.c_ulong(self._target), None)

    def _watch(self) -> None:
        seen = self._session.time
        since = _real_monotonic()
        while not self._stop.wait(min(0.25, self._timeout)):
            now = self._session.time
            if now != seen:
                seen, since = now, _real_monotonic()
            elif _real_monotonic() - since >= self._timeout:
                self.fired = True
                ctypes.pythonapi.PyThreadState_SetAsyncExc(ctypes.c_ulong(self._target),
                                                           ctypes.py_object(_Hung))
                return
