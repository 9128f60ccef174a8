"""The signals that end a command: Ctrl-C (SIGINT), SIGTERM (a CI job's timeout, `docker stop`)
and SIGHUP (a terminal closed).

Python runs a signal's handler between any two instructions of the main thread, so an exception
raised by a handler may land anywhere: inside a ``with lock:`` before its block began (the lock
stays held), halfway through a report being put in place, or inside the handler of an earlier
signal. So while a command is under way, its handler only notes the signal, and the loops that
command waits in (a run's clock and its watchdog, the trials' fan-out) look at the note and end
in order. Outside such a stretch the first signal is raised where it lands, as Python's own
handler does, which is safe where nothing is under way. Once a signal has been taken, later
ones never raise: they hurry the same ending (a second Ctrl-C cuts a wait short), and the
summary and reports of the first are still written.

Signal handlers belong to the process and to its main thread; this module keeps the one set of
them that is in place.
"""

from __future__ import annotations

import signal
import threading
from collections.abc import Iterator, Sequence
from contextlib import contextmanager
from typing import Any

__all__ = ["ALARMS", "Endings", "Terminated", "current", "noted", "taking"]

#: Signals that a program arms itself (signal.alarm, signal.setitimer), whose default action
#: ends the process there and then.
ALARMS = (signal.SIGALRM, signal.SIGVTALRM, signal.SIGPROF)


class Terminated(BaseException):
    """Raised into a program when the command gets SIGTERM (or SIGHUP, or the program's own
    alarm goes off: `signum` says which)."""

    def __init__(self, signum: int = signal.SIGTERM) -> None:
        super().__init__(signum)
        self.signum = signum

    @property
    def name(self) -> str:
        return signal.Signals(self.signum).name

    @property
    def told(self) -> str:
        """How a run that it ended is told: "terminated (SIGTERM)", "hung up (SIGHUP)"."""
        if self.signum in ALARMS:
            return f"the program's alarm went off ({self.name})"
        hows: dict[int, str] = {signal.SIGTERM: "terminated", signal.SIGHUP: "hung up"}
        how = hows.get(self.signum, "ended")
        return f"{how} ({self.name})"


def error_of(signum: int) -> BaseException:
    """What signal `signum` raises where it ends something: KeyboardInterrupt for Ctrl-C."""
    return KeyboardInterrupt() if signum == signal.SIGINT else Terminated(signum)


class Endings:
    """The ending signals taken, while they are: :attr:`first` is the one that ends the command
    (None until one came), :attr:`count` how many came in all. `for_command`: taken for a whole
    command, whose process is its own to end (rather than for one run, or one fan-out of trials,
    inside the caller's process)."""

    def __init__(self, signums: Sequence[int], for_command: bool) -> None:
        self.signums = tuple(signums)
        self.for_command = for_command
        self.first: int | None = None
        self.count = 0
        self._noting = 0
        # One function object, installed for every signal, so that it can be told by identity.
        self.handler = self._handle

    def _handle(self, signum: int, frame: Any) -> None:
        # Plain assignments only: no lock, nothing that a handler running inside another
        # handler, or inside any code at all, could find half done.
        self.count += 1
        if self.first is None:
            self.first = signum
            if not self._noting:
                raise error_of(signum)

    def error(self) -> BaseException | None:
        """What the first signal raises, once one came."""
        return None if self.first is None else error_of(self.first)

    @property
    def code(self) -> int | None:
        """The exit code of a command that the first signal ended, as a shell reports one that
        a signal killed: 130 after Ctrl-C, 143 after SIGTERM."""
        return None if self.first is None else 128 + self.first

    @contextmanager
    def noting(self) -> Iterator[Endings]:
        """Within the block a first signal is noted, not raised: the block looks at
        :attr:`first` itself."""
        self._noting += 1
        try:
            yield self
        finally:
            self._noting -= 1

    def installed(self) -> bool:
        """Whether this process's handlers are still this one's (a forked worker's are not)."""
        try:
            return any(signal.getsignal(signum) is self.handler for signum in self.signums)
        except ValueError:
            return False


_current: Endings | None = None


def current() -> Endings | None:
    """The endings being taken in this process now, if any."""
    endings = _current
    return endings if endings is not None and endings.installed() else None


@contextmanager
def taking(signums: Sequence[int], for_command: bool = False,
           last: bool = False) -> Iterator[Endings]:
    """Takes `signums` for the block, on the main thread (elsewhere no signal reaches Python,
    and nothing is taken): each is noted in the Endings given, and raised where it lands unless
    a block of :meth:`Endings.noting` is under way. The handlers before are put back after;
    when the block is the process's `last` act, the signals are ignored instead, so that one
    that comes while the process exits cannot end it as killed."""
    global _current
    endings = Endings(signums, for_command)
    if threading.current_thread() is not threading.main_thread():
        yield endings
        return
    previous = {signum: signal.signal(signum, endings.handler) for signum in signums}
    outer, _current = _current, endings
    try:
        yield endings
    finally:
        _current = outer
        for signum, handler in previous.items():
            # None: a handler set outside Python, which cannot be put back from here.
            signal.signal(signum, signal.SIG_IGN if last
                          else signal.SIG_DFL if handler is None else handler)


@contextmanager
def noted() -> Iterator[Endings | None]:
    """Within the block, a first signal of the endings being taken is noted, not raised; yields
    those endings (None when none are taken)."""
    endings = current()
    if endings is None:
        yield None
        return
    with endings.noting():
        yield endings
