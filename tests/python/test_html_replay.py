"""corvel-sim's HTML replay: a self-contained file, checked as text and in a real browser."""

import base64
import csv
import json
import math
import os
import queue
import re
import shutil
import subprocess
import tempfile
import threading
import time
import urllib.request
from html.parser import HTMLParser
from pathlib import Path

import pytest

from conftest import ROOT

SIM = os.environ.get("CORVEL_SIM")
SCENES = ROOT / "examples" / "scenes"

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
    for needed in ("table", "robot", "ray0", "dot1", "time", "play", "speed", "plot", "cursor",
                   "trace0", "trace1", "value0", "value1"):
        assert needed in document.ids, needed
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
    html, _ = arena
    assert re.findall(r"collisions with a wall from ([0-9.]+) s", html.read_text()) == ["4.45"]
    result = sim("run", SCENES / "arena-slide.json", "--duration", "1", "--html",
                 tmp_path / "still.html")
    assert result.returncode == 0, result.stderr
    assert "collisions with a wall from" not in (tmp_path / "still.html").read_text()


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
    scene["name"] = "a <b> & \"c\"\u0007"
    scene["robot"]["sensors"]["0"]["label"] = "</script><b>"
    path = tmp_path / "odd.json"
    path.write_text(json.dumps(scene))
    result = sim("run", path, "--duration", "0.2", "--html", tmp_path / "odd.html")
    assert result.returncode == 0, result.stderr
    text = (tmp_path / "odd.html").read_text(encoding="utf-8")
    assert "<title>a &lt;b&gt; &amp; &quot;c&quot;\ufffd</title>" in text
    assert "port 0 (&lt;/script&gt;&lt;b&gt;)" in text and "</script><b>" not in text


# --- In a real browser, through the DevTools protocol -----------------------------------------

def find_browser():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        found = shutil.which(name)
        if found:
            return found
    return None


class Browser:
    """Headless Chromium with one page, driven over the DevTools protocol on a loopback port."""

    def __init__(self, executable, profile):
        websocket = pytest.importorskip("websocket")  # websocket-client, in requirements-dev.txt
        # The browser is not ours to sanitize: under the sanitizer stage's preloaded runtimes
        # it spins without ever opening its port.
        env = {key: value for key, value in os.environ.items()
               if key not in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")}
        self.process = subprocess.Popen(
            [executable, "--headless=new", "--no-sandbox", "--disable-gpu",
             "--no-first-run", "--no-default-browser-check", "--hide-scrollbars",
             "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=0",
             f"--user-data-dir={profile}", "--window-size=1280,720", "about:blank"],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, env=env)
        # Read on a thread of its own: a browser that says nothing must not hold the test past
        # its deadline.
        lines: queue.Queue[str] = queue.Queue()
        threading.Thread(target=lambda: [lines.put(line) for line in self.process.stderr],
                         daemon=True).start()
        port = None
        deadline = time.monotonic() + 60
        while port is None and time.monotonic() < deadline:
            try:
                line = lines.get(timeout=1.0)
            except queue.Empty:
                if self.process.poll() is not None:
                    break
                continue
            if line.startswith("DevTools listening on ws://"):
                port = int(line.split("ws://127.0.0.1:")[1].split("/")[0])
        if port is None:
            self.close()
            pytest.fail("Chromium did not open its DevTools port")
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list", timeout=30) as answer:
            page = next(t for t in json.load(answer) if t["type"] == "page")
        self.socket = websocket.create_connection(page["webSocketDebuggerUrl"], timeout=30,
                                                  suppress_origin=True)
        self.next_id = 0
        self.events: list[dict] = []

    def call(self, method, **params):
        self.next_id += 1
        self.socket.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            message = json.loads(self.socket.recv())
            if message.get("id") == self.next_id:
                assert "error" not in message, message
                return message["result"]
            self.events.append(message)

    def wait_for(self, method, seconds=30):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if any(event.get("method") == method for event in self.events):
                return
            self.events.append(json.loads(self.socket.recv()))
        pytest.fail(f"no {method} within {seconds} s")

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True)
        assert "exceptionDetails" not in result, result
        return result["result"].get("value")

    def errors(self):
        found = []
        for event in self.events:
            method, params = event.get("method"), event.get("params", {})
            if method == "Runtime.exceptionThrown":
                found.append(params["exceptionDetails"])
            elif method == "Runtime.consoleAPICalled" and params.get("type") in ("error",
                                                                                  "assert"):
                found.append(params)
            elif method == "Log.entryAdded" and params["entry"]["level"] == "error":
                found.append(params["entry"])
        return found

    def close(self):
        if getattr(self, "socket", None) is not None:
            self.socket.close()
        self.process.kill()
        self.process.wait(timeout=30)
        self.process.stderr.close()


