"""corvel-sim from the outside: exit codes, messages, the CSV and the SVG."""

import csv
import hashlib
import json
import os
import subprocess
import xml.etree.ElementTree as ET
from pathlib import Path

import pytest

from conftest import ROOT, distance_raw as curve

SIM = os.environ.get("CORVEL_SIM")
SCENES = ROOT / "examples" / "scenes"
SVG = "{http://www.w3.org/2000/svg}"

pytestmark = pytest.mark.skipif(not SIM, reason="CORVEL_SIM (the corvel-sim binary) is not set")


def sim(*args, cwd=None):
    return subprocess.run([SIM, *map(str, args)], capture_output=True, text=True, timeout=120,
                          cwd=cwd)


@pytest.fixture(scope="module")
def sweep(tmp_path_factory):
    out = tmp_path_factory.mktemp("sweep")
    result = sim("run", SCENES / "distance-sweep.json", "--program",
                 SCENES / "distance-sweep.program.json", "--csv", out / "run.csv",
                 "--svg", out / "run.svg")
    assert result.returncode == 0, result.stderr
    with open(out / "run.csv", newline="") as handle:
        # "port0 (front)" as "port0": the header's labels are checked on their own.
        rows = [{key.split(" ")[0]: value for key, value in row.items()}
                for row in csv.DictReader(handle)]
    return result, rows, out


def test_run_prints_a_summary(sweep):
    result, rows, _ = sweep
    lines = result.stdout.splitlines()
    assert lines[0].endswith("distance-sweep.json")
    assert "simulated   4.000 s in 80 ticks of 0.05 s" in lines
    assert "final pose  x 140.00 cm, y 50.00 cm, heading 0.000 rad (0.0 deg)" in lines
    # Pressed against the wall, every tick's move is stopped by it.
    assert "collisions  33 collisions with walls" in lines
    assert any(line.startswith("wall clock  ") and "x real time" in line for line in lines)


def test_csv_has_a_header_and_one_row_per_tick(sweep):
    _, rows, out = sweep
    header = (out / "run.csv").read_text().splitlines()[0]
    assert header == ("time_s,x_cm,y_cm,theta_rad,wheel0_rad_s,wheel1_rad_s,wheel2_rad_s,"
                      "wheel3_rad_s,port0 (front),port1 (rear),port2 (left),"
                      "wall_contacts_in_step")
    assert len(rows) == 80
    assert [float(r["time_s"]) for r in rows[:3]] == [0.05, 0.1, 0.15]


def test_csv_says_in_which_steps_a_wall_held_the_robot_back(sweep):
    # The robot drives free until its nose meets the wall at x = 150, then pushes against it:
    # the steps' contacts add up to the summary's 33, none of them before the robot got there.
    result, rows, _ = sweep
    contacts = [int(row["wall_contacts_in_step"]) for row in rows]
    assert sum(contacts) == 33 and "collisions  33 collisions with walls" in result.stdout
    first = next(i for i, count in enumerate(contacts) if count > 0)
    assert all(float(row["x_cm"]) < 140.0 - 1e-3 for row in rows[:first])
    assert float(rows[first]["x_cm"]) == pytest.approx(140.0, abs=1e-3)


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
    assert "port 0 (front): 0.0 cm reads 0" in labels
    assert "port 2 (left): 20.0 cm reads 421" in labels
    caption = next(label for label in labels if "simulated" in label)
    assert "cm travelled, 33 collisions with walls; end pose" in caption
    assert root.find(SVG + "title").text == "Distance sweep: driving up to a wall"


def test_svg_draws_painted_lines_and_thick_walls(tmp_path):
    result = sim("run", SCENES / "arena-slide.json", "--program",
                 SCENES / "arena-slide.program.json", "--svg", tmp_path / "arena.svg")
    assert result.returncode == 0, result.stderr
    root = ET.parse(tmp_path / "arena.svg").getroot()

    def by_class(tag, cls):
        return [e for e in root.iter(SVG + tag) if e.get("class") == cls]

    # Two lines 2.5 cm wide, drawn to scale; two walls 4 cm thick, drawn as rectangles.
    lines = by_class("line", "line")
    assert len(lines) == 2
    widths = {float(line.get("stroke-width")) for line in lines}
    assert len(widths) == 1 and widths.pop() > 0
    walls = by_class("polygon", "wall")
    assert len(walls) == 2 and not by_class("line", "wall")
    assert all(len(wall.get("points").split()) == 4 for wall in walls)
    assert len(by_class("rect", "table")) == 1
    assert len(by_class("circle", "line-sensor")) == 1
    assert len(by_class("line", "ray")) == 1
    labels = [t.text for t in root.iter(SVG + "text")]
    assert any(label.endswith("cm travelled, 1 collision with a wall; end pose (192.2, 107.1) "
                              "cm, 0 deg") for label in labels)
    assert "port 3 (belly) reads 1023" in labels


def test_markup_and_noncharacters_in_the_name_keep_the_svg_well_formed(tmp_path):
    scene = json.loads((SCENES / "distance-sweep.json").read_text())
    scene["name"] = "bell <&> \ufffe end"
    path = tmp_path / "odd.json"
    path.write_text(json.dumps(scene))
    result = sim("run", path, "--duration", "0.1", "--svg", tmp_path / "odd.svg")
    assert result.returncode == 0, result.stderr
    root = ET.parse(tmp_path / "odd.svg").getroot()  # raises on invalid XML
    assert root.find(SVG + "title").text == "bell <&> \ufffd end"


