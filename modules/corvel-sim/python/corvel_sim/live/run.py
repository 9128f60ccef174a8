"""The program's side of a live run: the clock's pacer, which keeps the run to real time times
the page's speed, holds it while paused, while no page is open yet and as soon as every page
has gone away, lets single steps through, and the snapshots of the world that the page shows,
taken after the clock moves.

Everything here runs on the program's thread, the only one that touches the simulation. A
sleep advances at most one tick (0.05 s) at a time, so that a pause, a single step or the page
going away can fall inside a long one, with exactly the steps an unpaced run takes.
"""

from __future__ import annotations

import math
from collections.abc import Callable
from typing import TYPE_CHECKING

from corvel_sim.live.path import PathPoint
from corvel_sim.live.state import LiveState, Snapshot
from corvel_sim.run.run_control import PageClosed
from corvel_sim.run.virtual_time import Stops, _real_monotonic

if TYPE_CHECKING:
    from corvel_sim._native import Session

#: The longest step of the world, s: the simulator's tick.
TICK = 0.05
#: Snapshots for the page per real second, at most.
SNAPSHOTS_PER_SECOND = 30.0
#: Real seconds a paced run may fall behind before it stops trying to catch up.
MOST_BEHIND = 0.25
#: The path keeps a point when the robot has moved this far (cm) since the last one.
PATH_SPACING = 0.5
#: Real seconds the run stays held once every page has gone away: a reload comes back within
#: it and the run goes on; when none comes, the run ends.
GRACE_SECONDS = 1.5
# Real seconds between looks at the page while the run is held.
_HOLD_POLL = 0.05


class LiveRun:
    """Paces one run for its live page (a VirtualClock's pacer) and shows it there. `grace`:
    real seconds to wait for a page to come back once every page has gone away; `clock`: the
    real time, s (the pacer waits through the state's :meth:`LiveState.wait`)."""

    def __init__(self, state: LiveState, grace: float = GRACE_SECONDS,
                 clock: Callable[[], float] = _real_monotonic) -> None:
        self._state = state
        self._grace = grace
        self._clock = clock
        self._session: Session | None = None
        self._run: Stops | None = None
        self._changed = -1
        self._speed: float | None = 1.0
        self._base = (0.0, 0.0)  # real and simulated time that the pacing counts from
        self._last_snapshot = -math.inf
        self._path: list[PathPoint] = []
        self._last_point: tuple[float, float] | None = None
        self._notice: tuple[int, str] | None = None
        self._held = 0.0

    @property
    def state(self) -> LiveState:
        return self._state

    @property
    def begun(self) -> bool:
        """Whether the run has begun: its clock was made."""
        return self._session is not None

    @property
    def held_seconds(self) -> float:
        """The real seconds the run has spent held: waiting for its page to open, paused, and
        waiting for a page to come back. Pacing to real time is not holding."""
        return self._held

    # -- the pacer ----------------------------------------------------------------------------

    def begin(self, session: Session, run: Stops) -> None:
        self._session = session
        self._run = run
        self._note_pose()
        self.show()

    def advance(self, target: float) -> None:
        session = self._require_session()
        while True:
            now = session.time
            if now >= target:
                return
            self._hold()
            # One step of the world, as an unpaced advance would take it.
            end = target if target - now <= TICK + 1e-9 else round((now + TICK) * 1e9) / 1e9
            session.advance_to(end)
            self._note_pose()
            self._keep_pace()

    def _hold(self) -> None:
        """Returns when the clock may move on: at once while the run goes, else once a page
        opens, comes back or resumes the run, or asks for a single step. Raises the end of the
        run meanwhile, and PageClosed once no page has come back within the grace."""
        run = self._require_run()
        run.raise_again()
        state = self._state
        why = state.hold()
        if why is None:
            return
        self.show()
        began = self._clock()
        away_since: float | None = None
        try:
            with run.waiting():
                while why is not None:
                    if why != "away":
                        away_since = None
                    elif away_since is None:
                        away_since = self._clock()
                    elif self._clock() - away_since >= self._grace:
                        run.request_stop(PageClosed())
                    run.raise_again()
                    state.wait(_HOLD_POLL)
                    why = state.hold()
        finally:
            self._held += self._clock() - began
        # Time spent held is not time the run is behind.
        self._changed = -1

    def _keep_pace(self) -> None:
        session = self._require_session()
        pacing = self._state.pacing()
        now = self._clock()
        if pacing.changed != self._changed:
            self._changed = pacing.changed
            self._speed = pacing.speed
            self._base = (now, session.time)
        if now - self._last_snapshot >= 1.0 / SNAPSHOTS_PER_SECOND:
            self.show()
        if self._speed is None:
            return
        # Simulated seconds take 1/speed real seconds each.
        ahead = (session.time - self._base[1]) / self._speed - (now - self._base[0])
        if ahead > 0:
            with self._require_run().waiting():
                self._state.wait(ahead)
        elif ahead < -MOST_BEHIND:
            self._base = (now, session.time)

    # -- what the page shows ------------------------------------------------------------------

    def _note_pose(self) -> None:
        x, y, _ = self._require_session().state().pose
        last = self._last_point
        if last is None or math.hypot(x - last[0], y - last[1]) >= PATH_SPACING:
            self._path.append((round(x, 2), round(y, 2)))
            self._last_point = (x, y)

    def show(self, ended: str | None = None) -> None:
        """Hands the page a snapshot of the world as it is now; `ended` says how the run ended,
        once it has."""
        session = self._require_session()
        world = session.state()
        sensors = session.sensor_view()
        pacing = self._state.pacing()
        status = ("ended" if ended is not None else "waiting" if not self._state.opened
                  else "paused" if pacing.paused else "running")
        x, y, theta = world.pose
        snapshot: Snapshot = {
            "time": round(session.time, 6),
            "pose": [round(x, 3), round(y, 3), round(theta, 5)],
            "readings": [sensor.reading for sensor in sensors],
            "rays": [None if sensor.reach is None else round(sensor.reach, 2)
                     for sensor in sensors],
            "contacts": world.wall_contacts,
            "status": status,
            "paused": pacing.paused,
            "speed": pacing.speed,
            "ended": ended,
            "notice": None if self._notice is None else list(self._notice),
        }
        self._state.publish(snapshot, self._path, last=status == "ended")
        self._path = []
        self._last_snapshot = self._clock()

    def tell(self, text: str) -> None:
        """A message for the person at the page, shown with the next snapshot."""
        count = 1 if self._notice is None else self._notice[0] + 1
        self._notice = (count, text)

    def place(self, x: float, y: float, theta: float) -> None:
        """Puts the robot down at (x, y) cm facing theta rad, wheels stopped; the path breaks
        there. A place where it cannot stand is refused with ValueError, nothing changed."""
        self._require_session().place_robot(x, y, theta)
        self._path.append(None)
        self._last_point = None
        self._note_pose()
        self.show()

    def end(self, how: str) -> None:
        """The run has ended (`how` says how, as the summary does): the page's last snapshot."""
        self._note_pose()
        self.show(how)

    def _require_session(self) -> Session:
        assert self._session is not None, "the run has not begun"
        return self._session

    def _require_run(self) -> Stops:
        assert self._run is not None, "the run has not begun"
        return self._run
