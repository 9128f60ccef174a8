"""corvel-sim's SVG picture: labels that stay apart and inside, wall contacts marked."""

import itertools
import json
import os
import subprocess
import xml.etree.ElementTree as ET

import pytest

from pages import chromium, overlapping, run_data
from conftest import ROOT

SIM = os.environ.get("CORVEL_SIM")
SCENES = ROOT / "examples" / "scenes"
CROWDED = ROOT / "tests" / "python" / "scenes" / "crowded-labels.json"
LONG_HEADING = ROOT / "tests" / "python" / "scenes" / "long-heading.json"
SVG = "{http://www.w3.org/2000/svg}"

pytestmark = pytest.mark.skipif(not SIM, reason="CORVEL_SIM (the corvel-sim binary) is not set")


def sim(*args):
    return subprocess.run([SIM, *map(str, args)], capture_output=True, text=True, timeout=120)


def turning(folder):
    (folder / "turn.json").write_text(json.dumps(
        {"phases": [{"duration_s": 2.0, "motor_speeds_rad_s": [-4, 4, 0, 0]}]}))
    return ["--program", folder / "turn.json"]


def standing_still(folder):
    (folder / "still.json").write_text(json.dumps(
        {"phases": [{"duration_s": 1.0, "motor_speeds_rad_s": [0, 0, 0, 0]}]}))
    return ["--program", folder / "still.json", "--set", "robot.friction_coefficient=0.5",
            "--set", "imperfections.wheels.slip=0.01"]


# name -> (the scene, its other arguments, the texts of its labels)
RUNS = {
    "crowded, still": (CROWDED, lambda folder: ["--duration", "0.5"], [
        "port 0 (Nose High, looking up into the Corner): 15.4 cm reads 510",
        "port 1 (nose): 12.3 cm reads 580",
        "port 2 (nose low): 10.6 cm reads 619", "port 3 (tape left) reads 0",
        "port 4 (tape) reads 1023", "port 5 (tape right) reads 1023", "end", "start"]),
    "crowded, turning in its corner": (CROWDED, turning, None),
    "the line follower, three line sensors on its nose": (
        SCENES / "line-track.json",
        lambda folder: [ROOT / "examples" / "programs" / "line_follower.py", "--duration", "30"],
        None),
    "a narrow table under a heading of many lines": (LONG_HEADING, standing_still, None),
}


@pytest.fixture(scope="module", params=list(RUNS))
def picture(request, tmp_path_factory):
    scene, arguments, texts = RUNS[request.param]
    folder = tmp_path_factory.mktemp("picture")
    result = sim("run", scene, *arguments(folder), "--svg", folder / "run.svg")
    assert result.returncode in (0, 3), result.stderr  # 3: a goal missed, pictured all the same
    return folder / "run.svg", texts


def test_label_boxes_never_overlap_nor_leave_the_picture(picture):
    path, texts = picture
    root = ET.parse(path).getroot()
    width, height = float(root.get("width")), float(root.get("height"))
    groups = [g for g in root.iter(SVG + "g") if g.get("class") == "label"]
    if texts is not None:
        assert [g.find(SVG + "text").text for g in groups] == texts
    # Every sensor, the start and the end have a label, each on its box.
    sensors = len([c for c in root.iter(SVG + "line") if c.get("class") == "ray"]
                  + [c for c in root.iter(SVG + "circle") if c.get("class") == "line-sensor"])
    assert len(groups) == sensors + 2
    boxes = []
    for group in groups:
        rect = group.find(SVG + "rect")
        left, top = float(rect.get("x")), float(rect.get("y"))
        boxes.append((left, top, left + float(rect.get("width")), top + float(rect.get("height"))))
    for box in boxes:
        assert 0 <= box[0] and box[2] <= width and 0 <= box[1] and box[3] <= height, box
    for a, b in itertools.combinations(boxes, 2):
        assert not overlapping(a, b), (a, b)


