"""corvel-sim from the outside: exit codes, messages, the CSV and the SVG."""

import csv
import json
import os
import struct
import subprocess
import xml.etree.ElementTree as ET
from pathlib import Path

import pytest

from conftest import ROOT

SIM = os.environ.get("CORVEL_SIM")
SCENES = ROOT / "examples" / "scenes"
SVG = "{http://www.w3.org/2000/svg}"

pytestmark = pytest.mark.skipif(not SIM, reason="CORVEL_SIM (the corvel-sim binary) is not set")


def sim(*args, cwd=None):
    return subprocess.run([SIM, *map(str, args)], capture_output=True, text=True, timeout=120,
                          cwd=cwd)


def f32(value: float) -> float:
    return struct.unpack("f", struct.pack("f", value))[0]


def curve(d: float, rng: float) -> int:
    """The distance sensor's raw value, computed in single precision like the simulator."""
    d = f32(d)
    if d >= rng:
        return 275
    if d >= 45:
        return 188
    if d <= 3:
        return int(f32(d * 242.5))
    if d <= 10:
        return 727
    e = f32(f32(d * f32(0.0444)) - f32(1.2222))
    return int(f32(f32(307.75 - f32(e * f32(279.3))) + f32(f32(e * e) * f32(180.9))))


@pytest.fixture(scope="module")
def sweep(tmp_path_factory):
    out = tmp_path_factory.mktemp("sweep")
    result = sim("run", SCENES / "distance-sweep.json", "--program",
                 SCENES / "distance-sweep.program.json", "--csv", out / "run.csv",
                 "--svg", out / "run.svg")
    assert result.returncode == 0, result.stderr
    with open(out / "run.csv", newline="") as handle:
        rows = list(csv.DictReader(handle))
    return result, rows, out


def test_run_prints_a_summary(sweep):
    result, rows, _ = sweep
    lines = result.stdout.splitlines()
    assert lines[0].endswith("distance-sweep.json")
    assert "simulated   4.000 s in 80 ticks of 0.05 s" in lines
    assert "final pose  x 140.00 cm, y 50.00 cm, heading 0.000 rad (0.0 deg)" in lines
    assert any(line.startswith("collisions  ") and "passes stopped or slid" in line
               for line in lines)
    assert any(line.startswith("wall clock  ") and "x real time" in line for line in lines)


def test_csv_has_a_header_and_one_row_per_tick(sweep):
    _, rows, out = sweep
    header = (out / "run.csv").read_text().splitlines()[0]
    assert header == ("time_s,x_cm,y_cm,theta_rad,wheel0_rad_s,wheel1_rad_s,wheel2_rad_s,"
                      "wheel3_rad_s,port0,port1,port2")
    assert len(rows) == 80
    assert [float(r["time_s"]) for r in rows[:3]] == [0.05, 0.1, 0.15]


def test_robot_stops_touching_the_wall_and_sensors_follow_the_curve(sweep):
    # The robot (20 cm long, pose at its centre) drives along y = 50 towards the wall at
    # x = 150: the front sensor sits at its nose, the rear one looks back at the wall at x = 100,
    # the left one at the wall at y = 78, 20 cm away all the time.
    _, rows, _ = sweep
    for row in rows:
        x = float(row["x_cm"])
        for port, gap in (("port0", 150 - (x + 10)), ("port1", (x - 10) - 100)):
            expected = {curve(gap - 1e-3, 80), curve(gap, 80), curve(gap + 1e-3, 80)}
            assert int(row[port]) in expected, (row["time_s"], port, gap, row[port])
        assert int(row["port2"]) == 421  # 20 cm
    last = rows[-1]
    assert float(last["x_cm"]) == pytest.approx(140.0, abs=1e-3)
    assert (int(last["port0"]), int(last["port1"])) == (0, 279)  # touching; 30 cm behind
    assert all(row["x_cm"] == last["x_cm"] for row in rows[-10:])  # it stays there
    # The front reading climbs the curve from 25 cm to the 727 plateau, then ramps down to 0;
    # the rear one falls from 727 (5 cm) to 279 (30 cm).
    front = [int(row["port0"]) for row in rows]
    plateau = front.index(727)
    assert front[:plateau] == sorted(front[:plateau]) and front[0] < 400
    assert front[plateau:] == sorted(front[plateau:], reverse=True)
    rear = [int(row["port1"]) for row in rows]
    assert rear[0] == 727 and rear == sorted(rear, reverse=True)


