"""A run shown live in the browser, for ``corvel-sim run --live`` and ``corvel-sim drive``: the
page (web/live.html and its scripts, with the scene's table), its loopback server, and the
run's pacer that feeds it."""

from __future__ import annotations

from collections.abc import Callable
from typing import Literal

import corvel_sim._native as _native
from corvel_sim.live.run import LiveRun
from corvel_sim.live.server import Limits, LiveServer
from corvel_sim.live.state import LiveState
from corvel_sim.pages.page_text import html_text, script_json

#: Real seconds the server stays up once a run has ended, for open pages to hear it.
FAREWELL_SECONDS = 1.0


def live_page(scene: _native.Scene, title: str, mode: Literal["run", "drive"],
              strafe: bool) -> str:
    """The live page of `scene`: for a program's run, or for driving by keyboard (`strafe`:
    the robot can move sideways)."""
    view = _native.table_view(scene)
    table = view.pop("svg")
    # The page's settings, as web/live.js reads them, and its title: as text, whatever they hold.
    settings = script_json({"mode": mode, "strafe": strafe, "view": view})
    values = {"title": html_text(title), "table": table, "live": settings}
    return _native.fill_page("live.html", values)


class LivePage:
    """The live page of one run, served on 127.0.0.1:`port` (0: a free one) within `limits`
    from the moment it is made; :attr:`run` is the run's pacer. Binding a port in use raises
    OSError."""

    def __init__(self, scene: _native.Scene, title: str, mode: Literal["run", "drive"],
                 strafe: bool, port: int = 0, limits: Limits | None = None) -> None:
        self.state = LiveState()
        self.run = LiveRun(self.state)
        self._server = LiveServer(self.state, live_page(scene, title, mode, strafe), port,
                                  limits)
        #: How the run ended, as the summary says it: the page's last word.
        self.ended = "the command ended"

    @property
    def url(self) -> str:
        return self._server.url

    def when_served(self, on_served: Callable[[], None] | None) -> None:
        """Calls `on_served` (on the server's thread) each time the page itself is served."""
        self._server.when_served(on_served)

    def close(self) -> None:
        """The run has ended: open pages are told how, then the server stops."""
        if self.run.begun:
            self.run.end(self.ended)
            self.state.delivered(FAREWELL_SECONDS)
        self._server.close()
