"""corvel-sim's HTML replay: a self-contained file, checked as text and in a real browser."""

import base64
import csv
import itertools
import json
import math
import os
import subprocess
from html.parser import HTMLParser

import pytest

from pages import artifact_dir, chromium, overlapping, run_data
from conftest import ROOT, run_python_ok

SIM = os.environ.get("CORVEL_SIM")
SCENES = ROOT / "examples" / "scenes"
CROWDED = ROOT / "tests" / "python" / "scenes" / "crowded-labels.json"

pytestmark = pytest.mark.skipif(not SIM, reason="CORVEL_SIM (the corvel-sim binary) is not set")


def sim(*args):
    return subprocess.run([SIM, *map(str, args)], capture_output=True, text=True, timeout=120)


@pytest.fixture(scope="module")
def arena(tmp_path_factory):
    out = tmp_path_factory.mktemp("replay")
    result = sim("run", SCENES / "arena-slide.json", "--program",
                 SCENES / "arena-slide.program.json", "--csv", out / "run.csv",
                 "--html", out / "run.html")
    assert result.returncode == 0, result.stderr
    with open(out / "run.csv", newline="") as handle:
        rows = list(csv.DictReader(handle))
    return out / "run.html", rows


class Document(HTMLParser):
    """Collects elements and attributes, and fails on tags closed out of order."""

    VOID = {"meta", "link", "input", "br", "img", "hr", "polygon", "polyline", "line", "rect",
            "circle", "path"}

    def __init__(self):
        super().__init__()
        self.open: list[str] = []
        self.ids: dict[str, str] = {}
        self.attributes: list[tuple[str, str]] = []
        self.scripts: list[str] = []

    def handle_starttag(self, tag, attrs):
        self.attributes += [(name, value or "") for name, value in attrs]
        if "id" in dict(attrs):
            self.ids[dict(attrs)["id"]] = tag
        if tag not in self.VOID:
            self.open.append(tag)

    def handle_startendtag(self, tag, attrs):
        self.attributes += [(name, value or "") for name, value in attrs]
        if "id" in dict(attrs):
            self.ids[dict(attrs)["id"]] = tag

    def handle_endtag(self, tag):
        if tag in self.VOID:
            return
        assert self.open and self.open[-1] == tag, (tag, self.open[-3:])
        self.open.pop()

    def handle_data(self, data):
        if self.open and self.open[-1] == "script":
            self.scripts.append(data)


def test_replay_is_well_formed_html_that_needs_no_network(arena, tmp_path):
    path, _ = arena
    text = path.read_text(encoding="utf-8")
    assert text.startswith("<!DOCTYPE html>")
    document = Document()
    document.feed(text)
    document.close()
    assert document.open == []
    # What the page holds before its scripts run (the robot, its rays and dots are the
    # scripts' to draw: see the browser tests).
    for needed in ("table", "time", "play", "speed", "plot", "cursor", "trace0", "trace1",
                   "value0", "value1", "x-title", "y-title", "legend"):
        assert needed in document.ids, needed
    assert "{{" not in text
    # Nothing is loaded from anywhere: no URL in any attribute, the script or the styles.
    for name, value in document.attributes:
        if name in ("src", "href", "xlink:href", "action", "data"):
            assert value == "data:,", (name, value)
    lowered = text.lower()
    for reference in ("http:", "https:", "//", "url(", "@import", "fetch(", "xmlhttprequest",
                      "websocket", "import(", "<iframe", "<img", "<object"):
        assert reference not in lowered.replace("</", ""), reference
    assert len(document.scripts) == 1
    # The same run writes the same file.
    again = sim("run", SCENES / "arena-slide.json", "--program",
                SCENES / "arena-slide.program.json", "--html", tmp_path / "again.html")
    assert again.returncode == 0, again.stderr
    assert (tmp_path / "again.html").read_text(encoding="utf-8") == text


def test_wall_contacts_are_marked_where_the_simulator_counted_them(arena, tmp_path):
    # The arena run has one collision, in the step from 4.45 to 4.5 s (its summary says
    # "1 collision with a wall"); a run along open floor has none.
    # The replay's script marks them from the stretches of frames that the run data gives (see
    # the browser test for the marks themselves).
    html, _ = arena
    run = run_data(html.read_text())
    assert [run["t"][first] for first, last in run["contacts"]] == [4.45]
    result = sim("run", SCENES / "arena-slide.json", "--duration", "1", "--html",
                 tmp_path / "still.html")
    assert result.returncode == 0, result.stderr
    assert run_data((tmp_path / "still.html").read_text())["contacts"] == []


