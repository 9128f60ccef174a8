"""A scene's wheel-speed limit, motor torque, tyre grip and systematic wheel errors, as a user
meets them: through Simulation, trials and the command, the same in each."""

from __future__ import annotations

import copy
import csv
import json
import math
import os
import subprocess
import time
from pathlib import Path

import pytest

import tovana.hal  # noqa: F401  first: it registers the base classes of the drive's types
from conftest import ROOT
from corvel_sim import InlineExecutor, Pose, SceneError, Simulation, trials
from tovana.hal import ChassisVelocity

SIM = os.environ.get("CORVEL_SIM")
command = pytest.mark.skipif(not SIM, reason="CORVEL_SIM (the corvel-sim binary) is not set")

# A differential robot on an empty table large enough never to leave it.
OPEN_TABLE = {
    "robot": {
        "width_cm": 14, "length_cm": 16, "wheel_radius_m": 0.03, "track_width_m": 0.12,
        "drive_mode": "differential", "time_constant_s": 0.01,
        "start_pose": {"x_cm": 1000, "y_cm": 1000, "theta_rad": 0},
    },
    "table": {"width_cm": 2000, "height_cm": 2000},
}


def scene_file(folder: Path, robot: dict | None = None, **top: dict) -> Path:
    scene = copy.deepcopy(OPEN_TABLE)
    scene["robot"].update(robot or {})
    scene.update(top)
    path = folder / "scene.json"
    path.write_text(json.dumps(scene))
    return path


def corvel_sim(*args):
    return subprocess.run([SIM, *map(str, args)], capture_output=True, text=True, timeout=120)


# -- the wheel-speed limit ----------------------------------------------------------------------

@pytest.mark.parametrize("declared, asked, limit", [
    (None, None, 20.0),  # the default, as before
    (12.5, None, 12.5),  # the scene's
    (12.5, 30.0, 30.0),  # load() overrides the scene
])
def test_full_power_turns_the_wheels_at_the_scenes_limit_unless_load_says_otherwise(
        tmp_path, declared, asked, limit):
    robot = {} if declared is None else {"max_wheel_speed_rad_per_s": declared}
    path = scene_file(tmp_path, robot)
    options = {} if asked is None else {"max_wheel_speed": asked}
    with Simulation.load(path, **options) as sim:
        assert sim.drive.max_wheel_speed == limit
        sim.drive.apply_power_command(ChassisVelocity(vx=1.0), 100)
        sim.step(0.5)
        assert sim.wheel_speeds[:2] == pytest.approx((limit, limit), rel=1e-4)
        # A command beyond the limit is cut down to it, the turn kept; one that asks for the
        # limit itself, as the rim speed it gives, is not.
        assert sim.drive.apply_command(ChassisVelocity(vx=100.0), 0.01).saturated
        assert max(map(abs, sim.motor_commands)) == pytest.approx(limit)
        assert not sim.drive.apply_command(ChassisVelocity(vx=limit * 0.03), 0.01).saturated
        # A limit set on the drive is what full power means from then on, as load()'s is.
        sim.drive.max_wheel_speed = limit / 2
        sim.drive.apply_power_command(ChassisVelocity(vx=1.0), 100)
        sim.step(0.5)
        assert sim.wheel_speeds[:2] == pytest.approx((limit / 2, limit / 2), rel=1e-4)


def limit_seen(sim: Simulation) -> bool:
    """A trial's check: whether the trial's drivetrain has the scene's limit."""
    return sim.drive.max_wheel_speed == 12.5


def still(drive) -> None:
    time.sleep(0.1)


def test_each_trial_drives_with_the_scenes_limit_and_a_wrong_override_is_refused_at_once(
        tmp_path):
    path = scene_file(tmp_path, {"max_wheel_speed_rad_per_s": 12.5})
    report = trials(path, still, runs=2, check=limit_seen, executor=InlineExecutor(), seconds=1)
    assert [trial.outcome for trial in report.trials] == ["success", "success"]
    # With unlimited grip nothing slides, and the report does not speak of it.
    assert [trial.slid_seconds for trial in report.trials] == [0, 0]
    assert "slid" not in report.summary()
    with pytest.raises(ValueError, match=r"max_wheel_speed must be a positive number of rad/s "
                                         r"up to 1e\+06, got -3"):
        trials(path, still, runs=2, executor=InlineExecutor(), max_wheel_speed=-3)


# -- what check says, and what check and run refuse alike ------------------------------------------