@pytest.mark.parametrize("command", ["check", "run"])
def test_control_characters_in_names_are_refused_before_anything_is_written(tmp_path, command):
    scene = json.loads((SCENES / "distance-sweep.json").read_text())
    scene["name"] = "bell\u0007"
    scene["robot"]["sensors"]["0"]["label"] = "front\u001b[2J"
    path = tmp_path / "odd.json"
    path.write_text(json.dumps(scene))
    extra = ["--duration", "0.1", "--svg", tmp_path / "odd.svg"] if command == "run" else []
    result = sim(command, path, *extra)
    assert result.returncode == 1
    assert result.stderr.splitlines() == [
        f"corvel-sim: {path}: name: a name may not hold control characters (found U+0007 at "
        "position 5)",
        f"corvel-sim: {path}: robot.sensors.0.label: a label may not hold control characters "
        "(found U+001B at position 6)",
    ]
    assert not (tmp_path / "odd.svg").exists()


@pytest.mark.parametrize("sensors", [{}, {"7": {"kind": "line"}}], ids=["none", "port7"])
def test_a_scene_without_sensors_on_ports_0_to_5_still_moves(tmp_path, sensors):
    # Reads step the world: the run must read a port even when no simulated sensor answers.
    scene = json.loads((SCENES / "arena-slide.json").read_text())
    scene["robot"]["sensors"] = sensors
    path = tmp_path / "blind.json"
    path.write_text(json.dumps(scene))
    result = sim("run", path, "--program", SCENES / "arena-slide.program.json",
                 "--csv", tmp_path / "blind.csv")
    assert result.returncode == 0, result.stderr
    with open(tmp_path / "blind.csv", newline="") as handle:
        rows = list(csv.DictReader(handle))
    assert "port0" not in rows[0]
    xs = [float(r["x_cm"]) for r in rows]
    assert xs[0] > 40 and xs[-1] > 150 and xs == sorted(xs)
    travelled = next(line for line in result.stdout.splitlines() if line.startswith("travelled"))
    assert float(travelled.split()[1]) > 100


@pytest.mark.parametrize(
    "dt, duration, times, summary",
    [
        ("1e-7", "5e-7", [1e-7, 2e-7, 3e-7, 4e-7, 5e-7],
         "simulated   5e-07 s in 5 ticks of 1e-07 s"),
        # Not a whole number of ticks: rounded up to the next one.
        ("0.03", "0.1", [0.03, 0.06, 0.09, 0.12], "simulated   0.120 s in 4 ticks of 0.03 s"),
        # However short, a duration takes a tick.
        ("0.05", "1e-12", [0.05], "simulated   0.050 s in 1 tick of 0.05 s"),
    ],
)
def test_times_are_whole_ticks_written_exactly(tmp_path, dt, duration, times, summary):
    result = sim("run", SCENES / "distance-sweep.json", "--dt", dt, "--duration", duration,
                 "--csv", tmp_path / "t.csv")
    assert result.returncode == 0, result.stderr
    with open(tmp_path / "t.csv", newline="") as handle:
        assert [float(r["time_s"]) for r in csv.DictReader(handle)] == times
    assert summary in result.stdout.splitlines()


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