def artifact_dir(tmp_path):
    """build/<preset>/artifacts next to the corvel-sim under test, or the test's tmp dir."""
    binary = Path(SIM).resolve()
    if binary.parent.name == "bin" and (binary.parent.parent / "CMakeCache.txt").exists():
        folder = binary.parent.parent / "artifacts"
        folder.mkdir(exist_ok=True)
        return folder
    return tmp_path


@pytest.mark.parametrize("seconds", [2.5, 4.0])
def test_replay_in_chromium_draws_the_robot_where_the_csv_puts_it(arena, tmp_path, capsys,
                                                                   seconds):
    executable = find_browser()
    if executable is None:
        pytest.skip("no Chromium here; scripts/test.sh installs Debian's chromium package")
    path, rows = arena
    row = next(r for r in rows if float(r["time_s"]) == seconds)
    scene = json.loads((SCENES / "arena-slide.json").read_text())
    width, height = scene["table"]["width_cm"], scene["table"]["height_cm"]

    with tempfile.TemporaryDirectory() as profile:
        browser = Browser(executable, profile)
        try:
            browser.call("Runtime.enable")
            browser.call("Log.enable")
            browser.call("Page.enable")
            browser.call("Emulation.setDeviceMetricsOverride", width=1280, height=720,
                         deviceScaleFactor=1, mobile=False)
            browser.call("Page.navigate", url=path.as_uri())
            browser.wait_for("Page.loadEventFired")

            # Move the slider as a person would, and let the page answer the input event.
            browser.evaluate(f"""(() => {{
                const slider = document.getElementById("time");
                slider.value = "{seconds}";
                slider.dispatchEvent(new Event("input", {{bubbles: true}}));
            }})()""")
            # Where the robot's own origin (its pose point) and its x axis land on the screen,
            # and where the pose the CSV gives lands, measured on the drawn table.
            found = browser.evaluate(f"""(() => {{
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
                const bottom = Math.max(...["time", "plot", "play"].map(
                    id => document.getElementById(id).getBoundingClientRect().bottom));
                return {{
                    origin: at(robot, 0, 0), ahead: at(robot, 10, 0),
                    expected: at(table, tx + {row["x_cm"]} * sx, ty + ({height} - {row["y_cm"]}) * sy),
                    clock: document.getElementById("clock").textContent,
                    reading: document.getElementById("value0").textContent,
                    bottom: bottom, scrollWidth: document.documentElement.scrollWidth,
                }};
            }})()""")
            shot = browser.call("Page.captureScreenshot", format="png")
            errors = browser.errors()
        finally:
            browser.close()

    screenshot = artifact_dir(tmp_path) / f"replay-{seconds}s.png"
    screenshot.write_bytes(base64.b64decode(shot["data"]))
    with capsys.disabled():
        print(f"\nscreenshot of the replay at {seconds} s: {screenshot}")

    assert errors == []
    ox, oy = found["origin"]
    ex, ey = found["expected"]
    assert math.hypot(ox - ex, oy - ey) < 0.5, (found, row)
    # Screen y points down: the heading is measured against -y.
    ax, ay = found["ahead"]
    heading = math.atan2(-(ay - oy), ax - ox)
    difference = math.remainder(heading - float(row["theta_rad"]), 2 * math.pi)
    assert abs(difference) < 1e-3, (heading, row["theta_rad"])
    assert found["clock"] == f"{seconds:.3f} s"
    assert found["reading"] == row["port0 (front)"]
    # Everything a person needs stays on a 1280 x 720 screen, without scrolling sideways.
    assert found["bottom"] <= 720 and found["scrollWidth"] <= 1280, found
