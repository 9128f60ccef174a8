"""corvel-sim show: a scene drawn as it starts, as an SVG picture and as a page that reads the
pointer's table coordinates (in headless Chromium)."""

from __future__ import annotations

import itertools
import json
import os
import re
import subprocess
import xml.etree.ElementTree as ET

import pytest

from conftest import ROOT, run_python_ok
from pages import chromium, label_boxes, overlapping

SIM = os.environ.get("CORVEL_SIM")
SCENES = ROOT / "examples" / "scenes"
SWEEP = SCENES / "distance-sweep.json"

pytestmark = pytest.mark.skipif(not SIM, reason="CORVEL_SIM (the corvel-sim binary) is not set")
SVG = "{http://www.w3.org/2000/svg}"


def sim(*args, cwd=None):
    return subprocess.run([SIM, *map(str, args)], capture_output=True, text=True, timeout=120,
                          cwd=cwd)


@pytest.fixture(scope="module")
def shown(tmp_path_factory):
    out = tmp_path_factory.mktemp("show")
    result = sim("show", SWEEP, "--svg", out / "sweep.svg", "--html", out / "sweep.html")
    assert (result.returncode, result.stdout, result.stderr) == (0, "", "")
    return out / "sweep.svg", out / "sweep.html"


def test_the_picture_shows_what_each_sensor_reads_where_the_robot_starts(shown):
    picture, _ = shown
    labels = [text.text for text in ET.parse(picture).iter(f"{SVG}text")
              if text.get("class") == "label"]
    # What a program would read first, before anything moves.
    readings = json.loads(run_python_ok(f"""
        import json
        from corvel_sim import Simulation
        with Simulation.load({str(SWEEP)!r}) as sim:
            print(json.dumps([sim.reading(port) for port in (0, 1, 2)]))
    """))
    # The sweep's robot stands between walls 25 cm ahead, 5 cm behind and 20 cm to its left.
    assert [label for label in labels if label.startswith("port")] == [
        f"port 0 (front): 25.0 cm reads {readings[0]}",
        f"port 1 (rear): 5.0 cm reads {readings[1]}",
        f"port 2 (left): 20.0 cm reads {readings[2]}",
    ]
    grid = [text.text for text in ET.parse(picture).iter(f"{SVG}text")
            if text.get("class") == "grid-label"]
    # 200 x 100 cm, a line every 10 cm: 21 across, 11 up, each with its coordinate.
    assert grid == [str(x) for x in range(0, 201, 10)] + [str(y) for y in range(0, 101, 10)]


def test_the_page_shows_the_table_coordinates_under_the_pointer(shown):
    _, page = shown
    with chromium() as browser:
        browser.load(page.as_uri())
        found = []
        for x, y in [(50, 25), (115, 50), (1, 99), (210, -5)]:
            point = browser.evaluate(f"""(() => {{
                const svg = document.querySelector("#preview svg");
                const [px, py] = CorvelTable.pixel(VIEW, {x}, {y});
                const p = new DOMPoint(px, py).matrixTransform(svg.getScreenCTM());
                return [p.x, p.y];
            }})()""")
            browser.call("Input.dispatchMouseEvent", type="mouseMoved", x=point[0], y=point[1])
            found.append(browser.evaluate('document.getElementById("pointer").textContent'))
        assert browser.errors() == []
        assert {url.split("#")[0] for url in browser.requests()} == {page.as_uri()}
    # Screen pixels are whole: a pixel is about 0.2 cm of this table.
    for text, (x, y) in zip(found, [(50, 25), (115, 50), (1, 99), (210, -5)]):
        match = re.fullmatch(r"x (-?[\d.]+) cm, y (-?[\d.]+) cm( \(off the table\))?", text)
        assert match is not None, text
        assert abs(float(match[1]) - x) < 0.3 and abs(float(match[2]) - y) < 0.3, text
        assert bool(match[3]) == (x > 200 or y < 0), text


def line_row(label):
    """Six line sensors 0.5 cm apart across the robot's nose."""
    return {str(i): {"kind": "line", "label": label.format(i), "mount_x_cm": 9,
                     "mount_y_cm": 0.5 * i - 1.25} for i in range(6)}