@pytest.mark.parametrize(
    "change, warnings",
    [
        (lambda s: s["robot"]["sensors"].update({"7": {"kind": "line"}}),
         ["robot.sensors.7: analog reads reach ports 0 to 5 only; this sensor is never read"]),
        (lambda s: s["robot"]["start_pose"].update({"x_cm": 145}),
         ["robot.start_pose: the robot starts in collision with the wall edge (150, 0) to "
          "(150, 100); it can only move away from it"]),
        # Turned 45 degrees, the footprint's front edge is 5.8 cm from a short wall that lies
        # within its bounding box: no collision.
        (lambda s: (s["robot"]["start_pose"].update({"theta_rad": 0.7854}),
                    s["table"]["walls"].append({"from_cm": [126, 61.3], "to_cm": [126.6, 61.3]})),
         []),
        (lambda s: s["robot"]["start_pose"].update({"x_cm": 250}),
         ["robot.start_pose: (250, 50) is off the 200 x 100 cm table"]),
        (lambda s: s["robot"].update({"pivot_y_cm": -2.5}),
         ["robot.pivot_y_cm: the footprint's centre, the origin of the sensor mounts, lies 2.5 cm "
          "to the left of the pose's point; versions before 0.2 put the footprint on the other "
          "side (see CHANGELOG.md)"]),
        (lambda s: s["robot"]["sensors"]["1"].update({"range_cm": 0}),
         ["robot.sensors.1.range_cm: a range of 0 cm sees nothing; this sensor always reads "
          "275"]),
        (lambda s: s["robot"].update({"width_cm": 0, "length_cm": 0}),
         ["robot.width_cm: the footprint is 0 cm wide; give the robot its real size so that "
          "it meets walls as it should",
          "robot.length_cm: the footprint is 0 cm long; give the robot its real size so that "
          "it meets walls as it should"]),
        (lambda s: s["table"].update({"lines": [
            {"from_cm": [0, 10], "to_cm": [100, 10], "width_cm": 1.5},
            {"from_cm": [0, 20], "to_cm": [100, 20], "width_cm": 1}]}),
         ["table.lines.1.width_cm: a line 1 cm wide is read as 1.5 cm wide, the narrowest "
          "paint the line sensors see"]),
        (lambda s: s["robot"]["start_pose"].update({"theta_rad": 90}),
         ["robot.start_pose.theta_rad: a heading of 90 rad is more than a whole turn (2 pi); "
          "if it is in degrees, write 1.5708"]),
        (lambda s: s["robot"]["start_pose"].update({"theta_rad": -6.3}),
         ["robot.start_pose.theta_rad: a heading of -6.3 rad is more than a whole turn (2 pi); "
          "if it is in degrees, write -0.1100"]),
        (lambda s: s["table"].update({"zones": [
            {"name": "in", "from_cm": [0, 0], "to_cm": [200, 100]},
            {"name": "edge", "from_cm": [190, 90], "to_cm": [210, 110]},
            {"name": "beyond", "from_cm": [200, 0], "to_cm": [220, 10]}]}),
         ['table.zones.1: the zone "edge" reaches off the 200 x 100 cm table',
          'table.zones.2: the zone "beyond" lies off the 200 x 100 cm table']),
        # The robot is 20 cm long and 16 wide: it fits 16 x 20 turned, but not 19 x 19.
        (lambda s: s.update({
            "table": {**s["table"], "zones": [
                {"name": "turned", "from_cm": [10, 10], "to_cm": [26, 30]},
                {"name": "small", "from_cm": [70, 10], "to_cm": [89, 29]}]},
            "goal": {"end_inside": "small"}}),
         ['table.zones.1: the zone "small" (19 x 19 cm) is smaller than the robot\'s footprint '
          '(20 x 16 cm), which the goal needs wholly inside it; it can never be met '
          '(goal.inside "centre" judges the footprint\'s centre)']),
        # A 30 x 2 cm robot fits a 25 x 25 zone only slanted, and a 25 x 10 one not at all.
        (lambda s: s.update({
            "robot": {**s["robot"], "length_cm": 30, "width_cm": 2},
            "table": {**s["table"], "zones": [
                {"name": "square", "from_cm": [10, 10], "to_cm": [35, 35]},
                {"name": "strip", "from_cm": [40, 10], "to_cm": [65, 20]}]},
            "goal": {"reach": "square"}}),
         []),
        (lambda s: s.update({
            "robot": {**s["robot"], "length_cm": 30, "width_cm": 2},
            "table": {**s["table"], "zones": [
                {"name": "strip", "from_cm": [40, 10], "to_cm": [65, 20]}]},
            "goal": {"reach": "strip"}}),
         ['table.zones.0: the zone "strip" (25 x 10 cm) is smaller than the robot\'s footprint '
          '(30 x 2 cm), which the goal needs wholly inside it; it can never be met '
          '(goal.inside "centre" judges the footprint\'s centre)']),
        (lambda s: s.update({
            "table": {**s["table"], "zones": [
                {"name": "small", "from_cm": [70, 10], "to_cm": [89, 29]}]},
            "goal": {"end_inside": "small", "inside": "centre"}}),
         []),
        (lambda s: s["table"].update({"arcs": [
            {"centre_cm": [50, 50], "radius_cm": 20, "from_rad": 0, "to_rad": 180,
             "width_cm": 2}]}),
         ["table.arcs.0.to_rad: 180 rad is more than a whole turn (2 pi); if it is in "
          "degrees, write 3.1416"]),
        (lambda s: s["robot"]["sensors"]["1"].update({"mount_angle_rad": 90}),
         ["robot.sensors.1.mount_angle_rad: 90 rad is more than a whole turn (2 pi); if it is "
          "in degrees, write 1.5708"]),
        (lambda s: s["robot"]["sensors"]["1"].update({"model": "ir_4_30cm", "range_cm": 80}),
         ["robot.sensors.1.range_cm: 80 cm is beyond the ir_4_30cm model's rated range (30 cm): "
          "from there to the range it reads 81, as at 30 cm, so a wall there cannot be told "
          "from one at 30 cm"]),
        # A range at the end of the rated range sees all of it and nothing more.
        (lambda s: s["robot"]["sensors"]["1"].update({"model": "ir_4_30cm", "range_cm": 30}),
         []),
        (lambda s: s["robot"]["sensors"]["1"].update(
            {"curve": [[5, 600], [40, 100]], "range_cm": 50}),
         ["robot.sensors.1.range_cm: 50 cm is beyond the curve's last point (40 cm): from "
          "there to the range it reads 100, as at 40 cm, so a wall there cannot be told from "
          "one at 40 cm"]),
        # More than three of a kind: one line that counts them and names the first three.
        (lambda s: s["table"].update({"lines": [
            {"from_cm": [0, i % 100], "to_cm": [100, i % 100], "width_cm": 1}
            for i in range(1000)]}),
         ["table.lines.0.width_cm, table.lines.1.width_cm, table.lines.2.width_cm and 997 more: "
          "1000 lines narrower than 1.5 cm are read as 1.5 cm wide, the narrowest paint the line "
          "sensors see"]),
        (lambda s: s["table"].update({"lines": [
            {"from_cm": [0, 10 * i], "to_cm": [100, 10 * i], "width_cm": width}
            for i, width in enumerate([2, 1, 1, 2, 0.5, 1.2])]}),
         ["table.lines.1.width_cm, table.lines.2.width_cm, table.lines.4.width_cm and 1 more: "
          "4 lines narrower than 1.5 cm are read as 1.5 cm wide, the narrowest paint the line "
          "sensors see"]),
        (lambda s: s["table"].update({"lines": [
            {"from_cm": [0, 10 * i], "to_cm": [100, 10 * i], "width_cm": width}
            for i, width in enumerate([2, 1, 1, 2, 0.5])]}),
         [f"table.lines.{i}.width_cm: a line {w} cm wide is read as 1.5 cm wide, the narrowest "
          "paint the line sensors see" for i, w in ((1, 1), (2, 1), (4, 0.5))]),
        # The group stands where the first of its kind was; the rest keep their order.
        (lambda s: s["table"].update({"arcs": [
            {"centre_cm": [50, 50], "radius_cm": 20, "from_rad": 0,
             "to_rad": 180 if i == 1 else 3, "width_cm": 1} for i in range(4)]}),
         ["table.arcs.0.width_cm, table.arcs.1.width_cm, table.arcs.2.width_cm and 1 more: 4 "
          "arcs narrower than 1.5 cm are read as 1.5 cm wide, the narrowest paint the line "
          "sensors see",
          "table.arcs.1.to_rad: 180 rad is more than a whole turn (2 pi); if it is in degrees, "
          "write 3.1416"]),
        (lambda s: s["table"]["walls"].extend(
            {"from_cm": [x, 45], "to_cm": [x, 55]} for x in (108, 112, 116, 120)),
         ["robot.start_pose: the robot starts in collision with 4 wall edges ((108, 45) to "
          "(108, 55), (112, 45) to (112, 55), (116, 45) to (116, 55) and 1 more); it can only "
          "move away from them"]),
        # A spot as wide as no reflectance sensor's: likely millimetres.
        (lambda s: s["robot"]["sensors"].update(
            {"3": {"kind": "line", "spot_cm": 5}, "4": {"kind": "line", "spot_cm": 3}}),
         ["robot.sensors.3.spot_cm: a spot 5 cm wide is wider than a reflectance sensor sees "
          "(2 cm at most); if it is in millimetres, write 0.5"]),
        (lambda s: s["robot"]["sensors"].update(
            {str(port): {"kind": "line", "spot_cm": 8} for port in range(3, 7)}),
         ["robot.sensors.6: analog reads reach ports 0 to 5 only; this sensor is never read",
          "robot.sensors.3.spot_cm, robot.sensors.4.spot_cm, robot.sensors.5.spot_cm and 1 more: "
          "4 spots are wider than 3 cm, more than a reflectance sensor sees (2 cm at most); if "
          "they are in millimetres, divide them by 10"]),
        (lambda s: s["robot"]["sensors"].update(
            {str(port): {"kind": "line"} for port in (9, 6, 12, 7)}),
         ["robot.sensors.6, robot.sensors.7, robot.sensors.9 and 1 more: analog reads reach "
          "ports 0 to 5 only; these 4 sensors are never read"]),
    ],
    ids=["port7", "start-in-wall", "start-near-a-short-wall", "start-off-table", "pivot-y", "zero-range", "zero-size", "thin-line",
         "heading-in-degrees", "heading-below-minus-2pi", "zones-off-table",
         "zone-smaller-than-footprint", "zone-fits-slanted", "zone-too-narrow-even-slanted",
         "zone-judged-by-centre", "arc-in-degrees", "mount-angle-in-degrees",
         "range-beyond-a-model", "range-at-the-rated-end", "range-beyond-a-curve",
         "a-thousand-thin-lines", "four-thin-lines", "three-thin-lines-each-said",
         "grouped-where-the-first-was", "start-in-four-walls", "wide-spot", "four-wide-spots",
         "four-unread-ports"],
)
def test_check_warns_about_likely_mistakes(tmp_path, change, warnings):
    scene = json.loads((SCENES / "distance-sweep.json").read_text())
    change(scene)
    path = tmp_path / "warn.json"
    path.write_text(json.dumps(scene))
    result = sim("check", path)
    assert result.returncode == 0
    assert result.stderr.splitlines() == [f"{path}: warning: {w}" for w in warnings]