def test_a_minute_at_50_hz_stays_small(tmp_path):
    result = sim("run", SCENES / "distance-sweep.json", "--program",
                 SCENES / "distance-sweep.program.json", "--dt", "0.02", "--duration", "60",
                 "--html", tmp_path / "long.html")
    assert result.returncode == 0, result.stderr
    assert "simulated   60.000 s in 3000 ticks of 0.02 s" in result.stdout.splitlines()
    size = (tmp_path / "long.html").stat().st_size
    assert size < 400_000, size


def test_labels_and_names_are_escaped(tmp_path):
    scene = json.loads((SCENES / "arena-slide.json").read_text())
    scene["name"] = "a <b> & \"c\"\ufffe"
    scene["robot"]["sensors"]["0"]["label"] = "</script><b>"
    path = tmp_path / "odd.json"
    path.write_text(json.dumps(scene))
    result = sim("run", path, "--duration", "0.2", "--html", tmp_path / "odd.html")
    assert result.returncode == 0, result.stderr
    text = (tmp_path / "odd.html").read_text(encoding="utf-8")
    assert "<title>a &lt;b&gt; &amp; &quot;c&quot;\ufffd</title>" in text
    assert "port 0 (&lt;/script&gt;&lt;b&gt;)" in text and "</script><b>" not in text




# --- In a real browser, through the DevTools protocol -----------------------------------------

@pytest.fixture(scope="module")
def browser():
    with chromium() as opened:
        yield opened


def slide_to(browser, seconds):
    """Moves the slider as a person would, and lets the page answer the input event."""
    browser.evaluate(f"""(() => {{
        const slider = document.getElementById("time");
        slider.value = "{seconds}";
        slider.dispatchEvent(new Event("input", {{bubbles: true}}));
    }})()""")


def robot_on_screen(browser, scene, row):
    """Where the robot's own origin (its pose point) and a point 10 cm ahead land on the screen,
    and where the pose of the CSV row lands, measured on the drawn table."""
    width, height = scene["table"]["width_cm"], scene["table"]["height_cm"]
    return browser.evaluate(f"""(() => {{
        const svg = document.getElementById("table");
        const robot = document.getElementById("robot");
        const table = svg.querySelector("rect.table");
        const at = (element, x, y) => {{
            const p = svg.createSVGPoint(); p.x = x; p.y = y;
            const q = p.matrixTransform(element.getScreenCTM()); return [q.x, q.y];
        }};
        const tx = table.x.baseVal.value, ty = table.y.baseVal.value;
        const sx = table.width.baseVal.value / {width};
        const sy = table.height.baseVal.value / {height};
        return {{
            origin: at(robot, 0, 0), ahead: at(robot, 10, 0),
            expected: at(table, tx + {row["x_cm"]} * sx, ty + ({height} - {row["y_cm"]}) * sy),
            clock: document.getElementById("clock").textContent,
            reading: document.getElementById("value0").textContent,
        }};
    }})()""")


def assert_robot_at(found, row):
    ox, oy = found["origin"]
    ex, ey = found["expected"]
    assert math.hypot(ox - ex, oy - ey) < 0.5, (found, row)
    # Screen y points down: the heading is measured against -y.
    ax, ay = found["ahead"]
    heading = math.atan2(-(ay - oy), ax - ox)
    difference = math.remainder(heading - float(row["theta_rad"]), 2 * math.pi)
    assert abs(difference) < 1e-3, (heading, row["theta_rad"])


