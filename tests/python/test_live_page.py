"""corvel-sim's live page: a program's run watched as it happens (run --live), and the robot
driven by keyboard (drive), in headless Chromium through the DevTools protocol; and the
server behind the page, which answers this machine's own page alone."""

from __future__ import annotations

import json
import math
import os
import re
import resource
import select
import signal
import socket
import subprocess
import time
import urllib.error
import urllib.request
import xml.etree.ElementTree as ET
from contextlib import contextmanager
from pathlib import Path

import pytest

from conftest import ROOT
from pages import Navigating, chromium

SIM = os.environ.get("CORVEL_SIM")
SCENES = ROOT / "examples" / "scenes"
MECANUM = SCENES / "mecanum-strafe.json"     # 200 x 140 cm; a wall's lower face at y = 108.5
WALL_APPROACH = SCENES / "wall-approach.json"

pytestmark = pytest.mark.skipif(not SIM, reason="CORVEL_SIM (the corvel-sim binary) is not set")


@contextmanager
def command(*args, env=None):
    """corvel-sim with a live page, as a real process: yields it and the page's address, read
    from what it prints; kills it if it is still running afterwards."""
    process = subprocess.Popen([SIM, *map(str, args)], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, env=env)
    try:
        ready, _, _ = select.select([process.stdout], [], [], 60)
        line = process.stdout.readline() if ready else ""
        found = re.fullmatch(r"live page   (http://127\.0\.0\.1:\d+/[\w-]+/)\n", line)
        if found is None:
            process.kill()
            pytest.fail(f"no address printed: {line!r} {process.stderr.read()}")
        yield process, found[1]
    finally:
        if process.poll() is None:
            process.kill()
        process.wait(timeout=30)
        process.stdout.close()
        process.stderr.close()


def wait_until(browser, expression, seconds=20):
    """The value of a page expression once it is truthy; fails after `seconds`."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            value = browser.evaluate(expression)
        except Navigating:
            # A redirect replaced the document mid-evaluation: ask the new one.
            value = None
        if value:
            return value
        time.sleep(0.05)
    pytest.fail(f"{expression} stayed false for {seconds} s")


def clock(browser):
    return float(browser.evaluate('document.getElementById("clock").textContent')
                 .removesuffix(" s"))


def pose(browser):
    """The pose the page shows: x cm, y cm, heading rad."""
    text = browser.evaluate('document.getElementById("pose").textContent')
    x, y, heading = map(float, re.fullmatch(
        r"x (-?[\d.]+) cm, y (-?[\d.]+) cm, heading (-?[\d.]+) deg", text).groups())
    return x, y, math.radians(heading)


def post(browser, body):
    """Sends a command as the page's own script does."""
    browser.evaluate(f"""fetch("command", {{method: "POST",
        headers: {{"Content-Type": "application/json"}}, body: {json.dumps(json.dumps(body))}}})
        .then(answer => answer.status)""")


def click(browser, element_id):
    browser.evaluate(f'document.getElementById("{element_id}").click()')


def only_its_own_server(browser, url):
    """Whether everything the page asked for came from the address it was opened at."""
    asked = browser.requests() + browser.evaluate(
        'performance.getEntriesByType("resource").map(entry => entry.name)')
    return asked and all(address.startswith(url) for address in asked)


# --- watching a program's run ------------------------------------------------------------------