@pytest.mark.parametrize("extra, said", [
    ({}, ""),
    ({"imperfections": {}}, "; imperfect: nothing (every value is 0)"),
    ({"zones": [{"name": "dock", "from_cm": [0, 0], "to_cm": [50, 50]}],
      "imperfections": {"distance_sensors": {"noise_cm": 0.5}, "sleep": {"late_min_s": 0.001}},
      "goal": {"reach": "dock", "within_s": 10, "max_wall_contacts": 2}},
     ", 1 zone; imperfect: distance sensors, sleeps; goal: reach dock within 10 s with at most "
     "2 wall contacts, the whole footprint inside"),
])
def test_check_counts_in_words_and_names_zones_imperfections_and_goal(tmp_path, extra, said):
    scene = json.loads((SCENES / "distance-sweep.json").read_text())
    scene["table"]["walls"] = scene["table"]["walls"][:1]
    scene["table"]["lines"] = [{"from_cm": [0, 10], "to_cm": [100, 10], "width_cm": 2}]
    scene["robot"]["sensors"] = {"0": scene["robot"]["sensors"]["0"]}
    if "zones" in extra:
        scene["table"]["zones"] = extra["zones"]
    scene.update({key: value for key, value in extra.items() if key != "zones"})
    path = tmp_path / "one.json"
    path.write_text(json.dumps(scene))
    result = sim("check", path)
    assert result.stderr == ""
    assert result.stdout == (f"{path}: ok: differential drive, 200 x 100 cm table with 1 line "
                             f"and 1 wall, 1 simulated sensor{said}\n"
                             "dynamics: wheels up to 20 rad/s (0.6 m/s at the rim; the default), "
                             "torque unlimited, grip unlimited\n")


