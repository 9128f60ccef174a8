"""The pages' files and the table's view, as corvel_sim's native part gives them to pages written
in Python."""

import json
import os
import subprocess
import xml.etree.ElementTree as ET

import pytest

from conftest import ROOT

WEB = ROOT / "modules" / "corvel-sim" / "web"
SCENES = ROOT / "examples" / "scenes"


@pytest.fixture(scope="module")
def native():
    import tovana.hal  # noqa: F401  (kinematics, which corvel_sim imports, needs it first)
    from corvel_sim import _native

    return _native


def test_the_package_carries_the_web_folder_as_it_is(native):
    assert native.web_asset_names() == sorted(p.name for p in WEB.iterdir())
    for name in native.web_asset_names():
        assert native.web_asset(name) == (WEB / name).read_text(encoding="utf-8"), name


def test_an_unknown_page_file_is_refused_with_the_names_there_are(native):
    with pytest.raises(ValueError) as raised:
        native.web_asset("missing.js")
    assert str(raised.value) == ("there is no page file named 'missing.js'; there are "
                                 "live.html, live.js, preview.html, preview.js, replay.html, "
                                 "replay.js, style.css, table.js")


def test_the_table_view_holds_the_drawing_and_the_numbers_to_draw_on_it(native):
    view = native.table_view(native.Scene.load(str(SCENES / "distance-sweep.json")))
    # 200 x 100 cm drawn 900 px wide: 4.5 px per cm, the table's (0, 0) at the bottom left
    # inside the 24 px margin, below a 44 px title band.
    assert view["scale"] == 4.5
    assert view["origin"] == [24.0, 44.0 + 450.0]
    assert view["table"] == {"width": 200.0, "height": 100.0}
    assert view["start"] == {"x": 115.0, "y": 50.0, "theta": 0.0}
    assert view["robot"]["body"] == [[10.0, 8.0], [10.0, -8.0], [-10.0, -8.0], [-10.0, 8.0]]
    assert [(s["port"], s["name"], s["kind"], s["mount"]) for s in view["sensors"]] == [
        (0, "port 0 (front)", "distance", [10.0, 0.0]),
        (1, "port 1 (rear)", "distance", [-10.0, 0.0]),
        (2, "port 2 (left)", "distance", [0.0, 8.0]),
    ]
    # The drawing is framed by the view box, and its table lies where origin and scale say.
    svg = ET.fromstring(view["svg"])
    assert svg.get("id") == "table"
    assert [float(v) for v in svg.get("viewBox").split()] == view["viewBox"]
    table = next(e for e in svg.iter("rect") if e.get("class") == "table")
    assert float(table.get("x")) == view["origin"][0]
    assert float(table.get("y")) + float(table.get("height")) == view["origin"][1]
    assert float(table.get("width")) == 200 * view["scale"]
    assert len([e for e in svg.iter("line") if e.get("class") == "wall"]) == 3
    assert len([e for e in svg.iter("polygon") if e.get("class") == "footprint-start"]) == 1


@pytest.mark.skipif(not os.environ.get("CORVEL_SIM"), reason="CORVEL_SIM is not set")
def test_the_replay_inlines_the_same_files(native, tmp_path):
    result = subprocess.run(
        [os.environ["CORVEL_SIM"], "run", str(SCENES / "arena-slide.json"), "--duration", "0.5",
         "--html", str(tmp_path / "run.html")], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    page = (tmp_path / "run.html").read_text(encoding="utf-8")
    for name in ("style.css", "table.js", "replay.js"):
        assert native.web_asset(name) in page, name


def test_the_view_lists_the_sensors_that_runs_record_and_is_plain_data(native):
    # Only ports 0 to 5 are read and recorded: a sensor on port 7 is not in the view.
    text = (SCENES / "arena-slide.json").read_text()
    assert '"3": {"kind": "line"' in text
    view = native.table_view(native.Scene.parse(text.replace('"3": {"kind": "line"',
                                                             '"7": {"kind": "line"'),
                                                "arena.json"))
    assert [s["port"] for s in view["sensors"]] == [0]
    # Plain data: it goes to a page as JSON and comes back the same.
    assert json.loads(json.dumps(view)) == view