@command
@pytest.mark.parametrize("robot, said", [
    ({}, "dynamics: wheels up to 20 rad/s (0.6 m/s at the rim; the default), torque unlimited, "
         "grip unlimited"),
    ({"max_wheel_speed_rad_per_s": 30, "max_wheel_acceleration_rad_per_s2": 40,
      "friction_coefficient": 0.7},
     "dynamics: wheels up to 30 rad/s (0.9 m/s at the rim), accelerating at most 40 rad/s^2, "
     "grip 0.7 (the body slides beyond 6.86 m/s^2)"),
])
def test_check_says_how_fast_the_wheels_turn_and_how_well_they_grip(tmp_path, robot, said):
    result = corvel_sim("check", scene_file(tmp_path, robot))
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines()[1] == said


BAD_VALUES = [
    ({"friction_coefficient": 0}, None,
     "robot.friction_coefficient: must be more than 0 (got 0): a robot without grip never "
     "moves; leave the key out for unlimited grip"),
    ({"friction_coefficient": -0.5}, None,
     "robot.friction_coefficient: must be more than 0 (got -0.5): a robot without grip never "
     "moves; leave the key out for unlimited grip"),
    ({"friction_coefficient": 11}, None,
     "robot.friction_coefficient: must be at most 10 (got 11)"),
    ({"max_wheel_acceleration_rad_per_s2": 0}, None,
     "robot.max_wheel_acceleration_rad_per_s2: must be more than 0 (got 0): no wheel could ever "
     "turn; leave the key out for motors that reach their speed as fast as their time constant "
     "allows"),
    ({"max_wheel_speed_rad_per_s": "fast"}, None,
     "robot.max_wheel_speed_rad_per_s: expected a number, got a string"),
    ({"max_wheel_speed_rad_per_s": 2e6}, None,
     "robot.max_wheel_speed_rad_per_s: must be at most 1000000 (got 2000000)"),
    ({}, {"wheels": {"diameter_ratio": 0}},
     "imperfections.wheels.diameter_ratio: must be more than 0 (got 0): a wheel or track of no "
     "size; 1 means exact"),
    ({}, {"wheels": {"track_width_ratio": -1}},
     "imperfections.wheels.track_width_ratio: must be more than 0 (got -1): a wheel or track of "
     "no size; 1 means exact"),
    ({"drive_mode": "mecanum", "wheelbase_m": 0.15}, {"wheels": {"diameter_ratio": 1.01}},
     "imperfections.wheels.diameter_ratio: applies to a differential drive only "
     "(robot.drive_mode is \"mecanum\"); for a mecanum drive use motors.gain_spread"),
]


@command
@pytest.mark.parametrize("robot, imperfections, message", BAD_VALUES,
                         ids=[message.split(":")[0] + f"[{i}]"
                              for i, (_, _, message) in enumerate(BAD_VALUES)])
def test_a_bad_limit_or_ratio_is_refused_by_its_key_alike_by_check_run_and_load(
        tmp_path, robot, imperfections, message):
    top = {} if imperfections is None else {"imperfections": imperfections}
    path = scene_file(tmp_path, robot, **top)
    with pytest.raises(SceneError) as refused:
        Simulation.load(path)
    assert str(refused.value) == f"{path}: {message}"
    csv_file = tmp_path / "run.csv"
    checked = corvel_sim("check", path)
    ran = corvel_sim("run", path, ROOT / "examples" / "programs" / "line_follower.py",
                     "--duration", "1", "--csv", csv_file)
    assert checked.returncode == ran.returncode == 1
    assert checked.stderr == ran.stderr == f"corvel-sim: {path}: {message}\n"
    assert not csv_file.exists()


# -- sliding: the wheels say one thing, the body does another --------------------------------------

def corner_moves(path: Path) -> tuple[tuple[float, float], tuple[float, float], float, str, str]:
    """How far odometry says, and how far the robot really moved (cm, x and y), from where a
    left-hand corner at 0.8 m/s begins, how long it slid, and the run's summary and page: after 1 s straight along +x (at full speed by then),
    a quarter circle of 20 cm radius (3.2 m/s^2 inward) and 1 s straight along +y."""
    with Simulation.load(path) as sim:
        x = y = theta = 0.0
        corner: list[tuple[float, float, Pose]] = []

        def program(drive) -> None:
            nonlocal x, y, theta
            period = 0.005
            for turn, seconds in ((0.0, 1.0), (0.8 / 0.2, math.pi / 2 / (0.8 / 0.2)), (0.0, 1.0)):
                if turn:
                    corner.append((x, y, sim.pose))
                for _ in range(round(seconds / period)):
                    drive.apply_command(ChassisVelocity(vx=0.8, wz=turn), period)
                    time.sleep(period)
                    moving = drive.estimate_state()
                    x += moving.vx * math.cos(theta) * period * 100
                    y += moving.vx * math.sin(theta) * period * 100
                    theta += moving.wz * period

        sim.run(program, 3.0)
        (corner_x, corner_y, there), end = corner[0], sim.pose
        return ((x - corner_x, y - corner_y), (end.x - there.x, end.y - there.y),
                sim.slid_seconds, sim.summary(), sim.html())