@pytest.mark.parametrize("paint, said", [
    ({"areas": [{"from_cm": [0, 0], "to_cm": [5, 5]}]}, "1 line, 1 painted area and 1 wall"),
    ({"areas": [{"from_cm": [0, 0], "to_cm": [5, 5]}] * 2,
      "arcs": [{"centre_cm": [50, 50], "radius_cm": 20, "from_rad": 0, "to_rad": 1,
                "width_cm": 2}]}, "1 line, 2 painted areas, 1 arc and 1 wall"),
])
def test_check_counts_painted_areas_and_arcs(tmp_path, paint, said):
    scene = json.loads((SCENES / "distance-sweep.json").read_text())
    scene["table"]["walls"] = scene["table"]["walls"][:1]
    scene["table"]["lines"] = [{"from_cm": [0, 10], "to_cm": [100, 10], "width_cm": 2}]
    scene["table"].update(paint)
    path = tmp_path / "painted.json"
    path.write_text(json.dumps(scene))
    result = sim("check", path)
    assert result.returncode == 0, result.stderr
    assert f"200 x 100 cm table with {said}, " in result.stdout


def test_check_on_a_program_says_it_is_a_program():
    program = SCENES / "distance-sweep.program.json"
    result = sim("check", program)
    assert result.returncode == 1
    assert result.stderr == (f"corvel-sim: {program}: top level: this is a drive program (it "
                             "has \"phases\"), not a scene; run it with corvel-sim run SCENE "
                             f"--program {program}\n")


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


def test_every_mistake_of_the_scene_and_the_program_is_reported_in_one_run(tmp_path):
    scene = ROOT / "tests" / "fixtures" / "three-mistakes.json"
    scene_lines = [
        f"corvel-sim: {scene}: table.height_cm: must not be negative (got -100)",
        f"corvel-sim: {scene}: robot.start_pose.y_cm: missing required key",
        f"corvel-sim: {scene}: robot.sensors.0.range_cm: expected a number, got a string",
    ]
    result = sim("check", scene)
    assert result.returncode == 1
    assert result.stderr.splitlines() == scene_lines
    assert result.stdout == ""

    program = tmp_path / "bad.program.json"
    program.write_text(json.dumps({"phases": [{"duration_s": -1, "motor_speeds_rad_s": [0, 0]}]}))
    result = sim("run", scene, "--program", program, "--csv", tmp_path / "out.csv")
    assert result.returncode == 1
    assert result.stderr.splitlines() == scene_lines + [
        f"corvel-sim: {program}: phases.0.duration_s: a phase must last longer than 0 s (got -1)",
        f"corvel-sim: {program}: phases.0.motor_speeds_rad_s: expected 4 entries, got 2",
    ]
    assert result.stdout == ""
    assert not (tmp_path / "out.csv").exists()


ARENA_TEXT = (SCENES / "distance-sweep.json").read_text()


@pytest.mark.parametrize(
    "content, message",
    [
        (ARENA_TEXT.replace('"Distance sweep: driving up to a wall"', "\u201cSweep\u201d").encode(),
         "3:11: malformed JSON: \u201c is a curly quote; JSON strings and keys need straight "
         "double quotes (\")"),
        (ARENA_TEXT.encode("utf-16"),
         "1:1: this file is UTF-16 text (it starts with a UTF-16 byte-order mark): save it as "
         "UTF-8"),
        (ARENA_TEXT.encode("utf-16-le"),
         "1:1: this file looks like UTF-16 text (a NUL byte beside each letter): save it as UTF-8"),
        (b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xd8",
         "3:1: this is not a text file: it holds binary data (a NUL byte)"),
        (ARENA_TEXT.replace("Distance", "Distanz \u00e9").encode("latin-1"),
         "3:20: byte 0xE9 is not UTF-8: save the file as UTF-8 (it may be in Latin-1 or another "
         "older encoding)"),
        (b'{"robot":\n  ' + b"[" * 70 + b"]" * 70 + b"}",
         "2:66: too deeply nested: more than 64 levels of objects and arrays"),
    ],
    ids=["curly-quotes", "utf-16", "utf-16-without-mark", "binary", "latin-1", "deep"],
)
def test_a_file_that_is_not_json_text_is_explained_at_its_line_and_column(tmp_path, content,
                                                                          message):
    path = tmp_path / "scene.json"
    path.write_bytes(content)
    for command in (["check", path], ["run", path, "--duration", "0.1"]):
        result = sim(*command)
        assert result.returncode == 1
        assert result.stderr == f"corvel-sim: {path}:{message}\n"
        assert result.stdout == ""


def test_control_characters_in_keys_and_values_are_escaped_in_messages(tmp_path):
    scene = json.loads(ARENA_TEXT)
    scene["robot"]["\u001b[2J\u202e"] = 1
    scene["robot"]["drive_mode"] = "\u0007tank\u009b"
    path = tmp_path / "odd.json"
    path.write_text(json.dumps(scene))
    result = sim("check", path)
    assert result.returncode == 1
    assert result.stderr.splitlines() == [
        f"corvel-sim: {path}: robot.drive_mode: must be \"differential\" or \"mecanum\" (got "
        "\"\\u0007tank\\u009b\")",
        f"corvel-sim: {path}: robot.\\u001b[2J\\u202e: unknown key (known keys here: "
        "coulomb_friction_rad_per_s2, drive_mode, friction_coefficient, inverted, length_cm, "
        "max_wheel_acceleration_rad_per_s2, max_wheel_speed_rad_per_s, motor_slots, pivot_x_cm, "
        "pivot_y_cm, sensors, start_pose, time_constant_s, track_width_m, viscous_friction_per_s, "
        "wheel_radius_m, wheelbase_m, width_cm)",
    ]


