"""A simulated table with one robot, for running robot programs off the robot."""

from __future__ import annotations

import math
import os
import random
import signal
import threading
import time
import types
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Literal
from collections.abc import Callable, Mapping

import corvel_sim._native as _native
from corvel_sim.run.errors import ProgramIgnoredStop, ProgramStalled, RunInProgress
from corvel_sim.run.outputs import save_report
from corvel_sim.run.fresh_state import seeded_randomness
from corvel_sim.run.program import Program, check_entry
from corvel_sim.run.settings import (SettingError, constant_settings, load_scene, parse_scene,
                                 settings_of)
from corvel_sim.run.run_control import (DEFAULT_STALL_TIMEOUT, Exited, PageClosed, RunControl,
                                    Terminated, _Hung, run_slot, running_thread)
from corvel_sim.run.user_code import innermost, innermost_function
from corvel_sim.run.virtual_time import Pacer, RealTime, TimeUp, VirtualClock, installed

__all__ = ["DEFAULT_MAX_WHEEL_SPEED", "DEFAULT_STALL_LIMIT", "DEFAULT_STALL_TIMEOUT",
           "MAX_RUN_SECONDS", "GoalOutcome", "Pose", "Program", "RunOutcome", "Sample",
           "Simulation"]

#: Wheel speed (rad/s) at full power, and the drivetrain's speed limit, unless the scene
#: (robot.max_wheel_speed_rad_per_s) or load() says otherwise.
DEFAULT_MAX_WHEEL_SPEED: float = _native.DEFAULT_MAX_WHEEL_SPEED
#: Motor commands and clock reads without the simulated time moving before a run stops the
#: program as stalled.
DEFAULT_STALL_LIMIT = 100_000
#: The longest run, or step, at once: simulated seconds (about 5.8 days).
MAX_RUN_SECONDS: float = _native.MAX_ADVANCE_SECONDS
#: The largest wheel speed, rad/s, that a limit or a motor command may name: far beyond any
#: motor (about 10 million rpm), and small enough that the simulator's single-precision
#: arithmetic stays finite.
MAX_WHEEL_SPEED: float = _native.LARGEST_WHEEL_SPEED


@dataclass(frozen=True)
class Pose:
    """Where the robot is: the pivot point's table position in cm, the heading in rad
    (counter-clockwise from +x, within [-pi, pi])."""

    x: float
    y: float
    theta: float


@dataclass(frozen=True)
class Sample:
    """The world after one step: its time (s), the pose, the wheel speeds (rad/s, by wheel)
    and the reading of each simulated sensor on ports 0 to 5."""

    time: float
    pose: Pose
    wheel_speeds: tuple[float, ...]
    readings: dict[int, int]


@dataclass(frozen=True)
class GoalOutcome:
    """How the run stands against the scene's goal, judged as if it ended now: ``status`` is
    ``"met"`` or ``"missed"``; ``met_at`` is when it was met (s), ``why_missed`` why not, and
    ``description`` the goal in words."""

    status: Literal["met", "missed"]
    met_at: float | None
    why_missed: str
    description: str

    @property
    def met(self) -> bool:
        """Whether the goal is met."""
        return self.status == "met"


@dataclass(frozen=True)
class RunOutcome:
    """How a run ended: ``"time"`` when its time was up, ``"returned"`` when the program
    returned first (``value`` is what it returned); ``time`` is the simulated time then."""

    ended: Literal["time", "returned"]
    time: float
    value: object = None


def wheel_speed_limit(scene: _native.Scene, asked: float | None) -> float:
    """The wheel-speed limit of a run of `scene`: `asked`, checked, or else the scene's own."""
    if asked is None:
        return scene.max_wheel_speed
    if (isinstance(asked, bool) or not isinstance(asked, (int, float))
            or not 0 < asked <= MAX_WHEEL_SPEED):
        raise ValueError(f"max_wheel_speed must be a positive number of rad/s up to "
                         f"{MAX_WHEEL_SPEED:g}, got {asked!r}")
    return float(asked)


