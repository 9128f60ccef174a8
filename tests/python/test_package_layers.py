"""corvel_sim keeps its layers (the contract in pyproject.toml, checked by import-linter over
the source package), and what users reach of it stays where they reach it: every public name,
every import path the docs show, the console script and the pytest plugin."""

from __future__ import annotations

import importlib
import re
import shutil
import subprocess
import sys
import tomllib
from pathlib import Path

import pytest

import corvel_sim
from conftest import ROOT

SOURCES = ROOT / "modules" / "corvel-sim" / "python"
PYPROJECT = ROOT / "pyproject.toml"


def lint_imports(sources: Path) -> subprocess.CompletedProcess[str]:
    """import-linter's verdict on the package under `sources`, against our contract."""
    lint = Path(sys.executable).parent / "lint-imports"
    return subprocess.run(
        [str(lint), "--config", str(PYPROJECT), "--no-cache", "--no-logo"],
        env={"PYTHONPATH": str(sources), "PATH": "/usr/bin:/bin"},
        cwd=sources, capture_output=True, text=True, timeout=120)


def test_the_package_keeps_its_layers():
    result = lint_imports(SOURCES)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "Contracts: 1 kept, 0 broken." in result.stdout


# An import that goes up a layer, or across between siblings, in each of the forms it can take.
@pytest.mark.parametrize("module, planted, broken", [
    ("run/errors.py", "from corvel_sim.cli.terminal import ProgressBar\n",
     "corvel_sim.run is not allowed to import corvel_sim.cli"),
    ("run/settings.py", "def _late():\n    from corvel_sim.experiments import trial_run\n",
     "corvel_sim.run is not allowed to import corvel_sim.experiments"),
    ("pages/trials_page.py",
     "from typing import TYPE_CHECKING\nif TYPE_CHECKING:\n"
     "    from corvel_sim.experiments.trials_report import TrialsReport\n",
     "corvel_sim.pages is not allowed to import corvel_sim.experiments"),
    ("experiments/seeded_trials.py", "import corvel_sim.live.state\n",
     "corvel_sim.experiments is not allowed to import corvel_sim.live"),
    ("live/path.py", "from corvel_sim.experiments.sweep_grid import Grid\n",
     "corvel_sim.live is not allowed to import corvel_sim.experiments"),
    ("cli/terminal.py", "from corvel_sim import command\n",
     "corvel_sim.cli is not allowed to import corvel_sim.command"),
])
def test_an_import_against_the_layers_breaks_the_contract(tmp_path, module, planted, broken):
    shutil.copytree(SOURCES / "corvel_sim", tmp_path / "corvel_sim")
    target = tmp_path / "corvel_sim" / module
    target.write_text(target.read_text() + "\n\n" + planted)
    result = lint_imports(tmp_path)
    assert result.returncode == 1, result.stdout + result.stderr
    assert broken in result.stdout


@pytest.mark.parametrize("name", corvel_sim.__all__)
def test_every_public_name_imports(name):
    assert getattr(corvel_sim, name) is getattr(importlib.import_module("corvel_sim"), name)
    assert name in dir(corvel_sim)


def resolve(dotted: str) -> object:
    """What `a.b.c` names: the longest module prefix that imports, then attributes."""
    parts = dotted.split(".")
    for split in range(len(parts), 0, -1):
        try:
            value: object = importlib.import_module(".".join(parts[:split]))
        except ModuleNotFoundError:
            continue
        for attribute in parts[split:]:
            value = getattr(value, attribute)
        return value
    raise ModuleNotFoundError(dotted)


def documented_paths() -> list[str]:
    """Every corvel_sim path the README, docs and examples show: in import lines and as
    `corvel_sim.x.y` in the text."""
    paths = set()
    for page in [ROOT / "README.md", *(ROOT / "docs").glob("*.md"),
                 *(ROOT / "examples").rglob("*.py")]:
        text = page.read_text(encoding="utf-8")
        for module, names in re.findall(r"^\s*from (corvel_sim[\w.]*) import ([\w, ]+)$", text,
                                        re.MULTILINE):
            paths |= {f"{module}.{name.strip()}" for name in names.split(",")}
        paths |= set(re.findall(r"`(corvel_sim(?:\.\w+)+)", text))
    return sorted(paths)


@pytest.mark.parametrize("dotted", documented_paths())
def test_every_documented_path_imports(dotted):
    assert resolve(dotted) is not None


def test_the_entry_points_name_what_is_there():
    project = tomllib.loads(PYPROJECT.read_text())["project"]
    assert callable(resolve(project["scripts"]["corvel-sim"].replace(":", ".")))
    plugin = resolve(project["entry-points"]["pytest11"]["corvel_sim"])
    assert callable(getattr(plugin, "pytest_configure")) and hasattr(plugin, "sim")