def ray_fan(count, label):
    """Distance sensors on one mount on the nose, 0.12 rad apart."""
    return {str(i): {"kind": "distance", "label": label.format(i), "mount_x_cm": 10,
                     "mount_angle_rad": 0.12 * i - 0.3, "range_cm": 30} for i in range(count)}


# name -> (the sensors, the start pose (cm, cm, rad), the table (cm)): sensors mounted close
# together, on pictures too cramped, or too narrow, for their labels to sit side by side.
CLOSE_TOGETHER = {
    "a row of line sensors on a long thin table": (
        line_row("tape sensor {} under the front bumper, left to right"), (400, 12, 0),
        (800, 25)),
    "a fan of rays on a narrow table, its labels wider than the picture": (
        ray_fan(6, "ray {} of the fan of distance sensors on the robot's nose, left to right"),
        (15, 100, 1.2), (30, 300)),
    "six sensors on one mount on a strip": (
        {str(i): {"kind": "line", "mount_x_cm": 9,
                  "label": f"sensor {i} on the one mount under the middle of the chassis, "
                           "looking down at the tape"} for i in range(6)},
        (500, 12, 1.57), (1000, 25)),
    "rays and line sensors together on a roomy table": (
        {**ray_fan(3, "ray {} ahead"),
         **{str(i): {"kind": "line", "label": f"tape {i}", "mount_x_cm": 9.5,
                     "mount_y_cm": 0.3 * i} for i in range(3, 6)}},
        (60, 40, 0), (120, 80)),
}


@pytest.mark.parametrize("name", list(CLOSE_TOGETHER))
def test_labels_of_sensors_mounted_close_together_never_overlap(tmp_path, name):
    sensors, (x, y, heading), (width, height) = CLOSE_TOGETHER[name]
    scene = tmp_path / "scene.json"
    scene.write_text(json.dumps({
        "name": name,
        "robot": {"width_cm": 16, "length_cm": 20, "wheel_radius_m": 0.03,
                  "track_width_m": 0.14, "drive_mode": "differential", "time_constant_s": 0.1,
                  "start_pose": {"x_cm": x, "y_cm": y, "theta_rad": heading},
                  "sensors": sensors},
        "table": {"width_cm": width, "height_cm": height}}))
    result = sim("show", scene, "--svg", tmp_path / "scene.svg")
    assert (result.returncode, result.stderr) == (0, "")
    root = ET.parse(tmp_path / "scene.svg").getroot()
    labels = label_boxes(root)
    # Every sensor has its label, whole, however many lines it takes.
    assert [text.split(")")[0] + ")" for text, _ in labels] == [
        f"port {port} ({sensors[port]['label']})" for port in sorted(sensors)]
    right, bottom = float(root.get("width")), float(root.get("height"))
    for text, box in labels:
        assert 0 <= box[0] and box[2] <= right and 0 <= box[1] and box[3] <= bottom, text
    for (a, box_a), (b, box_b) in itertools.combinations(labels, 2):
        assert not overlapping(box_a, box_b), (a, b)


@pytest.mark.parametrize("args, code, message", [
    (["show", SWEEP], 2,
     "corvel-sim: error: show draws the scene into a file: give --svg FILE, --html FILE or both"),
    (["show", SWEEP, "--svg", SWEEP], 1,
     f"corvel-sim: --svg {SWEEP} is the scene ({SWEEP}): writing the report there would "
     "replace it; give the report a file of its own"),
])
def test_show_needs_an_output_that_is_not_the_scene(args, code, message):
    before = SWEEP.read_bytes()
    result = sim(*args)
    assert (result.returncode, result.stderr.splitlines()[-1]) == (code, message)
    assert SWEEP.read_bytes() == before


def test_show_refuses_the_scene_by_any_path(tmp_path):
    link = tmp_path / "link.json"
    link.symlink_to(SWEEP)
    result = sim("show", SWEEP, "--html", link)
    assert result.returncode == 1
    assert "is the scene" in result.stderr
    assert link.read_text() == SWEEP.read_text()
