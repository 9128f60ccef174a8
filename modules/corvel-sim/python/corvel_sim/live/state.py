"""Where a live run's two threads meet: the program's thread, which runs the simulation, and
the live page's server, which never touches the simulation. The page's commands (pause,
speed, a single step, the keys held, where to put the robot, a page leaving) go one way,
snapshots of the world and the path so far the other, each under one lock that neither side
holds for longer than a copy of a few thousand points.
"""

from __future__ import annotations

import math
import threading
from collections.abc import Callable
from dataclasses import dataclass
from typing import Any, Literal

from corvel_sim.live.path import LivePath, PathPoint

#: The speeds the page offers, times real time; None: as fast as it goes.
SPEEDS: tuple[float | None, ...] = (1.0, 2.0, 5.0, 10.0, None)
#: The keys the page reports held, by what they do.
KEYS = frozenset({"forward", "back", "left", "right", "strafe-left", "strafe-right"})

# A snapshot as the page reads it (see web/live.js): plain data, made into JSON by the server.
Snapshot = dict[str, Any]
# Why the clock may not move on: no page has opened yet, every page has gone away, or the
# page paused the run.
Hold = Literal["unopened", "away", "paused"]


class CommandError(ValueError):
    """A command that the page sent and that means nothing; the message says why."""


@dataclass(frozen=True)
class Pacing:
    """What the page asks of the clock: paused or not, and how fast (None: as fast as it
    goes). `changed` counts the changes, so that the pacer sees one happened."""

    paused: bool
    speed: float | None
    changed: int


@dataclass(frozen=True)
class Delivery:
    """What one event stream sends next: the newest snapshot (shared: not to be changed), the
    path's points that the stream has not sent yet, whether the run has ended, and the
    snapshot's version, to report once sent."""

    snapshot: Snapshot
    path: list[PathPoint]
    last: bool
    version: int


@dataclass
class _Stream:
    taken: int = 0      # the snapshot version it last took
    sent: int = 0       # ... and last reported sent
    path_sent: int = 0  # the number of the newest path point it has taken


class LiveState:
    """The commands of the page and the snapshots for it, shared by the program's thread and
    the server's thread. A page is open while its event stream is and it has not said it is
    leaving. Nothing here waits for the other side, but :meth:`wait` and :meth:`delivered`,
    which wait on purpose."""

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
        self._path = LivePath()
        self._ended = False
        self._on_publish: Callable[[], None] | None = None
        # The pages.
        self._streams: dict[int, _Stream] = {}
        self._next_stream = 0
        self._opened = False

    # -- the page's side: the server's thread ------------------------------------------------

    def command(self, message: object) -> None:
        """Carries out a command the page posted: a JSON object with any of ``pause`` (true or
        false), ``step`` (true), ``speed`` (one of SPEEDS), ``keys`` (the keys held, from
        KEYS), ``place`` ({x, y, theta}: cm, cm, rad) and ``leave`` (the number of the page's
        event stream: the page is going away). Raises CommandError, changing nothing, for
        anything else."""
        if not isinstance(message, dict) or not message:
            raise CommandError("a command is a JSON object such as {\"pause\": true}")
        unknown = sorted(set(message) - {"pause", "step", "speed", "keys", "place", "leave"})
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
        leave = message.get("leave")
        if "leave" in message and (isinstance(leave, bool) or not isinstance(leave, int)):
            raise CommandError("leave is the number of the page's event stream")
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
            if leave is not None:
                # Gone already when its stream closed first.
                self._streams.pop(leave, None)
            self._lock.notify_all()

    def stream_opened(self) -> int:
        """A page opened its event stream; returns the stream's number."""
        with self._lock:
            self._next_stream += 1
            self._streams[self._next_stream] = _Stream()
            self._opened = True
            self._lock.notify_all()
            return self._next_stream

    def take(self, stream: int) -> Delivery | None:
        """What `stream` sends next: the newest snapshot it has not taken yet, with the path's
        points it has not taken; None when there is none, or the stream is closed."""
        with self._lock:
            taken = self._streams.get(stream)
            if taken is None or self._snapshot is None or self._version <= taken.taken:
                return None
            taken.taken = self._version
            path = self._path.since(taken.path_sent)
            taken.path_sent = self._path.added
            return Delivery(self._snapshot, path, self._ended, self._version)

    def sent(self, stream: int, version: int) -> None:
        """`stream` has sent the snapshot of `version` on its way (see :meth:`delivered`)."""
        with self._lock:
            taken = self._streams.get(stream)
            if taken is not None:
                taken.sent = max(taken.sent, version)
                self._lock.notify_all()

    def is_open(self, stream: int) -> bool:
        """Whether `stream` still counts as an open page."""
        with self._lock:
            return stream in self._streams

    def stream_closed(self, stream: int) -> None:
        """`stream` has closed (nothing happens if the page said it was leaving first)."""
        with self._lock:
            self._streams.pop(stream, None)
            self._lock.notify_all()

    def when_published(self, on_publish: Callable[[], None] | None) -> None:
        """Calls `on_publish` (on the program's thread, and it must not wait) whenever a new
        snapshot is there to take."""
        with self._lock:
            self._on_publish = on_publish

    # -- the program's side ------------------------------------------------------------------

    @property
    def opened(self) -> bool:
        """Whether a page has opened its event stream yet."""
        with self._lock:
            return self._opened

    @property
    def pages(self) -> int:
        """The pages open now."""
        with self._lock:
            return len(self._streams)

    def pacing(self) -> Pacing:
        with self._lock:
            return Pacing(self._paused, self._speed, self._changed)

    def hold(self) -> Hold | None:
        """Why the clock may not move on by one step now, or None when it may: a page is open
        and the run is not paused, or a single step was asked for (which this uses up)."""
        with self._lock:
            if not self._opened:
                return "unopened"
            if not self._streams:
                return "away"
            if not self._paused:
                return None
            if self._steps > 0:
                self._steps -= 1
                return None
            return "paused"

    def wait(self, seconds: float) -> None:
        """Waits up to `seconds` of real time, less when the page sends a command, or a page
        opens or goes away."""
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
        """Hands the page a new snapshot (not to be changed after) and the path's points since
        the last one; `last` says that the run has ended and nothing follows. It costs O(1)
        for the snapshot and for each point, however many pages there are, and never waits
        for them."""
        with self._lock:
            self._snapshot = snapshot
            for point in path:
                self._path.add(point)
            self._version += 1
            self._ended = self._ended or last
            self._lock.notify_all()
            on_publish = self._on_publish
        if on_publish is not None:
            on_publish()

    def delivered(self, timeout: float) -> bool:
        """Waits up to `timeout` s until every open stream has sent the newest snapshot."""
        with self._lock:
            return self._lock.wait_for(
                lambda: all(s.sent == self._version for s in self._streams.values()), timeout)


def _pose(value: object) -> tuple[float, float, float]:
    if not isinstance(value, dict) or set(value) != {"x", "y", "theta"}:
        raise CommandError("place is {\"x\": cm, \"y\": cm, \"theta\": rad}")
    x, y, theta = (_finite(value[k]) for k in ("x", "y", "theta"))
    if x is None or y is None or theta is None:
        raise CommandError("place needs finite numbers for x, y and theta")
    return (x, y, theta)


def _finite(value: object) -> float | None:
    """`value` as a finite float; None for anything else, an integer too large for a float
    (JSON has no bound on its digits) among them."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return None
    try:
        number = float(value)
    except OverflowError:
        return None
    return number if math.isfinite(number) else None