def test_check_and_run_agree_on_numbers_at_and_beyond_their_bounds(tmp_path):
    # Every size at 10 km, every wheel at 10 m, the fastest timeline: accepted by both, and the
    # run stays finite.
    scene = json.loads(ARENA_TEXT)
    scene["robot"].update(width_cm=1e6, length_cm=999999.94, wheel_radius_m=10, track_width_m=10,
                          time_constant_s=0, start_pose={"x_cm": -1e6, "y_cm": 1e6,
                                                         "theta_rad": -1000})
    scene["table"].update(width_cm=1e6, height_cm=1e6)
    path = tmp_path / "huge.json"
    path.write_text(json.dumps(scene))
    program = tmp_path / "fast.program.json"
    program.write_text(json.dumps(
        {"phases": [{"duration_s": 1, "motor_speeds_rad_s": [1e4, -1e4, 1e4, 1e4]}]}))
    assert sim("check", path).returncode == 0
    result = sim("run", path, "--program", program, "--svg", tmp_path / "huge.svg")
    assert result.returncode == 0, result.stderr
    for text in (result.stdout, (tmp_path / "huge.svg").read_text()):
        assert "nan" not in text and "inf" not in text

    # Finite in float, but far beyond a table: refused alike.
    scene["robot"]["width_cm"] = 3.4028234e38
    path.write_text(json.dumps(scene))
    for command in (["check", path], ["run", path]):
        result = sim(*command)
        assert result.returncode == 1
        assert result.stderr == (f"corvel-sim: {path}: robot.width_cm: must be at most 1000000 "
                                 "(got 3.4028234e+38)\n")


@pytest.mark.parametrize(
    "args, message",
    [
        (["--dt", "0.1"], "corvel-sim: --dt must be more than 0 and at most 0.05 s (the platform "
                          "never steps the world by more per read), got 0.1\n"),
        (["--dt", "0"], None),
        (["--duration", "-1"], "corvel-sim: --duration must be a positive number of seconds, "
                               "got -1\n"),
        (["--duration", "0"], "corvel-sim: --duration must be a positive number of seconds, "
                              "got 0\n"),
        (["--dt", "1e-300", "--duration", "1"],
         "corvel-sim: 1 s in ticks of 1e-300 s would take 1e+300 ticks; at most 10000000 are "
         "allowed\n"),
        (["--csv", "/nonexistent/dir/out.csv"],
         "corvel-sim: /nonexistent/dir/out.csv: cannot write: No such file or directory\n"),
        (["--csv", ""], "corvel-sim: --csv: the file name is empty\n"),
        (["--csv", "{tmp}/./out.svg"],
         "corvel-sim: --csv {tmp}/./out.svg and --svg {tmp}/out.svg are the same file; give each "
         "output its own\n"),
        (["--html", "{tmp}/out.svg"],
         "corvel-sim: --svg {tmp}/out.svg and --html {tmp}/out.svg are the same file; give each "
         "output its own\n"),
        (["--html", ""], "corvel-sim: --html: the file name is empty\n"),
        (["--program", "/nonexistent.json"],
         "corvel-sim: /nonexistent.json: cannot open: No such file or directory\n"),
        (["--program", "{tmp}"], "corvel-sim: {tmp}: cannot open: Is a directory\n"),
    ],
)
def test_bad_run_options_leave_no_output(tmp_path, args, message):
    args = [arg.replace("{tmp}", str(tmp_path)) for arg in args]
    result = sim("run", SCENES / "distance-sweep.json", "--svg", tmp_path / "out.svg", *args)
    assert result.returncode == 1
    if message:
        assert result.stderr == message.replace("{tmp}", str(tmp_path))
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


# -- Python programs ---------------------------------------------------------------------------

PROGRAMS = ROOT / "examples" / "programs"


def test_a_python_program_runs_closed_loop_and_writes_every_report(tmp_path):
    out = {kind: tmp_path / f"run.{kind}" for kind in ("csv", "svg", "html")}
    result = sim("run", SCENES / "wall-approach.json", PROGRAMS / "wall_approach.py",
                 "--csv", out["csv"], "--svg", out["svg"], "--html", out["html"])
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[:3] == [f"scene       {SCENES / 'wall-approach.json'}",
                         f"program     {PROGRAMS / 'wall_approach.py'}",
                         "ended       the program returned at 5.100 s"]
    # 230 rounds of 0.02 s, then 0.5 s to come to rest, in steps of at most 0.05 s.
    assert lines[3] == "simulated   5.100 s in 240 steps"
    assert "collisions  0 collisions with walls" in lines
    rows = out["csv"].read_text().splitlines()
    assert rows[0].endswith(",port0 (front),wall_contacts_in_step") and len(rows) == 241
    assert out["svg"].read_text().lstrip().startswith("<")
    assert "<html" in out["html"].read_text()


def write_program(tmp_path, body: str) -> Path:
    path = tmp_path / "program.py"
    path.write_text("import time\n\n" + body)
    return path


