"""A simulated table with one robot, for running robot programs off the robot."""

from __future__ import annotations

import os
import time
import types
from collections.abc import Callable
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Literal

import kinematics

from corvel_sim import _native
from corvel_sim.virtual_time import TimeUp, VirtualClock, Watchdog, _Hung, installed

#: What a program is: a function that takes the robot's drivetrain.
Program = Callable[[kinematics.IKinematics], object]

#: Wheel speed (rad/s) at full power, and the drivetrain's speed limit, unless load() is told.
DEFAULT_MAX_WHEEL_SPEED = 20.0
#: Motor commands and clock reads without the simulated time moving before a run stops the
#: program as stalled.
DEFAULT_STALL_LIMIT = 100_000
#: Real seconds without the simulated time moving before a run stops the program as hung.
DEFAULT_STALL_TIMEOUT = 10.0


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
class RunOutcome:
    """How a run ended: ``"time"`` when its time was up, ``"returned"`` when the program
    returned first (``value`` is what it returned); ``time`` is the simulated time then."""

    ended: Literal["time", "returned"]
    time: float
    value: object = None


class Simulation:
    """One robot on one simulated table, attached to the platform that ``irranger`` reads.

    Make one with :meth:`load`. While it is attached, every ``irranger.ETSensor(port).raw()``
    in the process reads the simulated sensor on that port. Only one simulation is attached at
    a time: loading another replaces this one, which then refuses further use with
    ``SimulationClosed`` (its record, pictures and CSV stay available). :meth:`close`, or the
    end of a ``with`` block, detaches it and puts the platform back as it was.
    """

    def __init__(self, session: _native.Session, name: str, title: str,
                 max_wheel_speed: float) -> None:
        self._session = session
        self._name = name
        self._title = title
        self._max_wheel_speed = max_wheel_speed
        self._drive: _native.MotorDrive | None = None

    @classmethod
    def load(cls, scene: str | os.PathLike[str], *, seed: int = 0,
             max_wheel_speed: float = DEFAULT_MAX_WHEEL_SPEED) -> Simulation:
        """Loads a scene file and attaches its world, with the clock at 0.

        ``seed`` fixes the noise of the ports that no simulated sensor answers;
        ``max_wheel_speed`` (rad/s) is what full power means for a motor and the drivetrain's
        speed limit. A scene that does not load raises ``SceneError`` with the loader's
        message, and nothing is attached.
        """
        path = Path(scene)
        try:
            text = path.read_text(encoding="utf-8")
        except (OSError, UnicodeDecodeError) as error:
            reason = error.strerror if isinstance(error, OSError) else str(error)
            raise _native.SceneError(f"{path}: cannot read the scene: {reason}") from None
        return cls.from_json(text, name=str(path), seed=seed, max_wheel_speed=max_wheel_speed)

    @classmethod
    def from_json(cls, text: str, *, name: str = "<scene>", seed: int = 0,
                  max_wheel_speed: float = DEFAULT_MAX_WHEEL_SPEED) -> Simulation:
        """As :meth:`load`, from the scene's JSON text; ``name`` stands for its file."""
        return cls.from_scene(_native.Scene.parse(text, name), name=name, seed=seed,
                              max_wheel_speed=max_wheel_speed)

    @classmethod
    def from_scene(cls, scene: _native.Scene, *, name: str, seed: int = 0,
                   max_wheel_speed: float = DEFAULT_MAX_WHEEL_SPEED) -> Simulation:
        """As :meth:`load`, from a scene already loaded with ``_native.Scene.load``."""
        if not max_wheel_speed > 0 or max_wheel_speed == float("inf"):
            raise ValueError(
                f"max_wheel_speed must be a positive number of rad/s, got {max_wheel_speed}")
        if not 0 <= seed < 2**32:
            raise ValueError(f"seed must be 0 to 2**32 - 1, got {seed}")
        session = _native.Session(scene, name)
        session.seed_noise(seed)
        return cls(session, name, scene.label or name, max_wheel_speed)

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
    def wall_contacts(self) -> int:
        """Passes of the robot's motion that a wall stopped or deflected into a slide."""
        return self._session.state().wall_contacts

    @property
    def history(self) -> list[Sample]:
        """One sample per step since the scene was loaded, oldest first."""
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
        self._session.set_motor_command(slot, rad_per_s)

    # -- time ------------------------------------------------------------------------------

    def step(self, seconds: float) -> None:
        """Advances the simulated time by ``seconds`` by hand, stepping the world (at most
        0.05 s a step) under the motor commands as they are."""
        self._require_length(seconds, "step")
        self._session.advance_to(self._session.time + seconds)

    def run(self, program: Program, seconds: float, *, epoch: float = 0.0, realtime: bool = False,
            stall_limit: int = DEFAULT_STALL_LIMIT,
            stall_timeout: float = DEFAULT_STALL_TIMEOUT) -> RunOutcome:
        """Runs ``program(self.drive)`` on the simulated clock for at most ``seconds``.

        While it runs, ``time.sleep`` advances the simulated clock and ``time.monotonic``,
        ``time.perf_counter`` and ``time.time`` (``epoch`` plus the simulated time) read it.
        With ``realtime`` a sleep also waits until real time has caught up with the simulated
        time, to watch a run as it would happen.
        The run ends when its time is up (the program is stopped inside its next sleep), when
        the program returns, or when it raises: the exception reaches the caller, and the
        simulation stays usable where it was. A program that does ``stall_limit`` motor
        commands or clock reads without sleeping, or that runs ``stall_timeout`` real seconds
        without the simulated time moving, is stopped with ``ProgramStalled``.
        """
        from corvel_sim.program import check_entry  # it imports this module

        self._require_length(seconds, "run")
        if stall_limit < 1 or not stall_timeout > 0:
            raise ValueError("stall_limit and stall_timeout must be above 0")
        check_entry(program, getattr(program, "__qualname__", repr(program)))
        drive = self.drive
        session = self._session
        clock = VirtualClock(session, session.time + seconds, epoch, realtime)
        program_globals = getattr(program, "__globals__", None)
        began = time.perf_counter()
        session.watch(True, stall_limit)
        try:
            with installed(clock, program_globals), Watchdog(session, stall_timeout):
                try:
                    value = program(drive)
                except TimeUp:
                    return RunOutcome("time", session.time)
                except _Hung:
                    raise _native.ProgramStalled(
                        f"the program ran for {stall_timeout:g} real seconds without the "
                        "simulated time moving: simulated time only passes in time.sleep(), "
                        "so a control loop must sleep on every round") from None
                return RunOutcome("returned", session.time, value)
        finally:
            session.watch(False, stall_limit)
            session.add_wall_clock(time.perf_counter() - began)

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
        format of ``corvel-sim run --csv``."""
        return self.record().csv()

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
        Path(path).write_text(self.csv(), encoding="utf-8")

    def save_svg(self, path: str | os.PathLike[str]) -> None:
        Path(path).write_text(self.svg(), encoding="utf-8")

    def save_html(self, path: str | os.PathLike[str]) -> None:
        Path(path).write_text(self.html(), encoding="utf-8")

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
        if not seconds > 0 or seconds == float("inf"):
            raise ValueError(f"{what}: seconds must be a positive, finite number, got {seconds}")
