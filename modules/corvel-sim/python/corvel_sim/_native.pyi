"""
Native part of corvel_sim: simulation sessions, simulated motors, drivetrains
"""
from __future__ import annotations
import kinematics
import tovana.hal
import typing
__all__: list[str] = ['DEFAULT_MAX_WHEEL_SPEED', 'DifferentialDrive', 'DriveProgram', 'GoalJudgement', 'KEEP_ALL_TICKS', 'LARGEST_WHEEL_SPEED', 'MAX_ADVANCE_SECONDS', 'MecanumDrive', 'MotorDrive', 'RunRecord', 'STALL_ADVICE', 'Scene', 'SceneError', 'SensorView', 'Session', 'SimMotor', 'SimulationClosed', 'StallStop', 'TimelineRun', 'WorldState', 'fill_page', 'guard_forks', 'make_drive', 'refused_forks', 'scene_html', 'scene_svg', 'table_view', 'tick_count', 'web_asset', 'web_asset_names']
class DifferentialDrive(MotorDrive):
    """
    Two wheels on one axle: wheel 0 left, wheel 1 right

    It cannot strafe: apply_command drives the vx and wz of its command and ignores vy,
    and supports_lateral_motion() is False.
    """
class DriveProgram:
    """
    A timeline of motor commands, loaded
    """
    @staticmethod
    def load(path: str) -> DriveProgram:
        ...
    def __init__(self) -> None:
        ...
    @property
    def duration(self) -> float:
        ...
    @property
    def empty(self) -> bool:
        ...
class GoalJudgement:
    """
    How a run stands against its scene's goal
    """
    @property
    def description(self) -> str:
        ...
    @property
    def met_at(self) -> float | None:
        ...
    @property
    def slid_seconds(self) -> float:
        """
        How long the robot slid up to the verdict (s): by the step that met or missed the goal, or by now while it is open
        """
    @property
    def status(self) -> str:
        ...
    @property
    def why_missed(self) -> str:
        ...
class MecanumDrive(MotorDrive):
    """
    Four mecanum wheels, 0 to 3 in the simulator's order
    """
class MotorDrive(kinematics.IKinematics):
    """
    A drivetrain of velocity-controlled wheel motors

    The simulator's drivetrains: apply_command raises ValueError, and changes no motor,
    for a velocity that is not finite, one whose wheel speeds overflow (vx=1e308), or a
    dt below 0. apply_power_command takes only the direction of `direction`: 1e307 drives
    as 1 does. max_wheel_speed (rad/s) must be finite and above 0; a command that would
    exceed it on any wheel is scaled down as a whole.
    """
    def forward_kinematics(self, wheel_speeds: list[float]) -> tovana.hal.ChassisVelocity:
        """
        The chassis velocity that `wheel_speeds` (rad/s, one per wheel) produce.
        """
    def inverse_kinematics(self, velocity: tovana.hal.ChassisVelocity) -> list[float]:
        """
        The wheel speeds (rad/s, in wheel order) that move the chassis at `velocity`.
        """
    @property
    def max_wheel_speed(self) -> float:
        """
        The fastest a command may turn any wheel, rad/s; apply_command scales
        a faster one down as a whole.
        """
    @max_wheel_speed.setter
    def max_wheel_speed(self, arg1: float) -> None:
        ...
    @property
    def track_width(self) -> float:
        """
        The distance between the left and right wheels' centres, m.
        """
    @property
    def wheel_radius(self) -> float:
        """
        The wheels' radius, m.
        """
    @property
    def wheelbase(self) -> float:
        """
        The distance between the front and rear axles, m.
        """
class RunRecord:
    """
    What a run did, for its reports
    """
    def csv(self) -> str:
        ...
    def html(self, title: str) -> str:
        ...
    def path(self, max_points: int) -> list[tuple[float, float]]:
        """
        The path (cm) from the start, thinned to at most max_points points
        """
    def summary(self, dt: float | None) -> str:
        ...
    def svg(self, title: str) -> str:
        ...
    @property
    def capped_commands(self) -> int:
        """
        Drive commands that asked more than the wheel-speed limit, so that the drive scaled them down
        """
    @property
    def drive_commands(self) -> int:
        """
        The commands the program gave its drivetrain (apply_command)
        """
    @property
    def goal(self) -> GoalJudgement | None:
        ...
    @property
    def largest_cap_factor(self) -> float | None:
        """
        How many times the wheel-speed limit the most capped command asked; None while no command was capped
        """
    @property
    def steps(self) -> int:
        ...
    @property
    def stored_read_ports(self) -> list[int]:
        ...
    @property
    def time(self) -> float:
        ...
class Scene:
    """
    A scene file, loaded and checked
    """
    @staticmethod
    def load(path: str) -> Scene:
        ...
    @staticmethod
    def parse(text: str, name: str) -> Scene:
        ...
    def check_report(self, path: str) -> str:
        ...
    def goal_description(self) -> str | None:
        ...
    def warnings(self) -> list[str]:
        ...
    @property
    def imperfect_parts(self) -> str:
        ...
    @property
    def label(self) -> str:
        ...
    @property
    def max_wheel_speed(self) -> float:
        ...
    @property
    def zones(self) -> list[str]:
        ...
class SceneError(ValueError):
    """
    A scene that cannot be loaded: the message names the file and the value, and says
    why ("scene.json: robot.friction_coefficient: must be more than 0 (got -1): ...").
    """
class SensorView:
    """
    One simulated sensor as the robot is now
    """
    @property
    def port(self) -> int:
        ...
    @property
    def reach(self) -> float | None:
        """
        cm along its ray; None for a line sensor
        """
    @property
    def reading(self) -> int:
        ...
