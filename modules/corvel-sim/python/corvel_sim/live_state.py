"""Where a live run's two threads meet: the program's thread, which runs the simulation, and
the live page's server, which never touches the simulation. The page's commands (pause,
speed, a single step, the keys held, where to put the robot) go one way, snapshots of the
world and the path so far the other, each under one lock.
"""

from __future__ import annotations

import math
import threading
from collections.abc import Callable
from dataclasses import dataclass
from typing import Any

#: The speeds the page offers, times real time; None: as fast as it goes.
SPEEDS: tuple[float | None, ...] = (1.0, 2.0, 5.0, 10.0, None)
#: The keys the page reports held, by what they do.
KEYS = frozenset({"forward", "back", "left", "right", "strafe-left", "strafe-right"})

# A snapshot as the page reads it (see web/live.js): plain data, made into JSON by the server.
Snapshot = dict[str, Any]
# A point of the path so far (cm), or None where the robot was lifted and put down elsewhere.
PathPoint = tuple[float, float] | None


class CommandError(ValueError):
    """A command that the page sent and that means nothing; the message says why."""


@dataclass(frozen=True)
class Pacing:
    """What the page asks of the clock: paused or not, and how fast (None: as fast as it
    goes). `changed` counts the changes, so that the pacer sees one happened."""

    paused: bool
    speed: float | None
    changed: int