def test_a_live_run_shows_the_robot_as_it_goes_pauses_steps_and_ends_with_the_page(tmp_path):
    picture = tmp_path / "run.svg"
    with command("run", WALL_APPROACH, ROOT / "examples" / "programs" / "wall_approach.py",
                 "--live", "--duration", "20", "--svg", picture) as (process, url), \
            chromium() as browser:
        browser.load(url)
        # The run starts when the page opens, at real time: the robot drives at the wall and
        # the page follows it, path, ray and reading.
        wait_until(browser, 'parseFloat(document.getElementById("clock").textContent) > 2.5')
        seen = browser.evaluate("""(() => ({
            robot: document.getElementById("robot") !== null,
            path: document.querySelector("#table polyline.path").points.numberOfItems,
            ray: document.getElementById("range0").textContent,
            reading: document.getElementById("value0").textContent,
            label: document.querySelector("#table .label text").textContent,
            pose: document.getElementById("pose").textContent,
            state: document.getElementById("state").textContent,
        }))()""")
        assert seen["robot"] and seen["path"] > 5, seen
        assert seen["state"] == "running at 1x real time"
        x = float(re.match(r"x ([\d.]+) cm", seen["pose"])[1])
        # The front sensor (mounted at 9 cm, the pose point at -3 cm: 12 cm ahead of it; 80 cm
        # of range) sees the wall's face at x = 188, within its range by now.
        assert float(seen["ray"].removesuffix(" cm")) == pytest.approx(188 - (x + 12), abs=0.1)
        assert seen["label"] == f"port 0 (front): {seen['reading']}"

        # Paused, the clock stands still, within a sleep or not.
        click(browser, "pause")
        wait_until(browser, 'document.getElementById("state").textContent.startsWith("paused")')
        stopped = clock(browser)
        time.sleep(0.6)
        assert clock(browser) == stopped
        assert browser.evaluate('document.getElementById("pause").textContent') == "Resume"
        # A single step: to the end of the program's sleep, never more than a tick.
        click(browser, "step")
        wait_until(browser, f'parseFloat(document.getElementById("clock").textContent) > '
                            f'{stopped}')
        assert 0 < clock(browser) - stopped <= 0.05 + 1e-9
        click(browser, "pause")
        wait_until(browser, f'parseFloat(document.getElementById("clock").textContent) > '
                            f'{stopped + 0.5}')
        assert browser.errors() == []
        assert only_its_own_server(browser, url)

        # Closing the page ends the command, with its summary and its reports.
        ended_at = clock(browser)
        browser.call("Page.navigate", url="about:blank")
        out, err = process.communicate(timeout=30)
    assert process.returncode == 0, err
    ended = re.search(r"^ended       the page was closed at ([\d.]+) s$", out, re.MULTILINE)
    assert ended is not None, out
    assert ended_at <= float(ended[1]) < ended_at + 3
    assert "simulated   " in out and err == ""
    ET.parse(picture)
    # And its server with it.
    port = int(url.split(":")[2].split("/")[0])
    with pytest.raises(OSError):
        socket.create_connection(("127.0.0.1", port), timeout=5).close()


def test_when_the_run_ends_the_page_says_how_and_the_command_is_done():
    with command("run", WALL_APPROACH, ROOT / "examples" / "programs" / "wall_approach.py",
                 "--live", "--duration", "1") as (process, url), chromium() as browser:
        browser.load(url)
        said = wait_until(browser, """(() => {
            const state = document.getElementById("state").textContent;
            return state.startsWith("The run has ended") && state;
        })()""")
        out, err = process.communicate(timeout=30)
        assert browser.evaluate('document.getElementById("pause").disabled')
        # The wall is still beyond the front sensor's 80 cm: it sees nothing, which is not a
        # wall at 80 cm.
        x = float(re.match(r"x ([\d.]+) cm",
                           browser.evaluate('document.getElementById("pose").textContent'))[1])
        assert 188 - (x + 12) > 80
        assert browser.evaluate('document.getElementById("range0").textContent') == \
            "nothing within 80 cm"
        assert browser.evaluate('document.getElementById("value0").textContent') == "275"
        assert browser.errors() == []
    assert said == ("The run has ended: time up at 1.000 s. corvel-sim has finished; the page "
                    "shows where it stopped.")
    assert (process.returncode, err) == (0, "")
    assert "ended       time up at 1.000 s" in out.splitlines()


@pytest.mark.alone
def test_ctrl_c_ends_a_live_run_that_waits_for_its_page():
    with command("run", WALL_APPROACH, ROOT / "examples" / "programs" / "wall_approach.py",
                 "--live") as (process, _):
        time.sleep(0.5)
        process.send_signal(signal.SIGINT)
        out, _ = process.communicate(timeout=30)
    assert process.returncode == 130
    assert "ended       interrupted (Ctrl-C) at 0.000 s" in out.splitlines()


# --- driving by keyboard ---------------------------------------------------------------------

@pytest.fixture(scope="module")
def drive():
    """corvel-sim drive on the mecanum scene, its page open in Chromium."""
    with command("drive", MECANUM) as (process, url), chromium() as browser:
        browser.call("Emulation.setFocusEmulationEnabled", enabled=True)
        browser.load(url)
        wait_until(browser, 'document.getElementById("state").textContent.startsWith("driving")')
        yield browser, url, process


ARROWS = {"ArrowUp": 38, "ArrowDown": 40, "ArrowLeft": 37, "ArrowRight": 39}


