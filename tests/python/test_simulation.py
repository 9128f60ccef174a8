"""corvel_sim's Simulation: robot programs on the simulated clock, through irranger's platform."""

from __future__ import annotations

import math
import os
import stat
import time
import warnings

import pytest

import tovana.hal  # noqa: F401  (irranger's base class)
import irranger
import kinematics
from tovana.hal import ChassisVelocity, IMotor

import corvel_sim.run.program
from conftest import ROOT
from corvel_sim import (
    DifferentialDrive,
    MecanumDrive,
    ProgramError,
    ProgramStalled,
    SceneError,
    SimMotor,
    Simulation,
    SimulationClosed,
    load_program,
)

SCENES = ROOT / "examples" / "scenes"
PROGRAMS = ROOT / "examples" / "programs"
ARENA = SCENES / "arena-slide.json"


@pytest.fixture
def arena():
    with Simulation.load(ARENA, seed=1) as simulation:
        yield simulation


def creep(drive: kinematics.IKinematics) -> None:
    """Creeps forward, reading the front sensor, until the run's time is up."""
    front = irranger.ETSensor(0)
    while True:
        drive.apply_command(ChassisVelocity(vx=0.1), 0.02)
        front.raw()
        time.sleep(0.02)


# -- the drivetrain ---------------------------------------------------------------------------

@pytest.mark.parametrize("scene, drive_class, wheels", [
    ("arena-slide.json", DifferentialDrive, 2),
    ("mecanum-strafe.json", MecanumDrive, 4),
])
def test_the_drive_is_an_ikinematics_whose_motors_are_the_simulated_wheels(scene, drive_class,
                                                                            wheels):
    with Simulation.load(SCENES / scene) as sim:
        drive = sim.drive
        assert isinstance(drive, kinematics.IKinematics) and type(drive) is drive_class
        assert drive is sim.drive
        assert drive.wheel_count() == wheels
        assert drive.supports_lateral_motion() == (wheels == 4)
        motors = drive.motors
        assert [type(m) for m in motors] == [SimMotor] * wheels
        assert all(isinstance(m, IMotor) for m in motors)
        assert [m.wheel for m in motors] == list(range(wheels))


def test_a_commanded_velocity_is_the_one_the_robot_drives():
    with Simulation.load(SCENES / "mecanum-strafe.json") as sim:
        start = sim.pose
        commands = sim.drive.apply_command(ChassisVelocity(vy=0.1), 0.02)
        assert not commands.saturated
        sim.step(2.0)
        estimate = sim.drive.estimate_state()
        # The scene's friction holds the wheels a little below their targets.
        assert estimate.vy == pytest.approx(0.1, rel=0.1)
        assert estimate.vx == pytest.approx(0.0, abs=1e-3)
        # Strafing left from heading theta moves the robot along (-sin, cos) of theta.
        moved = (sim.pose.x - start.x, sim.pose.y - start.y)
        left = (-math.sin(start.theta), math.cos(start.theta))
        assert moved[0] * left[0] + moved[1] * left[1] > 15  # cm in 2 s at 10 cm/s


def test_power_is_a_fraction_of_the_maximum_wheel_speed_and_hard_stop_brakes():
    with Simulation.load(ARENA, max_wheel_speed=12.0) as sim:
        sim.drive.apply_power_command(ChassisVelocity(vx=1.0), 50)
        assert sim.motor_commands[:2] == (6.0, 6.0)
        commands = sim.drive.apply_command(ChassisVelocity(vx=1.0), 0.02)
        assert commands.saturated and commands.wheel_speeds == pytest.approx([12.0, 12.0])
        sim.drive.hard_stop()
        assert sim.motor_commands[:2] == (0.0, 0.0)