class Simulation:
    """One robot on one simulated table, attached to the platform that ``irranger`` reads.

    Make one with :meth:`load`. While it is attached, every ``irranger.ETSensor(port).raw()``
    in the process reads the simulated sensor on that port. Only one simulation is attached at
    a time: loading another replaces this one, which then refuses further use with
    ``SimulationClosed`` (its record, pictures and CSV stay available). :meth:`close`, or the
    end of a ``with`` block, detaches it and puts the platform back as it was.
    """

    def __init__(self, session: _native.Session, name: str, title: str,
                 max_wheel_speed: float, source: Path | None = None, seed: int = 0) -> None:
        self._session = session
        # What the program's `random` draws from in its runs: seeded by the simulation's seed,
        # as a trial's and `corvel-sim run --seed`'s are, and going on from run to run.
        self._random = random.Random(seed)
        self._numpy_seed: int | None = seed
        self._name = name
        self._title = title
        self._max_wheel_speed = max_wheel_speed
        self._source = source
        self._drive: _native.MotorDrive | None = None

    @classmethod
    def load(cls, scene: str | os.PathLike[str], *, seed: int = 0,
             max_wheel_speed: float | None = None,
             settings: Mapping[str, object] | None = None) -> Simulation:
        """Loads a scene file and attaches its world, with the clock at 0.

        ``seed`` draws the scene's imperfections (see docs/imperfections.md) and fixes the
        noise of the ports that no simulated sensor answers;
        ``max_wheel_speed`` (rad/s) is what full power means for a motor and the drivetrain's
        speed limit; by default the scene's ``robot.max_wheel_speed_rad_per_s``, or
        ``DEFAULT_MAX_WHEEL_SPEED`` where the scene gives none. ``settings`` sets scene values
        by their dotted paths before the scene is loaded, as ``corvel-sim run --set`` does
        (``{"robot.friction_coefficient": 0.7, "table.walls.0.thickness_cm": 3}``); a program's
        constants are set by ``load_program(..., settings=...)``. A scene that does not load,
        with its settings, raises ``SceneError`` with the loader's message, and nothing is
        attached.
        """
        path = Path(scene)
        _refuse_during_a_run("load a simulation")
        loaded = load_scene(path, _scene_settings_only(settings))
        simulation = cls.from_scene(loaded, name=str(path), seed=seed,
                                    max_wheel_speed=max_wheel_speed)
        simulation._source = path
        return simulation

    @classmethod
    def from_json(cls, text: str, *, name: str = "<scene>", seed: int = 0,
                  max_wheel_speed: float | None = None,
                  settings: Mapping[str, object] | None = None) -> Simulation:
        """As :meth:`load`, from the scene's JSON text; ``name`` stands for its file."""
        _refuse_during_a_run("load a simulation")
        loaded = _native.Scene.parse(text, name)
        paths = _scene_settings_only(settings)
        if paths:
            loaded = parse_scene(text, name, paths)[1]
        return cls.from_scene(loaded, name=name, seed=seed, max_wheel_speed=max_wheel_speed)

    @classmethod
    def from_scene(cls, scene: _native.Scene, *, name: str, seed: int = 0,
                   max_wheel_speed: float | None = None) -> Simulation:
        """As :meth:`load`, from a scene already loaded with ``_native.Scene.load``."""
        _refuse_during_a_run("load a simulation")
        max_wheel_speed = wheel_speed_limit(scene, max_wheel_speed)
        if isinstance(seed, bool) or not isinstance(seed, int) or not 0 <= seed < 2**32:
            raise ValueError(f"seed must be a whole number from 0 to 2**32 - 1, got {seed!r}")
        session = _native.Session(scene, name, seed=seed)
        session.seed_noise(seed)
        return cls(session, name, scene.label or name, max_wheel_speed, seed=seed)

    # -- the robot --------------------------------------------------------------------------

    @property
    def drive(self) -> _native.MotorDrive:
        """The robot's drivetrain, a ``kinematics.IKinematics``: a ``DifferentialDrive`` or a
        ``MecanumDrive`` whose ``motors`` are the simulated wheels' ``SimMotor``s."""
        if self._drive is None:
            self._require_attached()
            self._drive = _native.make_drive(self._session, self._max_wheel_speed)
        return self._drive

    @property
    def time(self) -> float:
        """Simulated seconds since the scene was loaded."""
        return self._session.time

    @property
    def pose(self) -> Pose:
        """Where the robot is now, as a :class:`Pose`."""
        return Pose(*self._session.state().pose)

    @property
    def wheel_speeds(self) -> tuple[float, ...]:
        """Each wheel's speed, rad/s, in wheel order."""
        return tuple(self._session.state().wheel_speeds)

    @property
    def motor_commands(self) -> tuple[float, ...]:
        """The target speed of motor slots 0 to 3, rad/s."""
        return tuple(self._session.state().motor_commands)

    @property
    def goal(self) -> GoalOutcome | None:
        """The scene's goal judged as if the run ended now; None when the scene has none."""
        judged = self._session.goal()
        if judged is None:
            return None
        status: Literal["met", "missed"] = "met" if judged.status == "met" else "missed"
        return GoalOutcome(status, judged.met_at, judged.why_missed, judged.description)

    def in_zone(self, name: str, *, whole_footprint: bool = True) -> bool:
        """Whether the robot is inside the scene's zone `name` now: its whole footprint, or
        with ``whole_footprint=False`` its footprint's centre. ValueError, naming the zones
        there are, for a zone the scene does not have."""
        return self._session.in_zone(name, whole_footprint)

    @property
    def wall_contacts(self) -> int:
        """Passes of the robot's motion that a wall stopped or deflected into a slide."""
        return self._session.state().wall_contacts

    @property
    def slid_seconds(self) -> float:
        """Simulated seconds in which the tyres could not give what the wheels asked (the
        scene's ``robot.friction_coefficient``), so that the robot slid; 0 with unlimited grip."""
        return self._session.state().slid_seconds

    @property
    def history(self) -> list[Sample]:
        """One sample per step since the scene was loaded, oldest first: the newest million
        steps at most, or with the scene's ``simulation.pose_history_limit`` N the newest N."""
        ports = self._session.ports
        count = self._session.wheel_count
        return [
            Sample(t, Pose(x, y, theta), wheels[:count], dict(zip(ports, readings)))
            for t, x, y, theta, wheels, readings in self._session.ticks()
        ]

    def reading(self, port: int) -> int | None:
        """What the simulated sensor on ``port`` (0 to 5) reads now, without stepping: the
        value ``irranger.ETSensor(port).raw()`` gives. None for a port without a simulated
        sensor, which irranger answers from its stored value with noise. A port outside 0 to 5
        raises IndexError, as ``ETSensor`` does."""
        if not 0 <= port <= 5:
            raise IndexError("Port number out of range")
        value = self._session.reading(port)
        return None if value < 0 else value

    def set_motor_command(self, slot: int, rad_per_s: float) -> None:
        """Sets motor slot 0 to 3's target speed directly, as a timeline program does."""
        if not math.isfinite(rad_per_s) or abs(rad_per_s) > MAX_WHEEL_SPEED:
            raise ValueError(f"a motor command must be a finite number of rad/s, at most "
                             f"{MAX_WHEEL_SPEED:g} either way, got {rad_per_s!r}")
        self._session.set_motor_command(slot, rad_per_s)

    # -- time ------------------------------------------------------------------------------

    def step(self, seconds: float) -> None:
        """Advances the simulated time by ``seconds`` by hand, stepping the world (at most
        0.05 s a step) under the motor commands as they are. Ctrl-C stops a long step where it
        is."""
        self._require_length(seconds, "step")
        _refuse_during_a_run("step a simulation by hand")
        self._session.advance_to(self._session.time + seconds)

    def run(self, program: Program, seconds: float, *, epoch: float = 0.0, realtime: bool = False,
            stall_limit: int = DEFAULT_STALL_LIMIT,
            stall_timeout: float = DEFAULT_STALL_TIMEOUT) -> RunOutcome:
        """Runs ``program(self.drive)`` on the simulated clock for at most ``seconds``.

        While it runs, ``time.sleep`` advances the simulated clock and ``time.monotonic``,
        ``time.perf_counter`` and ``time.time`` (``epoch`` plus the simulated time) read it, in
        the program's thread (other threads keep the real clock), also where the program's own
        modules imported them by name. The program's ``random`` draws from a generator seeded
        with the simulation's seed, going on from one run to the next (NumPy's global generator
        is seeded with it at the first run), as in a trial of that seed. With ``realtime`` a sleep also waits until real time
        has caught up with the simulated time, to watch a run as it would happen.

        The run ends when its time is up (the program is stopped inside its next sleep), when
        the program returns, or when it raises: the exception reaches the caller, and the
        simulation stays usable where it was. A program that does ``stall_limit`` motor
        commands or clock reads without sleeping, or that runs ``stall_timeout`` real seconds
        without the simulated time moving, is stopped with ``ProgramStalled``. A program that
        catches the end of its run and goes on is stopped by force, at once or a second later
        (``ProgramIgnoredStop``); one that starts a thread fails with ``ProgramError``. One run
        at a time per process: another one meanwhile raises ``RunInProgress``.
        """
        return self._run(program, seconds, epoch=epoch, realtime=realtime,
                         stall_limit=stall_limit, stall_timeout=stall_timeout)

    def _run(self, program: Program, seconds: float, *, epoch: float = 0.0,
             realtime: bool = False, stall_limit: int = DEFAULT_STALL_LIMIT,
             stall_timeout: float = DEFAULT_STALL_TIMEOUT,
             pacer: Pacer | None = None,
             on_stuck: Callable[[str], None] | None = None) -> RunOutcome:
        self._require_length(seconds, "run")
        if isinstance(stall_limit, bool) or not isinstance(stall_limit, int) or stall_limit < 1:
            raise ValueError(f"stall_limit must be a whole number above 0, got {stall_limit!r}")
        if not isinstance(stall_timeout, (int, float)) or not 0 < stall_timeout < math.inf:
            raise ValueError(
                f"stall_timeout must be a positive number of seconds, got {stall_timeout!r}")
        check_entry(program, getattr(program, "__qualname__", repr(program)))
        with run_slot():
            drive = self.drive
            session = self._session
            control = RunControl(session, stall_timeout, on_stuck)
            if pacer is None and realtime:
                pacer = RealTime()
            program_globals = getattr(program, "__globals__", None)
            extra = (program_globals,) if isinstance(program_globals, dict) else ()
            began = time.perf_counter()
            session.watch(True, stall_limit)
            # NumPy's global generator is seeded for the simulation's first run only.
            numpy_seed, self._numpy_seed = self._numpy_seed, None
            try:
                with control:
                    # Made within the run's guard, which has taken Ctrl-C: a live page's pacer
                    # shows its first snapshot as the clock is made.
                    clock = VirtualClock(session, session.time + seconds, epoch, control, pacer,
                                         lateness=session.sleep_lateness)
                    with seeded_randomness(self._random, numpy_seed, extra), \
                            installed(clock, extra):
                        try:
                            # An end asked for already (Ctrl-C while the run was being set up)
                            # ends it before the program begins.
                            control.raise_again()
                            value = program(drive)
                        except BaseException as error:
                            control.disarm()
                            return self._ended_by(error, control, stall_limit, stall_timeout)
                        control.disarm()
                        if control.stopped is not None:
                            # It caught the end of its run, then returned: the run ended as
                            # that said.
                            return self._ended_by(control.again(), control, stall_limit,
                                                  stall_timeout)
                        if control.refused is not None:
                            raise control.refused
                        return RunOutcome("returned", session.time, value)
            finally:
                session.watch(False, stall_limit)
                # Real time the run was held (a live page not yet open, or paused) is not the
                # run's: a live run at 1x reports 1x.
                held = float(getattr(pacer, "held_seconds", 0.0))
                session.add_wall_clock(max(0.0, time.perf_counter() - began - held))

    def _ended_by(self, error: BaseException, control: RunControl, stall_limit: int,
                  stall_timeout: float) -> RunOutcome:
        """The outcome of a run that `error` ended, or the exception it ends in."""
        forced = control.forced
        if isinstance(error, (KeyboardInterrupt, Terminated, PageClosed, Exited)):
            if forced:
                error.add_note(control.swallowed())
            raise error
        if control.refused is not None:
            raise control.refused from None  # caught or not, the thread was not started
        if isinstance(error, TimeUp):
            if forced:
                raise ProgramIgnoredStop(control.swallowed()) from None
            return RunOutcome("time", self._session.time)
        if isinstance(error, (_native.StallStop, _Hung)):
            raise _stall_error(error, control, stall_limit, stall_timeout) from None
        raise error

    # -- reports ---------------------------------------------------------------------------

    @property
    def title(self) -> str:
        """The scene's name, or its file's where it has none: the reports' title."""
        return self._title

    def record(self) -> _native.RunRecord:
        """Everything the reports draw from, as it is now."""
        return self._session.record()

    def csv(self) -> str:
        """One row per step: time, pose, wheel speeds and each simulated port's reading; the
        format of ``corvel-sim run --csv``. With the scene's ``pose_history_limit``, the newest
        steps that :attr:`history` keeps."""
        return self._session.csv()

    def svg(self) -> str:
        """The table, the path and the robot, as ``corvel-sim run --svg`` draws them."""
        return self.record().svg(self._title)

    def html(self) -> str:
        """A replay of the run in one self-contained page, as ``corvel-sim run --html``."""
        return self.record().html(self._title)

    def summary(self) -> str:
        """What happened, for a person, as ``corvel-sim run`` prints it."""
        return self.record().summary(None)

    def save_csv(self, path: str | os.PathLike[str]) -> None:
        """Writes :meth:`csv` to `path`: whole, or not at all (see :meth:`save_html`)."""
        self._save(path, "save_csv", self.csv)

    def save_svg(self, path: str | os.PathLike[str]) -> None:
        """Writes :meth:`svg` to `path`: whole, or not at all (see :meth:`save_html`)."""
        self._save(path, "save_svg", self.svg)

    def save_html(self, path: str | os.PathLike[str]) -> None:
        """Writes :meth:`html` to `path` through a temporary file beside it, renamed into place
        when complete: the file holds its old content or the whole new report, never part of
        one. The scene file itself is refused."""
        self._save(path, "save_html", self.html)

    def _save(self, path: str | os.PathLike[str], flag: str, report: Callable[[], str]) -> None:
        inputs = [] if self._source is None else [("scene", str(self._source))]
        save_report(path, flag, inputs, report)

    def _repr_svg_(self) -> str:
        return self.svg()

    def __repr__(self) -> str:
        state = "attached" if self._session.attached else "closed"
        return f"<Simulation {self._name!r} at {self.time:.3f} s, {state}>"

    # -- attachment ------------------------------------------------------------------------

    @property
    def closed(self) -> bool:
        """Whether this simulation no longer drives the platform (closed, or replaced)."""
        return not self._session.attached

    def close(self) -> None:
        """Detaches the world; the platform's reads come from its stored values again."""
        self._session.close()

    def __enter__(self) -> Simulation:
        return self

    def __exit__(self, exc_type: type[BaseException] | None, exc: BaseException | None,
                 traceback: types.TracebackType | None) -> None:
        self.close()

    def _require_attached(self) -> None:
        self._session.state()  # raises SimulationClosed with the reason

    @staticmethod
    def _require_length(seconds: Any, what: str) -> None:
        if not isinstance(seconds, (int, float)) or isinstance(seconds, bool):
            raise TypeError(f"{what}: seconds must be a number, got {type(seconds).__name__}")
        if not seconds > 0 or seconds == math.inf:
            raise ValueError(f"{what}: seconds must be a positive, finite number, got {seconds}")
        if seconds > MAX_RUN_SECONDS:
            raise ValueError(
                f"{what}: {seconds:g} s is more simulated time than can be run at once (at most "
                f"{MAX_RUN_SECONDS:.0f} s, {MAX_RUN_SECONDS / 86400:.1f} days)")