def key(browser, kind, name):
    """A key going down ("keyDown") or up ("keyUp"), as the keyboard sends it."""
    if name in ARROWS:
        event = {"key": name, "code": name, "windowsVirtualKeyCode": ARROWS[name]}
    elif name == " ":
        event = {"key": name, "code": "Space", "windowsVirtualKeyCode": 32}
    else:
        event = {"key": name, "code": f"Key{name.upper()}",
                 "windowsVirtualKeyCode": ord(name.upper())}
    if kind == "keyDown" and name not in ARROWS:
        event["text"] = name
    browser.call("Input.dispatchKeyEvent", type=kind, **event)


def hold(browser, name, seconds):
    """Holds a key down for `seconds`, as a person would."""
    key(browser, "keyDown", name)
    time.sleep(seconds)
    key(browser, "keyUp", name)


def put_down(browser, x, y, theta):
    before = clock(browser)
    post(browser, {"place": {"x": x, "y": y, "theta": theta}})
    wait_until(browser, f'parseFloat(document.getElementById("clock").textContent) > {before}')
    # Once the robot has stopped there.
    time.sleep(0.3)


# key -> (how far the robot should move along its heading, to its left, and turn: the sign)
KEYS = [
    ("ArrowUp", (1, 0, 0)),
    ("w", (1, 0, 0)),
    ("ArrowDown", (-1, 0, 0)),
    ("ArrowLeft", (0, 0, 1)),
    ("d", (0, 0, -1)),
    ("q", (0, 1, 0)),
    ("e", (0, -1, 0)),
]


def settled(browser, seconds=20):
    """The pose the page shows once the robot stands still: the same over a tenth of a
    simulated second or more (real time says nothing of a run paced on a loaded machine)."""
    deadline = time.monotonic() + seconds
    still, since = pose(browser), clock(browser)
    while time.monotonic() < deadline:
        time.sleep(0.05)
        now, at = pose(browser), clock(browser)
        if now != still:
            still, since = now, at
        elif at - since >= 0.1:
            return still
    pytest.fail(f"the robot did not come to rest within {seconds} s")


@pytest.mark.parametrize("name, signs", KEYS)
def test_keys_drive_the_robot_the_right_way(drive, name, signs):
    browser, _, _ = drive
    # Facing up the table at 45 degrees, so that no move lies along one axis only.
    put_down(browser, 100, 50, math.pi / 4)
    x0, y0, theta0 = pose(browser)
    c, s = math.cos(theta0), math.sin(theta0)
    least = (3.0, 3.0, 0.2)  # cm ahead, cm to the left, rad turned

    def moved():
        x1, y1, theta1 = pose(browser)
        return ((x1 - x0) * c + (y1 - y0) * s, -(x1 - x0) * s + (y1 - y0) * c,
                math.remainder(theta1 - theta0, 2 * math.pi))

    # The key is held until the page shows the robot gone far enough some way (not
    # necessarily the right one), however long that takes in real time on a loaded machine;
    # then the robot comes to rest.
    key(browser, "keyDown", name)
    try:
        deadline = time.monotonic() + 20
        while (all(abs(amount) <= most for amount, most in zip(moved(), least))
               and time.monotonic() < deadline):
            time.sleep(0.02)
    finally:
        key(browser, "keyUp", name)
    settled(browser)
    went = moved()
    for sign, amount, most in zip(signs, went, least):
        if sign == 0:
            assert abs(amount) < most / 4, (name, went)
        else:
            assert amount * sign > most, (name, went)
    assert browser.errors() == []


def test_space_stops_the_robot(drive):
    browser, _, _ = drive
    put_down(browser, 60, 40, 0)
    key(browser, "keyDown", "ArrowUp")
    time.sleep(0.3)
    key(browser, "keyDown", " ")
    time.sleep(0.5)
    stopped = pose(browser)
    time.sleep(0.5)
    assert pose(browser) == stopped and stopped[0] > 65
    key(browser, "keyUp", "ArrowUp")


