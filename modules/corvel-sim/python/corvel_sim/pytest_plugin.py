"""pytest plugin: a fresh simulation for each test, as the ``sim`` fixture.

Which scene a test gets, first match wins:

- a ``scene`` marker on the test, its class or its module:
  ``@pytest.mark.scene("scenes/arena.json", seed=3)``, the path relative to the test file;
- the ``corvel_scene`` ini option, relative to the ini file's folder (the rootdir without one).

The seed is the marker's ``seed``, else the ``corvel_seed`` ini option, else 0. Override the
``sim_scene`` or ``sim_seed`` fixtures for anything else. The simulation is detached after
the test, whatever happened in it. Each process has one platform, so tests in one process run
one at a time; pytest-xdist's worker processes run them side by side.

The ``trials`` fixture runs a program over many seeds of the same scene and returns the report;
``require`` fails the test, naming the failing seeds, below a success rate::

    @pytest.mark.scene("scenes/track-realistic.json")
    def test_follows_the_line_almost_always(trials):
        trials(line_follower, runs=100).require(0.95)
"""

from __future__ import annotations

import os
from collections.abc import Callable, Iterator
from pathlib import Path
from typing import TYPE_CHECKING, Any

import pytest

if TYPE_CHECKING:
    from corvel_sim.run.simulation import Simulation
    from corvel_sim.experiments.seeded_trials import TrialsReport


def pytest_addoption(parser: pytest.Parser) -> None:
    parser.addini("corvel_scene", "Scene file for the sim fixture when a test has no scene "
                  "marker, relative to the ini file's folder")
    parser.addini("corvel_seed", "Noise seed for the sim fixture (default 0)", default="0")


def pytest_configure(config: pytest.Config) -> None:
    config.addinivalue_line(
        "markers",
        "scene(path, seed=None): the scene file the sim fixture loads, relative to the test "
        "file, and optionally its seed")


@pytest.fixture
def sim_scene(request: pytest.FixtureRequest) -> Path:
    """The scene file the ``sim`` fixture loads."""
    marker = request.node.get_closest_marker("scene")
    if marker is not None:
        if not marker.args:
            raise pytest.UsageError("the scene marker needs the scene file: "
                                    "@pytest.mark.scene('path/to/scene.json')")
        # Normalised, so that messages name tests/../scenes/a.json as scenes/a.json.
        return Path(os.path.normpath(Path(request.node.path).parent / str(marker.args[0])))
    configured = request.config.getini("corvel_scene")
    if not configured:
        raise pytest.UsageError(
            "the sim fixture needs a scene: mark the test with "
            "@pytest.mark.scene('path/to/scene.json'), set corvel_scene in the ini file, "
            "or override the sim_scene fixture")
    base = request.config.inipath.parent if request.config.inipath else request.config.rootpath
    return base / str(configured)


@pytest.fixture
def sim_seed(request: pytest.FixtureRequest) -> int:
    """The noise seed of the ``sim`` fixture's simulation."""
    marker = request.node.get_closest_marker("scene")
    if marker is not None and marker.kwargs.get("seed") is not None:
        return int(marker.kwargs["seed"])
    return int(request.config.getini("corvel_seed"))


@pytest.fixture
def sim(sim_scene: Path, sim_seed: int) -> Iterator[Simulation]:
    """A fresh simulation of the test's scene, attached for the test and detached after it."""
    from corvel_sim.run.simulation import Simulation

    simulation = Simulation.load(sim_scene, seed=sim_seed)
    try:
        yield simulation
    finally:
        simulation.close()


@pytest.fixture
def trials(sim_scene: Path) -> Callable[..., TrialsReport]:
    """``trials(program, runs=100, **options)``: the program's trials on the test's scene (see
    ``corvel_sim.trials`` for the options), run in worker processes."""
    from corvel_sim.experiments.seeded_trials import trials as run_trials

    def run(program: Any, runs: int = 100, **options: Any) -> TrialsReport:
        return run_trials(sim_scene, program, runs=runs, **options)

    return run