@pytest.mark.parametrize("seconds", [2.5, 4.0])
def test_replay_in_chromium_draws_the_robot_where_the_csv_puts_it(arena, browser, tmp_path,
                                                                   capsys, seconds):
    path, rows = arena
    row = next(r for r in rows if float(r["time_s"]) == seconds)
    scene = json.loads((SCENES / "arena-slide.json").read_text())
    browser.load(path.as_uri())
    slide_to(browser, seconds)
    found = robot_on_screen(browser, scene, row)
    # The path is drawn up to that moment: the travelled part ends under the robot's pose
    # point, and the whole path lies faint beneath it.
    found["path end"], found["faint"] = browser.evaluate("""(() => {
        const travelled = document.querySelector("#table polyline.path");
        const ahead = document.querySelector("#table polyline.path-ahead");
        const length = parseFloat(travelled.getAttribute("stroke-dasharray"));
        const p = travelled.getPointAtLength(length).matrixTransform(travelled.getScreenCTM());
        return [[p.x, p.y], Number(getComputedStyle(ahead).opacity) <
                            Number(getComputedStyle(travelled).opacity) &&
                            ahead.points.numberOfItems === travelled.points.numberOfItems];
    })()""")
    found["bottom"], found["scrollWidth"] = browser.evaluate("""[
        Math.max(...["time", "plot", "play", "legend"].map(
            id => document.getElementById(id).getBoundingClientRect().bottom)),
        document.documentElement.scrollWidth]""")
    shot = browser.call("Page.captureScreenshot", format="png")

    screenshot = artifact_dir(SIM, tmp_path) / f"replay-{seconds}s.png"
    screenshot.write_bytes(base64.b64decode(shot["data"]))
    with capsys.disabled():
        print(f"\nscreenshot of the replay at {seconds} s: {screenshot}")

    assert browser.errors() == []
    assert_robot_at(found, row)
    assert math.dist(found["path end"], found["origin"]) < 0.5, found
    assert found["faint"]
    assert found["clock"] == f"{seconds:.3f} s"
    assert found["reading"] == row["port0 (front)"]
    # Everything a person needs stays on a 1280 x 720 screen, without scrolling sideways.
    assert found["bottom"] <= 720 and found["scrollWidth"] <= 1280, found


def test_replay_in_chromium_draws_from_the_file_alone(arena, browser):
    path, _ = arena
    browser.load(path.as_uri())
    slide_to(browser, 5.0)
    found = browser.evaluate("""(() => ({
        drawn: ["robot", "ray0", "dot1"].filter(id => document.getElementById(id) !== null),
        contacts: [...document.querySelectorAll("#table circle.contact")].map(
            c => c.querySelector("title").textContent),
        resources: performance.getEntriesByType("resource").length,
    }))()""")
    assert browser.errors() == []
    # The scripts drew the robot with its ray and its line sensor, and marked the wall contact.
    assert found["drawn"] == ["robot", "ray0", "dot1"]
    assert found["contacts"] == ["collisions with a wall from 4.45 s"]
    # The page asked for nothing but itself.
    assert found["resources"] == 0
    assert {url.split("#")[0] for url in browser.requests()} == {path.as_uri()}


# address -> (the clock it opens at, the address it then shows)
OPENING = [
    ("#t=4.5", "4.500 s", "#t=4.5"),
    ("#t=2.25", "2.250 s", "#t=2.25"),
    ("#t=99", "6.000 s", "#t=6"),      # past the end: the end
    ("#t=-3", "0.000 s", "#t=0"),      # before the start: the start
    ("#t=soon", "0.000 s", "#t=0"),    # not a number: the start
    ("", "0.000 s", ""),               # no time asked: the start, and the address untouched
]


def test_replay_opens_at_the_time_its_address_gives(arena, browser):
    path, rows = arena
    scene = json.loads((SCENES / "arena-slide.json").read_text())
    for fragment, clock, shown in OPENING:
        browser.load(path.as_uri() + fragment)
        found = browser.evaluate("""({
            clock: document.getElementById("clock").textContent,
            hash: location.hash,
        })""")
        assert (found["clock"], found["hash"]) == (clock, shown), fragment
    # It shows that moment, not just its time: the robot stands where the CSV puts it.
    browser.load(path.as_uri() + "#t=4.5")
    row = next(r for r in rows if float(r["time_s"]) == 4.5)
    assert_robot_at(robot_on_screen(browser, scene, row), row)
    assert browser.errors() == []