def test_readings_change_as_the_robot_nears_a_wall(drive):
    browser, _, _ = drive
    # The left sensor sits 10 cm left of the pose point and looks left, at the wall's face.
    put_down(browser, 100, 40, 0)
    samples = []
    key(browser, "keyDown", "q")
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        found = browser.evaluate("""[document.getElementById("range0").textContent,
                                     document.getElementById("value0").textContent,
                                     document.getElementById("pose").textContent]""")
        samples.append((float(found[0].removesuffix(" cm")), int(found[1])))
        if samples[-1][0] < 12:
            break
        time.sleep(0.05)
    key(browser, "keyUp", "q")
    rays = [ray for ray, _ in samples]
    readings = {reading for _, reading in samples}
    assert rays[0] == pytest.approx(108.5 - 50, abs=0.5)
    assert rays[-1] < 12, samples
    assert all(b <= a + 0.2 for a, b in zip(rays, rays[1:])), samples
    # Beyond 45 cm the sensor reads its flat 188; nearer, its curve rises.
    assert min(readings) == 188 and max(readings) > 500, samples


def on_screen(browser, x, y):
    """Where the table's point (x, y) cm is on the screen."""
    return browser.evaluate(f"""(() => {{
        const table = document.getElementById("table");
        const [px, py] = CorvelTable.pixel(LIVE.view, {x}, {y});
        const p = new DOMPoint(px, py).matrixTransform(table.getScreenCTM());
        return [p.x, p.y];
    }})()""")


def drag(browser, start, end):
    """A drag with the left button from screen point `start` to `end`."""
    (sx, sy), (ex, ey) = start, end
    browser.call("Input.dispatchMouseEvent", type="mousePressed", x=sx, y=sy, button="left",
                 clickCount=1)
    for k in range(1, 11):
        browser.call("Input.dispatchMouseEvent", type="mouseMoved", x=sx + (ex - sx) * k / 10,
                     y=sy + (ey - sy) * k / 10, button="left", buttons=1)
    browser.call("Input.dispatchMouseEvent", type="mouseReleased", x=ex, y=ey, button="left",
                 clickCount=1)


def test_a_click_puts_the_robot_down_there_and_a_wall_refuses_it(drive):
    browser, _, _ = drive

    def screen(x, y):
        return on_screen(browser, x, y)

    def click_at(x, y):
        sx, sy = screen(x, y)
        for kind in ("mousePressed", "mouseReleased"):
            browser.call("Input.dispatchMouseEvent", type=kind, x=sx, y=sy, button="left",
                         clickCount=1)

    def near(x, y):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if math.dist(pose(browser)[:2], (x, y)) < 0.5:
                return True
            time.sleep(0.05)
        return False

    _, _, heading = pose(browser)
    click_at(150, 30)
    assert near(150, 30), pose(browser)
    assert pose(browser)[2] == pytest.approx(heading, abs=0.01)  # a click keeps the heading
    click_at(100, 110)  # on the wall
    message = wait_until(browser, 'document.getElementById("notice").textContent')
    found = re.fullmatch(r"the robot does not fit at \((.*), (.*)\) cm: it would overlap a wall",
                         message)
    assert found is not None, message
    assert (float(found[1]), float(found[2])) == pytest.approx((100, 110), abs=0.5)
    assert near(150, 30)
    # A drag puts it down where it began, facing the way it went.
    drag(browser, screen(60, 40), screen(60, 60))
    assert near(60, 40), pose(browser)
    assert pose(browser)[2] == pytest.approx(math.pi / 2, abs=0.02)
    assert browser.errors() == []


def test_a_drag_across_the_page_selects_no_text(drive):
    browser, _, _ = drive
    put_down(browser, 100, 60, 0)
    # From the robot out over its sensors' labels, the side panel and the title.
    drag(browser, on_screen(browser, 100, 60), (1200, 20))
    assert browser.evaluate("getSelection().toString()") == ""


def test_the_drive_page_loads_nothing_from_elsewhere(drive):
    browser, url, _ = drive
    assert only_its_own_server(browser, url)


def test_a_reload_keeps_the_run_and_its_path(drive):
    browser, url, process = drive
    put_down(browser, 60, 40, 0)
    hold(browser, "ArrowUp", 0.4)
    # Leaving, the page tells corvel-sim at once, naming its event stream (a browser may
    # keep the stream open a while, or close it first).
    browser.evaluate('window.dispatchEvent(new PageTransitionEvent("pagehide")); 1')
    beacons = []
    for _ in range(200):
        beacons = [event["params"]["request"] for event in browser.events
                   if event.get("method") == "Network.requestWillBeSent"
                   and event["params"]["request"]["url"] == url + "command"
                   and "leave" in event["params"]["request"].get("postData", "")]
        if beacons:
            break
        browser.evaluate("new Promise(done => setTimeout(done, 50))")
    assert [beacon["method"] for beacon in beacons] == ["POST"]
    assert re.fullmatch(r'\{"leave":\d+\}', beacons[0]["postData"]), beacons[0]
    # The run is held; a reload within the grace lets it go on.
    before = clock(browser)
    browser.load(url)
    wait_until(browser, f'parseFloat(document.getElementById("clock").textContent) > {before}')
    # The whole path so far comes again, in its pieces: one for each time the robot was put
    # down.
    pieces = browser.evaluate('document.querySelectorAll("#table polyline.path").length')
    assert pieces >= 2 and process.poll() is None