@pytest.mark.parametrize("grip, slides, slid_from, slid_to", [
    # unlimited grip: the robot goes where its wheels say
    (None, False, 0, 0),
    # enough grip for the corner's 3.2 m/s^2 (19.6 m/s^2), if not for the start: wheels that
    # reach 0.8 m/s within a few hundredths of a second ask 27 m/s^2
    (2.0, False, 0.01, 0.1),
    # too little (1.5 m/s^2): it slides on outward while its wheels turn, from the start (0.5 s
    # to reach 0.8 m/s) and through the corner (0.4 s) and on
    (0.15, True, 0.9, 2.5),
])
def test_odometry_follows_the_wheels_and_the_robot_follows_the_grip(tmp_path, grip, slides,
                                                                    slid_from, slid_to):
    # Wheels fast enough for the corner's outer wheel (35 rad/s), uncut by the limit.
    robot = {"max_wheel_speed_rad_per_s": 60}
    if grip is not None:
        robot["friction_coefficient"] = grip
    (odometry_x, odometry_y), (true_x, true_y), slid, summary, html = corner_moves(
        scene_file(tmp_path, robot))
    # Odometry: the corner (20 cm each way), then 80 cm along y.
    assert (odometry_x, odometry_y) == (pytest.approx(20, abs=1), pytest.approx(100, abs=1))
    error = math.hypot(true_x - odometry_x, true_y - odometry_y)
    if slides:
        assert error > 20 and true_x > odometry_x + 10, (true_x, true_y)  # carried on outward
    else:
        assert error < 2, (true_x, true_y)
    assert slid_from <= slid <= slid_to, slid
    if slid:
        assert f"slid        for {slid:.3f} s: the tyres could not give" in summary
        assert f", slid {slid:.3f} s</" in html
    else:
        assert "slid" not in summary and ", slid " not in html


# -- determinism with every new model on -----------------------------------------------------------

def test_trials_with_grip_torque_and_wheel_errors_agree_wherever_they_run(tmp_path):
    scene = json.loads((ROOT / "examples" / "scenes" / "line-track-realistic.json").read_text())
    scene.pop("$schema", None)
    scene["robot"].update({"max_wheel_speed_rad_per_s": 15, "friction_coefficient": 0.1,
                           "max_wheel_acceleration_rad_per_s2": 30})
    scene["imperfections"]["wheels"].update({"diameter_ratio": 1.02, "track_width_ratio": 1.05})
    path = tmp_path / "track.json"
    path.write_text(json.dumps(scene))
    program = ROOT / "examples" / "programs" / "line_follower.py"
    here = trials(path, program, runs=4, executor=InlineExecutor(), seconds=6)
    pooled = trials(path, program, runs=4, jobs=2, seconds=6)

    def essentials(report):
        return [(t.seed, t.outcome, t.time, t.end_pose, t.wall_contacts) for t in report.trials]

    assert essentials(here) == essentials(pooled)
    # A grip of 0.1 (1 m/s^2) does not hold all of the follower's 3 rad/s turns: every trial
    # slid a little, and the report says how long, in its summary and CSV.
    assert [t.slid_seconds for t in here.trials] == [t.slid_seconds for t in pooled.trials]
    assert all(t.slid_seconds > 0 for t in here.trials)
    # Six seconds end before the goal is judged: all of it came before the verdict.
    assert "slid        before the verdict in 4 of 4 trials the tyres could not give" in \
        here.summary()
    rows = list(csv.DictReader(here.csv().splitlines()))
    for column in ("slid_s", "slid_before_verdict_s"):
        assert [float(row[column]) for row in rows] == pytest.approx(
            [t.slid_seconds for t in here.trials], rel=1e-5)
    # The seeds drew different robots: the models do not make every trial the same.
    assert len({t.end_pose for t in here.trials}) == 4