def _stall_error(error: BaseException, control: RunControl, stall_limit: int,
                 stall_timeout: float) -> ProgramStalled:
    """What a stalled run ends in: the count or the real time that found it, where the program
    was, and what it did with the stop."""
    real_time = isinstance(error, _Hung)
    if real_time:
        at = control.stopped_in
        message = (f"the program ran for {stall_timeout:g} real seconds without the simulated "
                   f"time moving{f' (it was at {at})' if at else ''}: it computed without end, "
                   "or waited in a call for what the simulation never gives (input, a pipe, a "
                   "socket, a lock); simulated time only passes in time.sleep(). A program "
                   "stopped in a debugger is not stalled, and --stall-timeout (or "
                   "stall_timeout=) gives a busy machine more time")
    else:
        message = (f"the program read its sensors or the clock, or commanded the motors, "
                   f"{stall_limit} times without the simulated time moving: "
                   f"{_native.STALL_ADVICE}")
        # Raised by the program's own call, the line is its own; raised from outside, the
        # line it landed on is chance, the function is not.
        at = innermost_function(error) if control.from_outside else innermost(error)
        if at is not None and not control.forced:
            message += f" (it was {'in' if control.from_outside else 'at'} {at})"
    if control.forced:
        message += "; " + control.swallowed()
    return ProgramStalled(message, real_time=real_time,
                          stuck=control.forced and control.caught_at is None)


def _scene_settings_only(settings: Mapping[str, object] | None) -> dict[str, object]:
    """The settings of a scene's load: dotted paths only, since a program is loaded apart."""
    chosen = settings_of(settings)
    constants = constant_settings(chosen)
    if constants:
        raise SettingError(f"{', '.join(constants)}: a program's constant, not a scene value "
                           "(a scene value's path has dots); set constants with "
                           "load_program(..., settings=...)")
    return chosen


def _refuse_during_a_run(what: str) -> None:
    thread = running_thread()
    if thread is None:
        return
    if thread == threading.get_ident():
        raise RunInProgress(
            f"a robot program cannot {what} while it runs in one: it gets its drivetrain as its "
            "argument and reads its sensors with irranger, in the simulator as on the robot")
    raise RunInProgress(f"cannot {what} while a run is in progress in this process (on "
                        "another thread): its program would lose its world")