@pytest.mark.parametrize("body, args, code, stdout, stderr", [
    pytest.param("def main(drive):\n    print('hello from the robot')\n    time.sleep(1)\n",
                 [], 0, ["hello from the robot", "ended       the program returned at 1.000 s"],
                 [], id="returns-and-its-output-passes-through"),
    pytest.param("def main(drive):\n    while True:\n        time.sleep(0.1)\n",
                 ["--duration", "2"], 0, ["simulated   2.000 s in 40 steps"], [],
                 id="runs-until-the-duration"),
    pytest.param("def go(drive):\n    time.sleep(0.5)\n", ["--entry", "go"], 0,
                 ["ended       the program returned at 0.500 s"], [], id="another-entry"),
    pytest.param("def main(drive):\n    time.sleep(0.3)\n    {}['gone']\n", [], 1,
                 ["ended       the program failed at 0.300 s"],
                 ["Traceback (most recent call last):", "KeyError: 'gone'"], id="raises"),
    pytest.param("def main(drive):\n    while True:\n        time.monotonic()\n", [], 1,
                 ["ended       the program stalled at 0.000 s"],
                 ["corvel-sim: the program read its sensors or the clock, or commanded the "
                  "motors, 100000 times without the simulated time moving", "(it was at ",
                  "program.py, line 5)"],
                 id="never-sleeps"),
    pytest.param("def main(drive):\n    time.sleep(0.1)\n    main(\n", [], 1, [],
                 ["program.py\", line 5", "SyntaxError"], id="syntax-error"),
    pytest.param("import irranger\nimport tovana.hal\n\ndef main(drive):\n"
                 "    time.sleep(0.5)\n", [], 0,
                 ["ended       the program returned at 0.500 s"],
                 ["corvel-sim: warning: ", "program.py imports irranger before tovana.hal: that "
                  "works in the simulator, which has imported tovana.hal already, but fails on "
                  "the robot; import tovana.hal first"], id="imports-irranger-first"),
    pytest.param("raise ImportError('no such helper')\n", [], 1, [],
                 ["ImportError: no such helper"], id="fails-on-import"),
])
def test_a_python_programs_exit_paths(tmp_path, body, args, code, stdout, stderr):
    program = write_program(tmp_path, body)
    result = sim("run", SCENES / "arena-slide.json", program, *args)
    assert result.returncode == code, result.stderr
    for line in stdout:
        assert line in result.stdout.splitlines()
    for text in stderr:
        assert text in result.stderr
    if "Traceback" in result.stderr:
        assert "corvel_sim" not in result.stderr  # the program's own frames only


@pytest.mark.parametrize("speed, capped", [
    # 18 m/s where 18 cm/s was meant: 514 rad/s on the arena robot's 3.5 cm wheels.
    ("18", ["capped      50 of 50 drive commands asked more than the 20 rad/s wheel-speed "
            "limit (up to 25.7 times); they were scaled down"]),
    ("0.18", []),
], ids=["beyond-the-limit", "within-it"])
def test_the_summary_says_how_many_drive_commands_were_capped(tmp_path, speed, capped):
    program = write_program(tmp_path, (
        "from tovana.hal import ChassisVelocity\n\n"
        "def main(drive):\n"
        "    for _ in range(50):\n"
        f"        drive.apply_command(ChassisVelocity(vx={speed}), 0.02)\n"
        "        time.sleep(0.02)\n"))
    result = sim("run", SCENES / "arena-slide.json", program)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert [line for line in lines if line.startswith("capped")] == capped
    # The line, when there is one, comes right after the collisions; nothing else changes.
    collisions = next(i for i, line in enumerate(lines) if line.startswith("collisions  "))
    assert lines[collisions + 1:collisions + 1 + len(capped)] == capped
    assert lines[collisions + 1 + len(capped)].startswith("wall clock  ")


@pytest.mark.parametrize("args, message", [
    (["{program}", "--dt", "0.02"], "corvel-sim: --dt sets the tick of a timeline; a Python "
                                    "program sets its own pace with time.sleep()\n"),
    (["{program}", "--program", "p.json"], "corvel-sim: give either a Python program "
                                           "({program}) or a timeline (--program p.json), not "
                                           "both\n"),
    (["--entry", "go"], "corvel-sim: --entry names the entry function of a Python program: "
                        "give the program file after the scene\n"),
    (["{program}", "--duration", "0"], "corvel-sim: --duration must be a positive number of "
                                       "seconds, got 0\n"),
    (["{program}", "--duration", "-1"], "corvel-sim: --duration must be a positive number of "
                                        "seconds, got -1\n"),
    (["{program}", "--entry", "go"], "corvel-sim: {program}: no entry function go(drive); it "
                                     "defines main\n"),
    (["{tmp}/missing.py"], "corvel-sim: {tmp}/missing.py: does not exist\n"),
    (["{tmp}/async.py"], "corvel-sim: {tmp}/async.py: main is a coroutine function (async def); "
                         "a robot program's entry is a plain function: def main(drive)\n"),
    (["{tmp}/no_drive.py"], "corvel-sim: {tmp}/no_drive.py: main must take the drivetrain as "
                            "its one argument: def main(drive)\n"),
    (["{tmp}"], "corvel-sim: {tmp}: is a folder, not a program file\n"),
    (["--program", "{program}"], "corvel-sim: {program} is a Python program; give it after the "
                                 "scene: corvel-sim run {scene} {program}\n"),
    ([str(SCENES / "arena-slide.program.json")],
     f"corvel-sim: {SCENES / 'arena-slide.program.json'} looks like a timeline of motor "
     f"commands; give it with --program: corvel-sim run {{scene}} --program "
     f"{SCENES / 'arena-slide.program.json'}\n"),
    (["{scene}"], "corvel-sim: {scene} is a scene, not a program: a run takes one scene, then "
                  "a Python program (PROGRAM.py) or a timeline (--program TIMELINE.json)\n"),
    (["{tmp}/junk.json"], "corvel-sim: {tmp}/junk.json is not a Python program, and it does not "
                          "load as a timeline of motor commands either: {tmp}/junk.json:1:1: "
                          "malformed JSON: "),
])
def test_bad_python_program_runs_say_what_is_wrong_and_write_nothing(tmp_path, args, message):
    program = write_program(tmp_path, "def main(drive):\n    time.sleep(1)\n")
    (tmp_path / "async.py").write_text("async def main(drive):\n    pass\n")
    (tmp_path / "no_drive.py").write_text("def main():\n    pass\n")
    (tmp_path / "junk.json").write_text("hello")
    scene = SCENES / "arena-slide.json"
    fill = {"{program}": str(program), "{tmp}": str(tmp_path), "{scene}": str(scene)}

    def filled(text: str) -> str:
        for key, value in fill.items():
            text = text.replace(key, value)
        return text

    result = sim("run", scene, *map(filled, args), "--svg", tmp_path / "out.svg")
    assert result.returncode == 1
    if message.endswith("\n"):
        assert result.stderr == filled(message)
    else:  # the loader's own words follow
        assert result.stderr.startswith(filled(message))
    assert result.stdout == ""
    assert not (tmp_path / "out.svg").exists()