def test_label_boxes_hold_their_text_and_keep_off_the_captions(picture):
    # Measured in a browser: the boxes are sized from an estimate of the text's width.
    path, _ = picture
    with chromium() as browser:
        browser.load(path.as_uri(), width=1200, height=800)
        found = browser.evaluate("""(() => {
            const box = (e) => { const b = e.getBBox(); return [b.x, b.y, b.x + b.width,
                                                                b.y + b.height]; };
            const labels = [...document.querySelectorAll("g.label")];
            return {
                labels: labels.flatMap(g => [...g.querySelectorAll("text")].map(
                    t => [box(t), box(g.querySelector("rect")), t.textContent])),
                captions: [...document.querySelectorAll("svg > text")].map(
                    t => [box(t), t.textContent]),
            };
        })()""")
        assert browser.errors() == []
    for text, rect, content in found["labels"]:
        assert (rect[0] <= text[0] and text[2] <= rect[2]
                and rect[1] <= text[1] and text[3] <= rect[3]), (content, text, rect)
        for caption, words in found["captions"]:
            assert not overlapping(rect, caption), (content, words)


def test_captions_wider_than_the_picture_are_broken_into_lines_around_the_table(tmp_path):
    # Far wider than the 60 cm table's picture: the scene's name with what was set, the
    # subtitle with the goal's verdict, and the legend beside the scale bar. Each line stays
    # inside the picture and clear of the others; the table lies between heading and footer.
    result = sim("run", LONG_HEADING, *standing_still(tmp_path), "--svg", tmp_path / "run.svg")
    assert result.returncode == 3, result.stderr
    with chromium() as browser:
        browser.load((tmp_path / "run.svg").as_uri(), width=1200, height=1200)
        found = browser.evaluate("""(() => {
            const box = (e) => { const b = e.getBBox(); return [b.x, b.y, b.x + b.width,
                                                                b.y + b.height]; };
            const svg = document.querySelector("svg");
            const table = box(document.querySelector("rect.table"));
            const captions = [...document.querySelectorAll("svg > text.label")];
            return {
                width: svg.width.baseVal.value,
                title: [...document.querySelectorAll("svg > text.title")].map(
                    t => [box(t), t.textContent]),
                subtitle: captions.filter(t => box(t)[1] < table[1]).map(
                    t => [box(t), t.textContent]),
                footer: captions.filter(t => box(t)[1] > table[3]).map(
                    t => [box(t), t.textContent]),
                table: table,
            };
        })()""")
        assert browser.errors() == []
    title = " ".join(words for _, words in found["title"])
    assert title == ("A narrow table whose picture's title and subtitle are far wider than the "
                     "picture (robot.friction_coefficient=0.5, imperfections.wheels.slip=0.01)")
    subtitle = " ".join(words for _, words in found["subtitle"])
    assert subtitle == (
        "1.000 s simulated, 0.0 cm travelled, 0 collisions with walls; end pose (30.0, 20.0) cm, "
        "90 deg; goal missed: did not reach the far end of the narrow table, past where the "
        "robot ever goes before the run ended at 1.000 s")
    assert [words for _, words in found["footer"]][1:] == [
        "blue: path and footprints (dashed: start); red: sensors at the end"]
    heading = found["title"] + found["subtitle"]
    assert len(found["title"]) > 1 and len(found["subtitle"]) > 1
    assert heading[-1][0][3] <= found["table"][1]
    for box, words in heading + found["footer"]:
        assert 0 <= box[0] and box[2] <= found["width"], words
    for (a, words_a), (b, words_b) in itertools.combinations(heading + found["footer"], 2):
        assert not overlapping(a, b, margin=0.5), (words_a, words_b)  # lines may touch


# name -> (arguments, the time each mark names)
CONTACTS = {
    "sliding along a wall once": (
        ["--program", SCENES / "arena-slide.program.json"], ["4.45"]),
    "standing clear of the walls": (["--duration", "1"], []),
}


@pytest.mark.parametrize("name", list(CONTACTS))
def test_the_picture_marks_wall_contacts_as_the_replay_does(tmp_path, name):
    arguments, times = CONTACTS[name]
    result = sim("run", SCENES / "arena-slide.json", *arguments, "--svg", tmp_path / "run.svg",
                 "--html", tmp_path / "run.html")
    assert result.returncode == 0, result.stderr
    root = ET.parse(tmp_path / "run.svg").getroot()
    marks = [c for c in root.iter(SVG + "circle") if c.get("class") == "contact"]
    assert [m.find(SVG + "title").text for m in marks] == [
        f"collisions with a wall from {t} s" for t in times]
    legend = next(t.text for t in root.iter(SVG + "text") if t.text.startswith("blue: "))
    assert ("orange: wall contacts" in legend) == bool(times)
    # The replay of the same run marks the same moments.
    run = run_data((tmp_path / "run.html").read_text())
    assert [f"{run['t'][first]:g}" for first, _ in run["contacts"]] == times
