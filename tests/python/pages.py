"""Helpers for the tests of corvel-sim's pages and pictures: headless Chromium driven over the
DevTools protocol, the run data a replay carries, boxes that overlap."""

from __future__ import annotations

import json
import os
import queue
import re
import shutil
import subprocess
import tempfile
import threading
import time
import urllib.request
from contextlib import contextmanager
from pathlib import Path

import pytest


def find_browser():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        found = shutil.which(name)
        if found:
            return found
    return None


class Navigating(Exception):
    """A page expression could not be evaluated because the page was being replaced."""


class Navigating(Exception):
    """A page expression could not be evaluated because the page was being replaced."""


class Browser:
    """Headless Chromium with one page, driven over the DevTools protocol on a loopback port."""

    # What DevTools answers when the document under a command goes away mid-command.
    NAVIGATING = ("Inspected target navigated or closed", "Execution context was destroyed",
                  "Cannot find context with specified id")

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
        """The result of a DevTools command; `Navigating` if the page navigated under it."""
        self.next_id += 1
        self.socket.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            message = json.loads(self.socket.recv())
            if message.get("id") == self.next_id:
                error = message.get("error", {}).get("message", "")
                if any(text in error for text in self.NAVIGATING):
                    raise Navigating(error)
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

    def load(self, url, width=1280, height=720):
        """Opens `url` in a fresh document on a width x height screen, and waits for it."""
        self.call("Runtime.enable")
        self.call("Log.enable")
        self.call("Page.enable")
        self.call("Network.enable")
        self.call("Emulation.setDeviceMetricsOverride", width=width, height=height,
                  deviceScaleFactor=1, mobile=False)
        # From a blank page, so that a change of the address's fragment alone still loads.
        self.events.clear()
        self.call("Page.navigate", url="about:blank")
        self.wait_for("Page.loadEventFired")
        self.events.clear()
        self.call("Page.navigate", url=url)
        self.wait_for("Page.loadEventFired")

    def evaluate(self, expression):
        """The value of a script expression in the page; a promise's, once it settles."""
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True,
                           awaitPromise=True)
        assert "exceptionDetails" not in result, result
        return result["result"].get("value")

    # Keys as Input.dispatchKeyEvent takes them: the key's code and Windows key code, and the
    # text it types, if any.
    KEYS = {"ArrowLeft": ("ArrowLeft", 37, ""), "ArrowRight": ("ArrowRight", 39, ""),
            "Home": ("Home", 36, ""), "End": ("End", 35, ""), " ": ("Space", 32, " "),
            "Enter": ("Enter", 13, "\r"), "Tab": ("Tab", 9, "")}
    MODIFIERS = {"Alt": 1, "Control": 2, "Meta": 4, "Shift": 8}

    def press(self, key, *modifiers):
        """Presses and releases `key` (a KeyboardEvent key, in KEYS) as the keyboard would,
        holding `modifiers` ("Alt", "Control", "Meta", "Shift")."""
        code, number, text = self.KEYS[key]
        held = sum(self.MODIFIERS[name] for name in modifiers)
        common = {"key": key, "code": code, "windowsVirtualKeyCode": number, "modifiers": held}
        self.call("Input.dispatchKeyEvent", type="keyDown" if text and not held else "rawKeyDown",
                  **common, **({"text": text} if text and not held else {}))
        self.call("Input.dispatchKeyEvent", type="keyUp", **common)

    def mouse(self, x, y, click=False):
        """Moves the mouse to the page point (x, y) (CSS pixels), and clicks there if asked."""
        self.call("Input.dispatchMouseEvent", type="mouseMoved", x=x, y=y)
        if click:
            for kind in ("mousePressed", "mouseReleased"):
                self.call("Input.dispatchMouseEvent", type=kind, x=x, y=y, button="left",
                          clickCount=1)

    def requests(self):
        """The address of every request the page made since it was loaded."""
        return [event["params"]["request"]["url"] for event in self.events
                if event.get("method") == "Network.requestWillBeSent"]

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


@contextmanager
def chromium():
    """A Browser for the length of a with block; skips the test where there is no Chromium."""
    executable = find_browser()
    if executable is None:
        pytest.skip("no Chromium here; scripts/test.sh installs Debian's chromium package")
    with tempfile.TemporaryDirectory() as profile:
        browser = Browser(executable, profile)
        try:
            yield browser
        finally:
            browser.close()


def artifact_dir(sim, tmp_path):
    """build/<preset>/artifacts next to the corvel-sim `sim` under test, or the test's tmp dir."""
    binary = Path(sim).resolve()
    if binary.parent.name == "bin" and (binary.parent.parent / "CMakeCache.txt").exists():
        folder = binary.parent.parent / "artifacts"
        folder.mkdir(exist_ok=True)
        return folder
    return tmp_path


def run_data(text):
    """The run that a replay carries for its scripts (its RUN)."""
    (data,) = re.findall(r"^const RUN = (.*);$", text, re.MULTILINE)
    return json.loads(data)


def overlapping(a, b, margin=0.01):
    """Whether boxes (left, top, right, bottom) share interior, beyond rounding (`margin`)."""
    return (a[0] < b[2] - margin and b[0] < a[2] - margin and a[1] < b[3] - margin
            and b[1] < a[3] - margin)


def label_boxes(root):
    """The label groups of an SVG picture (its parsed root), each as its text (its lines joined
    by spaces) and its box (left, top, right, bottom)."""
    svg = "{http://www.w3.org/2000/svg}"
    found = []
    for group in root.iter(svg + "g"):
        if group.get("class") == "label":
            rect = group.find(svg + "rect")
            left, top = float(rect.get("x")), float(rect.get("y"))
            found.append((" ".join(t.text for t in group.iter(svg + "text")),
                          (left, top, left + float(rect.get("width")),
                           top + float(rect.get("height")))))
    return found