@pytest.mark.parametrize("args, message", [
    (["check", "{program}"], "corvel-sim: {program}: this is a Python program, not a scene; the "
                             "scene comes first: corvel-sim run SCENE {program}\n"),
    (["run", "{program}", "{scene}"], "corvel-sim: the scene comes first, then the program: "
                                      "corvel-sim run {scene} {program}\n"),
])
def test_a_program_where_the_scene_belongs_is_named_as_one(tmp_path, args, message):
    program = write_program(tmp_path, "def main(drive):\n    pass\n")
    fill = {"{program}": str(program), "{scene}": str(SCENES / "arena-slide.json")}
    args = [fill.get(a, a) for a in args]
    for key, value in fill.items():
        message = message.replace(key, value)
    result = sim(*args)
    assert (result.returncode, result.stderr) == (1, message)


def test_version():
    result = sim("--version")
    assert result.returncode == 0 and result.stdout.startswith("corvel-sim ")


def test_help_explains_the_program_contract():
    result = sim("run", "--help")
    assert result.returncode == 0
    assert "PROGRAM.py defines main(drive)" in result.stdout
    assert "Simulated time passes only in its time.sleep() calls" in result.stdout


PROGRAMS = ROOT / "examples" / "programs"


# Every example scene without paint or sensor models, run by its program for seed 3, with the
# SHA-256 of the CSV that corvel-sim wrote before tables had colours, areas and arcs and distance
# sensors had models: these runs stay the same to the last digit of every float. The digests are
# of the columns the CSV had then: every line without the wall contacts column added since. One
# changed when walls came to hold whatever pushes: mecanum-strafe-realistic from 5.45 s, where
# its robot is driven into the corner of the wall and the table's left edge. It used to swing its
# heading about by quarter turns and jump a centimetre a step; it now stays wedged in the corner.
@pytest.mark.parametrize("scene, program, digest", [
    ("line-track", PROGRAMS / "line_follower.py",
     "491719b24b3b37e5e235ac56fb9b700ca1623b28b583908e21f45d0ea7be02c2"),
    ("line-track-realistic", PROGRAMS / "line_follower.py",
     "a468a7aa01fdec0cefb087d3d90b873f087a77326a30640315dce9929820a56c"),
    ("line-track-grip", PROGRAMS / "line_follower.py",
     "97ef07353783aafe1e5c97a8940827a31ab0fa5c46d8ae552c657e42f3e05928"),
    ("wall-approach", PROGRAMS / "wall_approach.py",
     "3fc72e9308949dc91419c4bf0d7ddadac53f442623c33a710880f5cf7659c63c"),
    ("wall-approach-realistic", PROGRAMS / "wall_approach.py",
     "31bc8f91fd9bac98f4d785428b2ca9e8e68d02eb79fb8de7ce3ff6336eebc2ef"),
    ("arena-slide", "arena-slide", "c24cd53e34456979210f1d636617fdd16adc7ad524dece9fd2bad00651c2fc77"),
    ("arena-slide-realistic", "arena-slide",
     "bafe50dc20365d809ab64be296f618054105ba77069aeb6be47d5e4f33d64e45"),
    ("distance-sweep", "distance-sweep",
     "d4cccc7e924c6e3578410c138b589cc7cad40b04767358fd61fe2518a158d80c"),
    ("distance-sweep-realistic", "distance-sweep",
     "1e5fcfb2ff0f595b82a2e4a1ce00a5d1f89ad110fdc80ea05cb9f3656a3cce8b"),
    ("mecanum-strafe", "mecanum-strafe",
     "636cf2af840e8cc07a210c02d117c72b19f25c76b27f2757c66c2e892e996a52"),
    ("mecanum-strafe-realistic", "mecanum-strafe",
     "9a8d0ffd4ea5903be60a18de0c75a42562a1dfbaaad04a0552160b7123ab10d3"),
])
def test_scenes_without_paint_or_sensor_models_run_as_they_always_did(tmp_path, scene, program,
                                                                      digest):
    driver = ([program, "--duration", "10"] if isinstance(program, Path)
              else ["--program", SCENES / f"{program}.program.json"])
    result = sim("run", SCENES / f"{scene}.json", *driver, "--csv", tmp_path / "run.csv",
                 "--seed", "3")
    assert result.returncode in (0, 3), result.stderr
    lines = (tmp_path / "run.csv").read_bytes().splitlines(keepends=True)
    assert lines[0].endswith(b",wall_contacts_in_step\n")
    earlier_columns = b"".join(line[:line.rindex(b",")] + b"\n" for line in lines)
    assert hashlib.sha256(earlier_columns).hexdigest() == digest