def test_the_record_counts_the_drive_commands_and_those_the_limit_capped():
    def main(drive: kinematics.IKinematics) -> None:
        for speed in (0.1, 0.36, 0.72, 0.1):  # 12 rad/s at 0.42 m/s on 3.5 cm wheels
            drive.apply_command(ChassisVelocity(vx=speed), 0.02)
            time.sleep(0.02)

    with Simulation.load(ARENA, max_wheel_speed=12.0) as sim:
        record = sim.record()
        assert (record.drive_commands, record.capped_commands) == (0, 0)
        assert record.largest_cap_factor is None
        sim.run(main, seconds=1)
        record = sim.record()
        assert (record.drive_commands, record.capped_commands) == (4, 1)
        assert record.largest_cap_factor == pytest.approx(0.72 / 0.035 / 12.0)


def test_power_follows_the_direction_whatever_its_size():
    with Simulation.load(ARENA, max_wheel_speed=12.0) as sim:
        for size in (1e307, 1.0, 5e-324):
            sim.drive.apply_power_command(ChassisVelocity(vx=size), 50)
            assert sim.motor_commands[:2] == (6.0, 6.0)
            sim.drive.hard_stop()


@pytest.mark.parametrize("call, message", [
    (lambda d: d.apply_command(ChassisVelocity(vx=1e308), 0.02),
     "the commanded velocity (vx=1e+308, vy=0, wz=0) is too large: its wheel speeds overflow"),
    (lambda d: d.apply_command(ChassisVelocity(vx=0.1), -0.02),
     "dt must be a finite number of seconds, 0 or more, got -0.02"),
    (lambda d: setattr(d, "max_wheel_speed", float("inf")),
     "the largest wheel speed must be a finite number of rad/s above 0, got inf"),
], ids=["overflowing-velocity", "negative-dt", "infinite-limit"])
def test_what_a_drivetrain_cannot_do_is_a_value_error_that_changes_nothing(call, message):
    with Simulation.load(ARENA, max_wheel_speed=12.0) as sim:
        sim.drive.apply_command(ChassisVelocity(vx=0.1), 0.02)
        before = sim.motor_commands
        with pytest.raises(ValueError) as error:
            call(sim.drive)
        assert str(error.value) == message
        assert sim.motor_commands == before
        assert sim.drive.max_wheel_speed == 12.0


# -- running a program ------------------------------------------------------------------------

def test_a_program_runs_on_the_virtual_clock_far_faster_than_real_time(arena):
    began = time.perf_counter()
    outcome = arena.run(creep, seconds=10)
    elapsed = time.perf_counter() - began
    assert (outcome.ended, outcome.time, arena.time) == ("time", 10.0, 10.0)
    assert elapsed < 10.0  # a real-time run would take the full 10 s
    history = arena.history
    assert len(history) == 500  # one step per 0.02 s sleep
    assert history[-1].time == pytest.approx(10.0)
    assert arena.pose.x > history[0].pose.x


def test_sensor_reads_in_a_program_are_the_worlds_readings(arena):
    seen: list[tuple[float, int]] = []

    def program(drive):
        front = irranger.ETSensor(0)
        for _ in range(100):
            drive.apply_command(ChassisVelocity(vx=0.3), 0.05)
            time.sleep(0.05)
            seen.append((time.monotonic(), front.raw()))
        return "done"

    outcome = arena.run(program, seconds=60)
    assert (outcome.ended, outcome.value) == ("returned", "done")
    assert outcome.time == pytest.approx(5.0)
    recorded = [(sample.time, sample.readings[0]) for sample in arena.history]
    assert seen == recorded
    assert len({reading for _, reading in seen}) > 3  # the reading changed on the way


