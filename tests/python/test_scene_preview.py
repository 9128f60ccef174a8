"""corvel-sim show: a scene drawn as it starts, as an SVG picture and as a page that reads the
pointer's table coordinates (in headless Chromium)."""

from __future__ import annotations

import json
import os
import re
import subprocess
import xml.etree.ElementTree as ET

import pytest

from conftest import ROOT, run_python_ok
from pages import chromium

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