# --- the server -------------------------------------------------------------------------------

def request(url, method="GET", headers=None, body=None):
    """(status, body) of a request to the live page's server."""
    asked = urllib.request.Request(url, method=method, headers=headers or {}, data=body)
    try:
        with urllib.request.urlopen(asked, timeout=10) as answer:
            return answer.status, answer.read().decode()
    except urllib.error.HTTPError as error:
        return error.code, error.read().decode()


def test_the_server_answers_its_own_page_alone():
    with command("drive", MECANUM) as (process, url):
        port = int(url.split(":")[2].split("/")[0])
        token = url.split("/")[3]
        command_url = url + "command"
        json_type = {"Content-Type": "application/json"}
        cases = [
            # what, (method, address, headers, body), (status, body)
            ("the page", ("GET", url, {}, None), 200),
            ("no token", ("GET", f"http://127.0.0.1:{port}/", {}, None),
             (403, "open the address that corvel-sim printed, with its token\n")),
            ("another token", ("GET", url.replace(token, "x" * len(token)), {}, None),
             (403, "open the address that corvel-sim printed, with its token\n")),
            ("part of the token", ("GET", url.replace(token, token[:4]), {}, None),
             (403, "open the address that corvel-sim printed, with its token\n")),
            ("an empty token", ("GET", f"http://127.0.0.1:{port}//", {}, None),
             (403, "open the address that corvel-sim printed, with its token\n")),
            ("a site renamed to this address", ("GET", url, {"Host": f"evil.example:{port}"},
                                                None),
             (403, f"ask for 127.0.0.1:{port} or localhost:{port}\n")),
            ("another page's command", ("POST", command_url,
                                        {**json_type, "Origin": "http://evil.example"},
                                        b'{"pause": true}'),
             (403, "commands come from the live page only\n")),
            ("the page's own command", ("POST", command_url,
                                        {**json_type, "Origin": f"http://localhost:{port}"},
                                        b'{"keys": []}'), (204, "")),
            ("a command that means nothing", ("POST", command_url, json_type,
                                              b'{"jump": true}'),
             (400, "unknown command: jump\n")),
            ("not JSON", ("POST", command_url, json_type, b"pause"),
             (400, "not JSON: Expecting value at line 1, column 1\n")),
            ("a key it does not know", ("POST", command_url, json_type, b'{"keys": ["up"]}'),
             (400, "keys is a list of key names from back, forward, left, right, "
                   "strafe-left, strafe-right\n")),
            ("nowhere", ("GET", url + "elsewhere", {}, None), (404, "no such page\n")),
        ]
        for what, (method, address, headers, body), expected in cases:
            status, text = request(address, method, headers, body)
            if isinstance(expected, int):
                assert status == expected, what
            else:
                assert (status, text) == expected, what
        # It listens on the loopback interface only: this machine's other addresses refuse.
        outward = outward_address()
        if outward is not None:
            with pytest.raises(OSError):
                socket.create_connection((outward, port), timeout=5).close()
        assert process.poll() is None  # none of this ended the command