class LiveState:
    """The commands of the page and the snapshots for it, shared by the program's thread and
    the server's threads. The page is open while an event stream is; once the last one has
    closed and none opens again within a grace period, the page counts as closed for good and
    `on_closed` is called (on the server's thread)."""

    def __init__(self) -> None:
        self._lock = threading.Condition()
        # From the page.
        self._paused = False
        self._speed: float | None = 1.0
        self._changed = 0
        self._steps = 0
        self._keys: frozenset[str] = frozenset()
        self._placement: tuple[float, float, float] | None = None
        # For the page.
        self._snapshot: Snapshot | None = None
        self._version = 0
        self._path: list[PathPoint] = []
        self._ended = False
        # The page itself.
        self._streams: dict[int, int] = {}  # open stream -> the snapshot version it last sent
        self._next_stream = 0
        self._opened = False
        self._closed = False
        self._on_closed: Callable[[], None] | None = None

    # -- the page's side: the server's threads -----------------------------------------------

    def command(self, message: object) -> None:
        """Carries out a command the page posted: a JSON object with any of ``pause`` (true or
        false), ``step`` (true), ``speed`` (one of SPEEDS), ``keys`` (the keys held, from
        KEYS) and ``place`` ({x, y, theta}: cm, cm, rad). Raises CommandError, changing
        nothing, for anything else."""
        if not isinstance(message, dict) or not message:
            raise CommandError("a command is a JSON object such as {\"pause\": true}")
        unknown = sorted(set(message) - {"pause", "step", "speed", "keys", "place"})
        if unknown:
            raise CommandError(f"unknown command: {unknown[0]}")
        pause = message.get("pause")
        if "pause" in message and not isinstance(pause, bool):
            raise CommandError("pause is true or false")
        if "step" in message and message["step"] is not True:
            raise CommandError("step is true")
        speed = message.get("speed")
        if "speed" in message and (isinstance(speed, bool) or speed not in SPEEDS):
            raise CommandError("speed is one of 1, 2, 5, 10 or null (as fast as it goes)")
        keys = message.get("keys")
        if "keys" in message and (not isinstance(keys, list)
                                  or not all(isinstance(k, str) and k in KEYS for k in keys)):
            raise CommandError(f"keys is a list of key names from {', '.join(sorted(KEYS))}")
        place = None
        if "place" in message:
            place = _pose(message["place"])
        with self._lock:
            if "pause" in message and pause != self._paused:
                self._paused = bool(pause)
                self._changed += 1
            if "speed" in message and speed != self._speed:
                self._speed = None if speed is None else float(speed)
                self._changed += 1
            if "step" in message:
                self._steps += 1
                self._changed += 1
            if keys is not None:
                self._keys = frozenset(keys)
            if place is not None:
                self._placement = place
            self._lock.notify_all()

    def stream_opened(self) -> int:
        """A page opened its event stream; returns the stream's number."""
        with self._lock:
            self._next_stream += 1
            self._streams[self._next_stream] = 0
            self._opened = True
            self._lock.notify_all()
            return self._next_stream

    def next_snapshot(self, stream: int, timeout: float, path_sent: int
                      ) -> tuple[Snapshot, list[PathPoint], bool] | None:
        """The newest snapshot that `stream` has not sent yet, with the path's points from
        `path_sent` on, and whether it is the last; None when none came within `timeout` s."""
        with self._lock:
            self._lock.wait_for(lambda: self._version > self._streams[stream], timeout)
            if self._snapshot is None or self._version <= self._streams[stream]:
                return None
            self._streams[stream] = self._version
            return dict(self._snapshot), self._path[path_sent:], self._ended

    def stream_closed(self, stream: int, grace: float) -> None:
        """`stream` has closed. When it was the last, waits up to `grace` s for another (a
        page being reloaded); when none opens, the page is closed for good."""
        with self._lock:
            del self._streams[stream]
            self._lock.notify_all()
            self._lock.wait_for(lambda: bool(self._streams) or self._ended, grace)
            if self._streams or self._ended or self._closed:
                return
            self._closed = True
            self._lock.notify_all()
            on_closed = self._on_closed
        if on_closed is not None:
            on_closed()

    # -- the program's side ------------------------------------------------------------------

    def when_closed(self, on_closed: Callable[[], None]) -> None:
        """Calls `on_closed` once the page is closed for good: now, if it already is."""
        with self._lock:
            self._on_closed = on_closed
            closed = self._closed
        if closed:
            on_closed()

    @property
    def opened(self) -> bool:
        """Whether a page has opened its event stream yet."""
        with self._lock:
            return self._opened

    def pacing(self) -> Pacing:
        with self._lock:
            return Pacing(self._paused, self._speed, self._changed)

    def may_go(self) -> bool:
        """Whether the clock may move on by one step now: a page is open and the run is not
        paused, or a single step was asked for (which this uses up)."""
        with self._lock:
            if not self._opened:
                return False
            if not self._paused:
                return True
            if self._steps > 0:
                self._steps -= 1
                return True
            return False

    def wait(self, seconds: float) -> None:
        """Waits up to `seconds` of real time, less when the page sends a command."""
        with self._lock:
            self._lock.wait(seconds)

    def keys(self) -> frozenset[str]:
        with self._lock:
            return self._keys

    def take_placement(self) -> tuple[float, float, float] | None:
        """Where the page last asked to put the robot (x, y, theta), once."""
        with self._lock:
            placement, self._placement = self._placement, None
            return placement

    def publish(self, snapshot: Snapshot, path: list[PathPoint], last: bool = False) -> None:
        """Hands the page a new snapshot and the path's points since the last one; `last`
        says that the run has ended and nothing follows."""
        with self._lock:
            self._snapshot = snapshot
            self._path.extend(path)
            self._version += 1
            self._ended = self._ended or last
            self._lock.notify_all()

    def delivered(self, timeout: float) -> bool:
        """Waits up to `timeout` s until every open stream has sent the newest snapshot."""
        with self._lock:
            return self._lock.wait_for(
                lambda: all(sent == self._version for sent in self._streams.values()), timeout)


def _pose(value: object) -> tuple[float, float, float]:
    if not isinstance(value, dict) or set(value) != {"x", "y", "theta"}:
        raise CommandError("place is {\"x\": cm, \"y\": cm, \"theta\": rad}")
    numbers = [value[k] for k in ("x", "y", "theta")]
    if not all(isinstance(n, (int, float)) and not isinstance(n, bool) and math.isfinite(n)
               for n in numbers):
        raise CommandError("place needs finite numbers for x, y and theta")
    return (float(numbers[0]), float(numbers[1]), float(numbers[2]))