def test_virtual_time_inside_a_run_and_the_real_functions_outside(arena):
    real = {name: getattr(time, name) for name in ("sleep", "monotonic", "perf_counter", "time")}
    inside: dict[str, float] = {}

    def program(drive):
        inside["monotonic0"] = time.monotonic()
        time.sleep(1.5)
        inside["monotonic1"] = time.monotonic()
        inside["perf"] = time.perf_counter()
        inside["time"] = time.time()
        inside["ns"] = time.monotonic_ns()
        inside["perf_ns"] = time.perf_counter_ns()
        inside["time_ns"] = time.time_ns()

    arena.run(program, seconds=10, epoch=1000.0)
    assert inside == {"monotonic0": 0.0, "monotonic1": 1.5, "perf": 1.5, "time": 1001.5,
                      "ns": 1_500_000_000, "perf_ns": 1_500_000_000,
                      "time_ns": 1_001_500_000_000}
    assert all(type(value) is int for key, value in inside.items() if key.endswith("ns"))
    assert {name: getattr(time, name) for name in real} == real


def test_names_imported_from_time_in_the_programs_module_follow_the_clock(arena, tmp_path):
    program_file = tmp_path / "sleeper.py"
    program_file.write_text(
        "from time import monotonic, sleep\n\n"
        "def main(drive):\n"
        "    sleep(2.0)\n"
        "    return monotonic()\n"
    )
    program = load_program(program_file)
    assert arena.run(program, seconds=10).value == 2.0
    assert program.__globals__["sleep"] is time.sleep  # restored after the run


def test_a_raising_program_reaches_the_caller_and_the_simulation_stays_usable(arena):
    def program(drive):
        time.sleep(1.0)
        raise KeyError("lost the line")

    with pytest.raises(KeyError, match="lost the line"):
        arena.run(program, seconds=10)
    assert arena.time == 1.0 and not arena.closed
    outcome = arena.run(creep, seconds=1)  # and it goes on from there
    assert outcome.time == 2.0


def test_a_program_that_catches_exception_is_still_stopped_when_time_is_up(arena):
    def stubborn(drive):
        while True:
            try:
                time.sleep(0.1)
            except Exception:  # a program's blanket handler must not swallow the end of a run
                pass

    assert arena.run(stubborn, seconds=2).ended == "time"


@pytest.mark.parametrize("program, limit, timeout", [
    pytest.param(lambda drive: [drive.apply_command(ChassisVelocity(), 0.02)
                                for _ in iter(int, 1)], 1000, 10.0, id="commands-without-sleep"),
    pytest.param(lambda drive: [time.monotonic() for _ in iter(int, 1)], 1000, 10.0,
                 id="busy-wait-on-the-clock"),
    pytest.param(lambda drive: [None for _ in iter(int, 1) if False], 10**9, 0.5,
                 id="loop-that-touches-nothing"),
])
def test_a_program_that_never_sleeps_is_stopped_with_a_clear_error(arena, program, limit,
                                                                    timeout):
    with pytest.raises(ProgramStalled, match=r"simulated time only passes in time\.sleep\(\)"):
        arena.run(program, seconds=5, stall_limit=limit, stall_timeout=timeout)
    assert time.sleep(0) is None  # the real one again, and nothing left pending
    arena.run(creep, seconds=0.1)


def test_the_same_program_and_seed_give_identical_runs():
    def run_once() -> tuple[list, str]:
        with Simulation.load(SCENES / "line-track.json", seed=3) as sim:
            sim.run(load_program(PROGRAMS / "line_follower.py"), seconds=8)
            return sim.history, sim.csv()

    first, second = run_once(), run_once()
    assert first == second
    assert len(first[0]) == 400


# -- stepping by hand, reports ----------------------------------------------------------------

def test_step_advances_by_hand_and_reports_match_the_command_line_format(arena, tmp_path):
    arena.set_motor_command(0, 8.0)
    arena.set_motor_command(1, 8.0)
    arena.step(0.5)
    assert arena.time == 0.5 and len(arena.history) == 10
    assert arena.wheel_speeds[0] > 0 and arena.reading(3) in (0, 1023)
    assert arena.reading(5) is None
    arena.save_csv(tmp_path / "run.csv")
    arena.save_svg(tmp_path / "run.svg")
    rows = (tmp_path / "run.csv").read_text().splitlines()
    assert rows[0] == ("time_s,x_cm,y_cm,theta_rad,wheel0_rad_s,wheel1_rad_s,wheel2_rad_s,"
                       "wheel3_rad_s,port0 (front),port3 (belly),wall_contacts_in_step")
    assert len(rows) == 11 and rows[-1].startswith("0.5,")
    svg = (tmp_path / "run.svg").read_text()
    assert svg.startswith("<svg") or svg.startswith("<?xml")
    assert arena._repr_svg_() == svg