def test_hundreds_of_connections_that_never_finish_a_request_leave_the_page_and_run_alone():
    # Within this process's file descriptors, and the server's (which has the same limit).
    soft, _ = resource.getrlimit(resource.RLIMIT_NOFILE)
    count = min(400, soft // 4)
    with command("run", WALL_APPROACH, PROGRAM, "--live", "--duration", "1") as (process, url), \
            chromium() as browser:
        port = int(url.split(":")[2].split("/")[0])
        quiet = []
        try:
            for k in range(count):
                client = socket.create_connection(("127.0.0.1", port), timeout=30)
                # Nothing at all, or half a request line.
                client.sendall(b"GET /" if k % 2 else b"")
                quiet.append(client)
            browser.load(url)
            wait_until(browser, 'document.getElementById("state").textContent'
                                '.startsWith("The run has ended")')
            out, err = process.communicate(timeout=30)
        finally:
            for client in quiet:
                client.close()
    assert (process.returncode, err) == (0, "")
    assert "ended       time up at 1.000 s" in out.splitlines()


BROWSER_SCRIPT = """#!/bin/sh
# Records what it was asked to open, and the modes of that file and of its folder.
echo "$1" > "$0.address"
file="${1#file://}"
stat -c %a "$file" "$(dirname "$file")" > "$0.modes" 2>&1
touch "$0.done"
"""


@pytest.mark.parametrize("served, lingers", [(True, False), (False, False), (True, True)],
                         ids=["page served", "page never served",
                              "browser command in the foreground"])
def test_open_gives_the_browser_a_private_file_that_leads_to_the_page_never_the_token(
        tmp_path, served, lingers):
    browser_command = tmp_path / "browser"
    # A browser command may stay until its browser is closed: the run goes on meanwhile.
    lingering = "exec sleep 60 >/dev/null 2>&1\n" if lingers else ""
    browser_command.write_text(BROWSER_SCRIPT + lingering)
    browser_command.chmod(0o755)
    env = {**os.environ, "BROWSER": str(browser_command)}
    with command("drive", MECANUM, "--open", env=env) as (process, url):
        # The command opens the browser once it has printed the address.
        for _ in range(600):
            if (tmp_path / "browser.done").exists():
                break
            time.sleep(0.05)
        address = (tmp_path / "browser.address").read_text().strip()
        token = url.split("/")[3]
        assert address.startswith("file:///") and token not in address, address
        assert (tmp_path / "browser.modes").read_text().split() == ["600", "700"]
        redirect = Path(address.removeprefix("file://"))
        if served:
            # The file leads a browser to the page; once the page is served, it is gone.
            with chromium() as browser:
                browser.load(address)
                wait_until(browser, f"location.href === {json.dumps(url)}")
                # The address changes before the page's document is there.
                wait_until(browser, 'document.getElementById("state")?.textContent'
                                    '.startsWith("driving") === true')
            assert not redirect.exists() and not redirect.parent.exists()
        else:
            assert redirect.exists()
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=30)
    assert (process.returncode, err) == (130, "")
    assert not redirect.parent.exists()


def outward_address():
    """One of this machine's addresses that is not loopback, if it has one."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        try:
            probe.connect(("192.0.2.1", 9))  # a documentation address: nothing is sent
            address = probe.getsockname()[0]
        except OSError:
            return None
    return None if address.startswith("127.") else address


# --- the command line ------------------------------------------------------------------------

def sim(*args):
    return subprocess.run([SIM, *map(str, args)], capture_output=True, text=True, timeout=120)


PROGRAM = ROOT / "examples" / "programs" / "wall_approach.py"
REFUSED = [
    (["run", WALL_APPROACH, PROGRAM, "--port", "8000"], "--port is for the live page: add --live"),
    (["run", WALL_APPROACH, PROGRAM, "--open"], "--open is for the live page: add --live"),
    (["run", WALL_APPROACH, "--live"],
     "--live shows a Python program's run: give the program file after the scene"),
    (["run", WALL_APPROACH, PROGRAM, "--live", "--realtime"],
     "--live paces the run itself (real time, or faster from the page): leave out --realtime"),
    (["run", WALL_APPROACH, PROGRAM, "--live", "--port", "70000"],
     "--port must be 0 to 65535, got 70000"),
    (["drive", WALL_APPROACH, "--port", "-1"], "--port must be 0 to 65535, got -1"),
    (["drive", WALL_APPROACH, "--seed", "-1"], "--seed must be 0 to 4294967295, got -1"),
]


@pytest.mark.parametrize("args, message", REFUSED)
def test_live_options_that_cannot_work_are_refused_before_anything_runs(args, message):
    result = sim(*args)
    assert (result.returncode, result.stderr, result.stdout) == (1, f"corvel-sim: {message}\n",
                                                                 "")


def test_a_port_in_use_is_refused_with_the_reason():
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        result = sim("drive", MECANUM, "--port", port)
    assert result.returncode == 1
    assert result.stderr == (f"corvel-sim: the live page cannot listen on 127.0.0.1 port "
                             f"{port}: Address already in use\n")
    assert result.stdout == ""