class Session:
    def __init__(self, scene: Scene, name: str, seed: int = 0) -> None:
        ...
    def activity_exceeded(self) -> bool:
        ...
    def add_wall_clock(self, seconds: float) -> None:
        ...
    def advance_to(self, time: float, poll: typing.Callable[[], None] | None = None) -> None:
        ...
    def close(self) -> None:
        ...
    def csv(self) -> str:
        ...
    def finish_csv(self) -> None:
        ...
    def goal(self) -> GoalJudgement | None:
        ...
    def in_zone(self, name: str, whole_footprint: bool) -> bool:
        ...
    def keep_ticks(self, count: int) -> None:
        ...
    def note(self) -> None:
        ...
    def place_robot(self, x: float, y: float, theta: float) -> None:
        ...
    def reading(self, port: int) -> int:
        ...
    def record(self) -> RunRecord:
        ...
    def seed_noise(self, seed: int) -> None:
        ...
    def sensor_view(self) -> list[SensorView]:
        ...
    def set_motor_command(self, slot: int, rad_per_s: float) -> None:
        ...
    def set_wheel_target(self, wheel: int, rad_per_s: float) -> None:
        ...
    def sleep_lateness(self) -> float:
        ...
    def state(self) -> WorldState:
        ...
    def stored_read_mask(self) -> int:
        ...
    def stored_read_ports(self) -> list[int]:
        ...
    def stream_csv(self, path: str) -> None:
        ...
    def ticks(self) -> list[tuple[float, float, float, float, tuple[float, ...], tuple[int, ...]]]:
        ...
    def watch(self, on: bool, limit: int) -> None:
        ...
    @property
    def attached(self) -> bool:
        ...
    @property
    def ports(self) -> list[int]:
        ...
    @property
    def read_seconds(self) -> float:
        ...
    @property
    def stalled(self) -> bool:
        ...
    @property
    def tick_count(self) -> int:
        ...
    @property
    def time(self) -> float:
        ...
    @property
    def wheel_count(self) -> int:
        ...
class SimMotor(tovana.hal.IMotor):
    """
    The motor of one simulated wheel; target and measured speeds in rad/s
    """
    def brake(self) -> None:
        """
        Sets the target to 0: the wheel then slows as its response and friction say.
        """
    def set_power(self, percent: int) -> None:
        """
        Sets the target to `percent` (-100 to 100) of max_speed; ValueError otherwise.
        """
    def set_velocity(self, rad_per_s: float) -> None:
        """
        Sets the wheel's target speed, rad/s (positive turns it forwards); the simulated
        wheel reaches it as its response and friction allow.
        """
    def velocity(self) -> float:
        """
        The simulated wheel's measured speed, rad/s.
        """
    @property
    def max_speed(self) -> float:
        """
        What full power means, rad/s: the drive's wheel-speed limit.
        """
    @property
    def wheel(self) -> int:
        """
        The wheel it drives, from 0.
        """
class SimulationClosed(RuntimeError):
    """
    A simulation that was closed, or replaced by a later one (one simulation is attached
    at a time), refuses further use; its record and reports stay available.
    """
class StallStop(BaseException):
    pass
class TimelineRun:
    """
    A scene run under a timeline of motor commands
    """
    def __init__(self, scene: Scene, program: DriveProgram, dt: float, duration: float, name: str, csv_path: str = '', seed: int = 0) -> None:
        ...
    def close(self) -> None:
        ...
    def finish_csv(self) -> None:
        ...
    def record(self) -> RunRecord:
        ...
    def run(self) -> None:
        ...
    @property
    def finished(self) -> bool:
        ...
class WorldState:
    """
    The attached world after its last step
    """
    @property
    def clock(self) -> float:
        ...
    @property
    def motor_commands(self) -> list[float]:
        ...
    @property
    def pose(self) -> tuple[float, float, float]:
        ...
    @property
    def slid_seconds(self) -> float:
        ...
    @property
    def wall_contacts(self) -> int:
        ...
    @property
    def wheel_angles(self) -> list[float]:
        ...
    @property
    def wheel_speeds(self) -> list[float]:
        ...
    @property
    def yaw_rate(self) -> float:
        ...
def fill_page(page: str, values: dict[str, str]) -> str:
    """
    The page template `page` (a file of web/) filled: each {{name}} by values[name], or else by the file of that name
    """
def guard_forks(on: bool) -> bool:
    """
    Whether a fork of the calling thread (on) ends its child at once; returns whether the thread was guarded before
    """
def make_drive(session: Session, max_wheel_speed: float) -> MotorDrive:
    ...
def refused_forks() -> int:
    """
    How many forks guarded threads made since the process started
    """
def scene_html(scene: Scene, title: str) -> str:
    """
    The same picture in a page that reads the pointer
    """
def scene_svg(scene: Scene, title: str) -> str:
    """
    The scene with a grid and the robot at its start pose with its sensors, as SVG
    """
def table_view(scene: Scene) -> dict[str, typing.Any]:
    """
    The scene's table drawing (SVG) and its view, as table.js reads it
    """
def tick_count(dt: float, duration: float) -> int:
    ...
def web_asset(name: str) -> str:
    """
    The text of one of the pages' files (web/), by its name
    """
def web_asset_names() -> list[str]:
    """
    The names of the pages' files, sorted
    """
DEFAULT_MAX_WHEEL_SPEED: float = 20.0
KEEP_ALL_TICKS: int = 18446744073709551615
LARGEST_WHEEL_SPEED: float = 1000000.0
MAX_ADVANCE_SECONDS: float = 500000.0
STALL_ADVICE: str = 'simulated time only passes in time.sleep(), so a control loop must sleep on every round (for example time.sleep(0.02); time.sleep(0) lets no time pass)'