def test_the_address_follows_the_slider_without_filling_the_history(arena, browser):
    path, _ = arena
    browser.load(path.as_uri())
    length = browser.evaluate("history.length")
    for seconds, shown in [(2.5, "#t=2.5"), (4, "#t=4"), (0.05, "#t=0.05"), (0, "#t=0")]:
        slide_to(browser, seconds)
        assert browser.evaluate("location.hash") == shown
    assert browser.evaluate("history.length") == length
    # A time typed into the address moves the slider and the replay.
    browser.evaluate('location.hash = "#t=1.5"')
    browser.wait_for("Page.navigatedWithinDocument")
    assert browser.evaluate("""[document.getElementById("time").value,
                                document.getElementById("clock").textContent]""") == [
        "1.5", "1.500 s"]
    # Playing at 1x moves the replay on (the browser's frames are shorter than the slider's
    # step); paused, the address says where it stopped.
    browser.evaluate('document.getElementById("play").click()')
    browser.evaluate("new Promise(done => setTimeout(done, 600))")
    browser.evaluate('document.getElementById("play").click()')
    hash_, clock = browser.evaluate("""[location.hash,
                                        document.getElementById("clock").textContent]""")
    stopped = float(hash_.removeprefix("#t="))
    assert 1.7 < stopped < 3.5, hash_
    # The frame shown is the last step at or before that moment (steps of 0.05 s).
    assert clock == f"{math.floor(stopped / 0.05 + 1e-9) * 0.05:.3f} s"
    assert browser.errors() == []


def test_the_plot_has_axes_units_and_a_legend(arena, browser):
    path, _ = arena
    browser.load(path.as_uri())
    found = browser.evaluate("""(() => {
        const plot = document.getElementById("plot");
        const box = (e) => { const b = e.getBBox(); return [b.x, b.y, b.x + b.width,
                                                            b.y + b.height]; };
        const texts = [...plot.querySelectorAll("text")];
        return {
            x: document.getElementById("x-title").textContent,
            y: document.getElementById("y-title").textContent,
            ticks: [...plot.querySelectorAll("text.tick")].map(t => t.textContent),
            boxes: texts.map(box),
            view: ((v) => [v.x, v.y, v.x + v.width, v.y + v.height])(plot.viewBox.baseVal),
            legend: [...document.querySelectorAll("#legend li")].map(li => [
                li.textContent, getComputedStyle(li.querySelector(".swatch")).backgroundColor]),
            traces: [0, 1].map(i => getComputedStyle(document.getElementById("trace" + i)).stroke),
            points: document.getElementById("trace0").points.numberOfItems,
        };
    })()""")
    assert found["x"] == "time (s)"
    assert found["y"] == "raw reading (0 to 1023)"
    assert found["ticks"][:5] == ["0", "256", "512", "768", "1023"]
    assert found["ticks"][5:] == [f"{t:.1f}" for t in (0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4, 4.5,
                                                        5, 5.5, 6)]
    assert [name for name, _ in found["legend"]] == ["port 0 (front)", "port 3 (belly)"]
    assert [colour for _, colour in found["legend"]] == found["traces"]
    # Every frame from the start has its point.
    assert found["points"] == len(run_data(path.read_text())["t"])
    # The plot's texts are all inside it, and none covers another.
    view = found["view"]
    for left, top, right, bottom in found["boxes"]:
        assert view[0] <= left and right <= view[2] and view[1] <= top and bottom <= view[3], (
            found)
    for a, b in itertools.combinations(found["boxes"], 2):
        assert not overlapping(a, b), (a, b)
    assert browser.errors() == []


def test_readings_show_from_the_start(arena, browser):
    path, _ = arena
    # What the program would read at 0 s, before any step.
    expected = json.loads(run_python_ok(f"""
        import json
        from corvel_sim import Simulation
        with Simulation.load({str(SCENES / "arena-slide.json")!r}) as sim:
            print(json.dumps([sim.reading(0), sim.reading(3)]))
    """))
    browser.load(path.as_uri())
    found = browser.evaluate("""(() => ({
        values: [0, 1].map(i => document.getElementById("value" + i).textContent),
        label: document.querySelector("#table .label text").textContent,
        first: document.getElementById("trace0").points.getItem(0).x,
        axis: document.querySelector("#plot-grid line.axis").x1.baseVal.value,
    }))()""")
    assert found["values"] == [str(v) for v in expected]
    assert found["label"] == f"port 0 (front): {expected[0]}"
    # The trace begins at 0 s, on the plot's left axis.
    assert found["first"] == pytest.approx(found["axis"])
    assert browser.errors() == []


@pytest.fixture(scope="module")
def crowded(tmp_path_factory):
    """The crowded scene's replay, the robot turning in its corner for two seconds."""
    out = tmp_path_factory.mktemp("crowded")
    (out / "turn.json").write_text(json.dumps(
        {"phases": [{"duration_s": 2.0, "motor_speeds_rad_s": [-4, 4, 0, 0]}]}))
    result = sim("run", CROWDED, "--program", out / "turn.json", "--html", out / "run.html")
    assert result.returncode == 0, result.stderr
    return out / "run.html"