def test_saved_reports_are_new_files_as_any_other_and_never_the_scene(tmp_path):
    from corvel_sim.run.outputs import OutputError

    scene = tmp_path / "scene.json"
    scene.write_text(ARENA.read_text())
    (tmp_path / "link.json").symlink_to(scene)
    umask = os.umask(0o022)
    try:
        with Simulation.load(tmp_path / "link.json") as sim:
            sim.step(0.2)
            for kind in ("csv", "svg", "html"):
                save = getattr(sim, f"save_{kind}")
                for victim in (scene, tmp_path / "link.json"):
                    with pytest.raises(OutputError, match="is the scene"):
                        save(victim)
                save(tmp_path / f"new.{kind}")
    finally:
        os.umask(umask)
    assert scene.read_text() == ARENA.read_text()
    assert {stat.S_IMODE((tmp_path / f"new.{kind}").stat().st_mode)
            for kind in ("csv", "svg", "html")} == {0o644}


# -- bad input ---------------------------------------------------------------------------------

@pytest.mark.parametrize("seconds", [0, -1, float("nan"), float("inf")])
def test_runs_and_steps_of_no_positive_length_are_refused(arena, seconds):
    with pytest.raises(ValueError, match="seconds must be a positive, finite number"):
        arena.run(creep, seconds=seconds)
    with pytest.raises(ValueError, match="seconds must be a positive, finite number"):
        arena.step(seconds)
    assert arena.time == 0.0


def test_a_scene_that_does_not_load_attaches_nothing(arena, tmp_path):
    bad = tmp_path / "bad.json"
    bad.write_text('{"robot": {"width_cm": "wide"}}')
    with pytest.raises(SceneError, match=r"bad\.json: robot"):
        Simulation.load(bad)
    with pytest.raises(SceneError, match=r"missing\.json: cannot open: No such file"):
        Simulation.load(tmp_path / "missing.json")
    assert not arena.closed  # the attached simulation is untouched


def test_a_second_simulation_replaces_the_first_which_refuses_further_use():
    first = Simulation.load(ARENA)
    first.step(0.1)
    second = Simulation.load(ARENA)
    try:
        assert first.closed and not second.closed
        for use in (lambda: first.step(0.1), lambda: first.pose, lambda: first.drive,
                    lambda: first.run(creep, seconds=1)):
            with pytest.raises(SimulationClosed, match="replaced by a newer one"):
                use()
        assert len(first.history) == 2 and first.csv().count("\n") == 3  # its record stays
        first.close()
        assert not second.closed  # closing the replaced one leaves the new one alone
    finally:
        second.close()
    with pytest.raises(SimulationClosed, match="this simulation is closed"):
        second.step(0.1)
    assert irranger.ETSensor(0).raw() in (511, 512)  # stored values again


def test_slots_and_wheels_the_robot_does_not_have(arena):
    with pytest.raises(IndexError, match="motor slot 4 does not exist: slots are 0 to 3"):
        arena.set_motor_command(4, 1.0)
    motor = arena.drive.motors[1]
    with pytest.raises(ValueError, match="power must be -100 to 100 percent"):
        motor.set_power(101)
    with pytest.raises(ValueError, match="power_percent must be -100 to 100"):
        arena.drive.apply_power_command(ChassisVelocity(vx=1.0), -150)


# A wheel's simulated motor, reached through the drive, takes the speeds a motor command takes
# and refuses the rest in the same words: 1e39 would be held as infinity and the robot would
# stand still without a word.
@pytest.mark.parametrize("value", [float("nan"), float("inf"), -float("inf"), 1e20, 1e39,
                                   -1e308, 1.0000001e6, -2e6])