def test_svg_draws_table_walls_path_footprints_and_rays(sweep):
    _, rows, out = sweep
    root = ET.parse(out / "run.svg").getroot()
    assert root.tag == SVG + "svg"
    assert float(root.get("width")) > 0 and float(root.get("height")) > 0

    def by_class(tag, cls):
        return [e for e in root.iter(SVG + tag) if e.get("class") == cls]

    assert len(by_class("rect", "table")) == 1
    assert len(by_class("line", "wall")) == 3
    (path,) = by_class("polyline", "path")
    assert len(path.get("points").split()) == len(rows) + 1  # the start and every tick
    assert len(by_class("polygon", "footprint-start")) == 1
    assert len(by_class("polygon", "footprint-end")) == 1
    assert len(by_class("polygon", "footprint")) >= 5
    assert len(by_class("line", "ray")) == 3
    labels = [t.text for t in root.iter(SVG + "text")]
    assert "start" in labels and "end" in labels
    assert "port 0: 0.0 cm reads 0" in labels
    assert "port 2: 20.0 cm reads 421" in labels
    assert root.find(SVG + "title").text == "Distance sweep: driving up to a wall"


def test_runs_are_deterministic(tmp_path):
    for name in ("a", "b"):
        result = sim("run", SCENES / "arena-slide.json", "--program",
                     SCENES / "arena-slide.program.json", "--csv", tmp_path / f"{name}.csv")
        assert result.returncode == 0, result.stderr
    assert (tmp_path / "a.csv").read_text() == (tmp_path / "b.csv").read_text()


def test_mecanum_strafes_without_turning(tmp_path):
    result = sim("run", SCENES / "mecanum-strafe.json", "--program",
                 SCENES / "mecanum-strafe.program.json", "--csv", tmp_path / "m.csv")
    assert result.returncode == 0, result.stderr
    with open(tmp_path / "m.csv", newline="") as handle:
        rows = list(csv.DictReader(handle))
    strafing = [r for r in rows if float(r["time_s"]) <= 3.0]
    assert all(float(r["x_cm"]) == 60.0 and float(r["theta_rad"]) == 0.0 for r in strafing)
    ys = [float(r["y_cm"]) for r in strafing]
    assert ys == sorted(ys) and ys[-1] == pytest.approx(98.5, abs=1e-3)  # stopped at the wall


@pytest.mark.parametrize("scene", sorted(p.name for p in SCENES.glob("*.json")
                                         if ".program." not in p.name))
def test_check_accepts_every_example(scene):
    result = sim("check", SCENES / scene)
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith(f"{SCENES / scene}: ok: ")
    assert result.stderr == ""


def test_check_warns_about_unreachable_ports_and_a_start_in_a_wall(tmp_path):
    scene = json.loads((SCENES / "distance-sweep.json").read_text())
    scene["robot"]["sensors"]["7"] = {"kind": "line"}
    scene["robot"]["start_pose"]["x_cm"] = 145
    path = tmp_path / "warn.json"
    path.write_text(json.dumps(scene))
    result = sim("check", path)
    assert result.returncode == 0
    assert (f"{path}: warning: robot.sensors.7: analog reads reach ports 0 to 5 only; this "
            "sensor is never read") in result.stderr
    assert (f"{path}: warning: robot.start_pose: the robot's footprint overlaps the wall edge "
            "(150, 0) to (150, 100); it can only move away from it") in result.stderr


def test_bad_scene_fails_with_the_loader_message_and_writes_nothing(tmp_path):
    scene = json.loads((SCENES / "distance-sweep.json").read_text())
    scene["robot"]["sensors"]["0"]["range_cm"] = "80"
    path = tmp_path / "bad.json"
    path.write_text(json.dumps(scene))
    for command in (["check", path], ["run", path, "--csv", tmp_path / "out.csv"]):
        result = sim(*command)
        assert result.returncode == 1
        assert result.stderr == (f"corvel-sim: {path}: robot.sensors.0.range_cm: expected a "
                                 "number, got a string\n")
    assert not (tmp_path / "out.csv").exists()


@pytest.mark.parametrize(
    "args, message",
    [
        (["--dt", "0.1"], "corvel-sim: --dt must be more than 0 and at most 0.05 s (the platform "
                          "never steps the world by more per read), got 0.1\n"),
        (["--dt", "0"], None),
        (["--duration", "-1"], "corvel-sim: --duration must be a positive number of seconds, "
                               "got -1\n"),
        (["--csv", "/nonexistent/dir/out.csv"],
         "corvel-sim: /nonexistent/dir/out.csv: cannot write: No such file or directory\n"),
        (["--program", "/nonexistent.json"],
         "corvel-sim: /nonexistent.json: cannot open: No such file or directory\n"),
    ],
)
def test_bad_run_options_fail_before_anything_runs(tmp_path, args, message):
    result = sim("run", SCENES / "distance-sweep.json", "--svg", tmp_path / "out.svg", *args)
    assert result.returncode == 1
    if message:
        assert result.stderr == message
    assert result.stdout == ""
    assert not (tmp_path / "out.svg").exists()


@pytest.mark.parametrize("args", [[], ["run"], ["walk", "x.json"], ["run", "x.json", "--dt"]])
def test_usage_errors_exit_with_2(args):
    result = sim(*args)
    assert result.returncode == 2
    assert result.stderr


def test_help_exits_with_0():
    result = sim("--help")
    assert result.returncode == 0
    assert "run" in result.stdout and "check" in result.stdout