@pytest.mark.parametrize("width, height", [(1280, 720), (800, 560)])
def test_labels_in_the_replay_never_overlap_nor_leave_the_table(crowded, browser, width,
                                                                height):
    browser.load(crowded.as_uri(), width=width, height=height)
    for seconds in (0, 0.5, 1, 1.5, 2):
        slide_to(browser, seconds)
        found = browser.evaluate("""(() => {
            const view = document.getElementById("table").viewBox.baseVal;
            const box = (e) => { const b = e.getBBox(); return [b.x, b.y, b.x + b.width,
                                                                b.y + b.height]; };
            const shown = [...document.querySelectorAll("#table .label")]
                .filter(g => g.style.display !== "none");
            return {
                view: [view.x, view.y, view.x + view.width, view.y + view.height],
                texts: shown.map(g => box(g.querySelector("text"))),
                boxes: shown.map(g => box(g.querySelector("rect"))),
                names: shown.map(g => g.querySelector("text").textContent.split(":")[0]),
            };
        })()""")
        where = (width, height, seconds)
        # One label for each distance sensor.
        assert found["names"] == ["port 0 (Nose High, looking up into the Corner)",
                                  "port 1 (nose)", "port 2 (nose low)"]
        left, top, right, bottom = found["view"]
        for text, box in zip(found["texts"], found["boxes"]):
            assert left <= box[0] and box[2] <= right and top <= box[1] and box[3] <= bottom, (
                where, box, found["view"])
            # The box holds its text.
            assert (box[0] <= text[0] + 0.01 and text[2] <= box[2] + 0.01
                    and box[1] <= text[1] + 0.01 and text[3] <= box[3] + 0.01), (where, text, box)
        for a, b in itertools.combinations(found["texts"], 2):
            assert not overlapping(a, b), (where, a, b)
    assert browser.errors() == []


# The keys of a video player, from a moment the address opens, with focus where a person put
# it: (address, focus, keys, then the clock and the address). Frames are 0.05 s apart, to 6 s.
KEYS = [
    ("", None, ["ArrowRight"], "0.050 s", "#t=0.05"),
    ("", None, ["ArrowRight", "ArrowRight", "ArrowLeft"], "0.050 s", "#t=0.05"),
    ("#t=4.5", None, ["ArrowLeft"], "4.450 s", "#t=4.45"),
    ("#t=4.47", None, ["ArrowRight"], "4.500 s", "#t=4.5"),   # from between two frames
    ("", None, ["ArrowLeft"], "0.000 s", "#t=0"),             # no frame before the first
    ("#t=2", None, ["End"], "6.000 s", "#t=6"),
    ("#t=2", None, ["End", "ArrowRight"], "6.000 s", "#t=6"),  # nor after the last
    ("#t=2", None, ["Home"], "0.000 s", "#t=0"),
    ("#t=2", "time", ["ArrowRight"], "2.050 s", "#t=2.05"),   # one frame, not the slider's too
    ("#t=2", "text", ["ArrowRight", "Home", " "], "2.000 s", "#t=2"),  # typing: the field's
    # With Alt or Ctrl held the keys are the browser's (Alt+Left goes back a page).
    ("#t=2", None, [("ArrowRight", "Alt")], "2.000 s", "#t=2"),
    ("#t=2", None, [("ArrowRight", "Control")], "2.000 s", "#t=2"),
]


@pytest.mark.parametrize("address, focus, keys, clock, shown", KEYS)
def test_the_keys_step_frames_and_go_to_either_end(arena, browser, address, focus, keys, clock,
                                                    shown):
    path, _ = arena
    browser.load(path.as_uri() + address)
    if focus == "text":
        # A text field, as a page may come to have one: what is typed there is its own.
        browser.evaluate("""(() => {
            const field = document.createElement("input");
            field.type = "text";
            field.id = "note";
            document.getElementById("controls").append(field);
        })()""")
        focus = "note"
    if focus is not None:
        browser.evaluate(f'document.getElementById("{focus}").focus()')
    for key in keys:
        browser.press(*(key if isinstance(key, tuple) else (key,)))
    found = browser.evaluate("""[document.getElementById("clock").textContent, location.hash,
                                 document.getElementById("play").textContent,
                                 (document.getElementById("note") || {}).value]""")
    assert found[:3] == [clock, shown, "Play"]
    if focus == "note":
        assert found[3] == " "
    assert browser.errors() == []