def test_a_wheel_speed_no_motor_turns_at_is_refused_as_a_motor_command_is(arena, value):
    with pytest.raises(ValueError) as command:
        arena.set_motor_command(1, value)
    with pytest.raises(ValueError) as motor:
        arena.drive.motors[1].set_velocity(value)
    assert str(motor.value) == str(command.value)
    assert arena.motor_commands == (0.0, 0.0, 0.0, 0.0)
    arena.drive.motors[1].set_velocity(-1e6)  # the bound itself is a speed
    assert arena.motor_commands == (0.0, -1e6, 0.0, 0.0)


@pytest.mark.parametrize("content, entry, message", [
    (None, "main", "does not exist"),
    ("def drive_forward(drive):\n    pass\n", "main",
     r"no entry function main\(drive\); it defines drive_forward"),
    ("main = 3\n", "main", "main is not a function"),
])
def test_program_files_that_cannot_run(tmp_path, content, entry, message):
    path = tmp_path / "program.py"
    if content is not None:
        path.write_text(content)
    with pytest.raises(ProgramError, match=message):
        load_program(path, entry)


def test_a_missing_program_by_a_relative_path_names_the_folder_it_is_taken_from(
        tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(ProgramError) as raised:
        load_program("../programs/missing.py")
    assert str(raised.value) == ("../programs/missing.py: does not exist (a relative path is "
                                 f"taken from the current folder: {tmp_path})")


def test_a_scene_whose_robot_has_no_wheel_radius_has_no_drivetrain(tmp_path):
    scene = (ARENA.read_text().replace('"wheel_radius_m": 0.035', '"wheel_radius_m": 0'))
    with Simulation.from_json(scene, name="flat.json") as sim:
        with pytest.raises(ValueError, match="wheels of radius 0"):
            sim.drive
        sim.step(0.1)  # the world still steps


def test_the_clock_counts_whole_nanoseconds(arena):
    def program(drive):
        for _ in range(75):
            time.sleep(0.02)
        return time.monotonic_ns()

    outcome = arena.run(program, seconds=10)
    assert (outcome.time, outcome.value, arena.time) == (1.5, 1_500_000_000, 1.5)
    assert [sample.time for sample in arena.history[:3]] == [0.02, 0.04, 0.06]


def test_samples_and_readings_speak_of_the_robots_own_wheels_and_ports(arena):
    arena.step(0.1)
    assert len(arena.history[-1].wheel_speeds) == len(arena.wheel_speeds) == 2
    assert arena.reading(4) is None  # no simulated sensor: irranger reads the stored value
    for port in (-1, 6):
        with pytest.raises(IndexError, match="Port number out of range"):
            arena.reading(port)


@pytest.mark.parametrize("source, message", [
    ("async def main(drive):\n    pass\n", r"main is a coroutine function \(async def\)"),
    ("def main():\n    pass\n", r"main must take the drivetrain as its one argument"),
])
def test_entries_a_run_cannot_call_are_refused_before_it_starts(arena, tmp_path, source,
                                                                 message):
    path = tmp_path / "program.py"
    path.write_text(source)
    with pytest.raises(ProgramError, match=message):
        load_program(path)
    namespace: dict[str, object] = {}
    exec(source, namespace)
    with pytest.raises(ProgramError, match=message):
        arena.run(namespace["main"], seconds=1)
    assert arena.time == 0.0


def test_a_program_importing_irranger_before_tovana_is_warned_about(tmp_path):
    path = tmp_path / "program.py"
    path.write_text("import irranger\nimport tovana.hal\n\ndef main(drive):\n    pass\n")
    with pytest.warns(corvel_sim.run.program.ProgramWarning, match="import tovana.hal first"):
        load_program(path)
    path.write_text("import tovana.hal\nimport irranger\n\ndef main(drive):\n    pass\n")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        load_program(path)