def test_space_plays_and_pauses_and_a_step_pauses(arena, browser):
    path, _ = arena
    browser.load(path.as_uri() + "#t=2")
    state = """[document.getElementById("clock").textContent,
                document.getElementById("play").textContent]"""
    # Frames of the browser's, not seconds: until the replay has moved on.
    moved = """new Promise((done) => {
        const clock = document.getElementById("clock");
        const wait = () => (clock.textContent !== "2.000 s" ? done() :
                            requestAnimationFrame(wait));
        wait();
    })"""
    browser.press(" ")
    assert browser.evaluate(state)[1] == "Pause"
    browser.evaluate(moved)
    browser.press("ArrowRight")
    clock, button = browser.evaluate(state)
    assert button == "Play" and float(clock.removesuffix(" s")) > 2.0
    # Paused: ten frames of the browser's later the replay has not moved.
    browser.evaluate("""new Promise((done) => {
        let left = 10;
        const wait = () => (--left === 0 ? done() : requestAnimationFrame(wait));
        requestAnimationFrame(wait);
    })""")
    assert browser.evaluate(state) == [clock, "Play"]
    # Space on the focused Play button clicks it once, not twice.
    browser.evaluate('document.getElementById("play").focus()')
    browser.press(" ")
    assert browser.evaluate(state)[1] == "Pause"
    browser.press(" ")
    assert browser.evaluate(state)[1] == "Play"
    assert browser.errors() == []


def test_steps_shorter_than_a_millisecond_are_stepped_one_by_one(browser, tmp_path):
    result = sim("run", SCENES / "arena-slide.json", "--dt", "0.0004", "--duration", "0.01",
                 "--html", tmp_path / "fine.html")
    assert result.returncode == 0, result.stderr
    times = run_data((tmp_path / "fine.html").read_text())["t"]
    browser.load((tmp_path / "fine.html").as_uri())
    seen = []
    for key in ["ArrowRight"] * 6 + ["ArrowLeft"]:
        browser.press(key)
        seen.append(browser.evaluate("location.hash"))
    # Each frame in turn, the address a time that opens that very frame.
    opened = [max(k for k, t in enumerate(times) if t <= float(hash_.removeprefix("#t=")) + 1e-9)
              for hash_ in seen]
    assert opened == [1, 2, 3, 4, 5, 6, 5], seen
    assert browser.errors() == []


@pytest.fixture(scope="module")
def approach(tmp_path_factory):
    """The wall approach: the wall 146 cm ahead of the sensor at first, then within its 80."""
    out = tmp_path_factory.mktemp("approach")
    result = sim("run", SCENES / "wall-approach.json",
                 ROOT / "examples" / "programs" / "wall_approach.py", "--duration", "4",
                 "--csv", out / "run.csv", "--html", out / "run.html")
    assert result.returncode == 0, result.stderr
    with open(out / "run.csv", newline="") as handle:
        rows = {float(row["time_s"]): row for row in csv.DictReader(handle)}
    return out / "run.html", rows


@pytest.mark.parametrize("seconds", [1.0, 2.5, 3.5])
def test_a_distance_sensor_that_sees_nothing_says_so(approach, browser, seconds):
    path, rows = approach
    browser.load(f"{path.as_uri()}#t={seconds}")
    shown, drawn = browser.evaluate("""(() => {
        const ray = document.getElementById("ray0");
        return [document.getElementById("range0").textContent,
                ray.x2.baseVal.value - ray.x1.baseVal.value];
    })()""")
    # The sensor sits 12 cm ahead of the pose point, looking along the table's x axis at the
    # wall's face at x = 188 cm; it sees 80 cm.
    row = rows[seconds]
    assert abs(float(row["theta_rad"])) < 1e-3
    wall = 188 - (float(row["x_cm"]) + 12)
    if wall >= 80:
        assert shown == "nothing within 80 cm"
        assert drawn == pytest.approx(80)
    else:
        assert shown.endswith(" cm") and float(shown.removesuffix(" cm")) == pytest.approx(
            wall, abs=0.06)
        assert drawn == pytest.approx(wall, abs=0.06)
    assert browser.errors() == []
