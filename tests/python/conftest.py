"""Shared helpers for the Python tests.

The modules under test come from CORVEL_MODULE_DIR (the developer build's python/ folder), or,
when it is not set, from wherever the interpreter finds them (an installed wheel). Test-only
modules come from CORVEL_TEST_MODULE_DIR.
"""

from __future__ import annotations

import ctypes
import glob
import os
import struct
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest
from elftools.elf.elffile import ELFFile

ROOT = Path(__file__).resolve().parents[2]
MODULE_DIR = os.environ.get("CORVEL_MODULE_DIR")
TEST_MODULE_DIR = os.environ.get("CORVEL_TEST_MODULE_DIR")

for _path in (TEST_MODULE_DIR, MODULE_DIR):
    if _path:
        sys.path.insert(0, _path)
sys.path.append(str(ROOT / "scripts"))


def module_env() -> dict[str, str]:
    """The environment for a fresh interpreter that finds the same modules as this one."""
    env = dict(os.environ)
    # The tests' own folder too, so that a fresh interpreter can import these helpers.
    paths = [p for p in (MODULE_DIR, TEST_MODULE_DIR) if p] + [str(Path(__file__).parent)]
    if env.get("PYTHONPATH"):
        paths.append(env["PYTHONPATH"])
    env["PYTHONPATH"] = os.pathsep.join(paths)
    return env


def run_python(code: str, python: str = sys.executable) -> subprocess.CompletedProcess[str]:
    """Runs `code` in a fresh interpreter; module state starts empty there."""
    return subprocess.run(
        [python, "-c", textwrap.dedent(code)],
        env=module_env(),
        capture_output=True,
        text=True,
        timeout=120,
    )


def run_python_ok(code: str, python: str = sys.executable) -> str:
    result = run_python(code, python)
    assert result.returncode == 0, f"stdout:\n{result.stdout}\nstderr:\n{result.stderr}"
    return result.stdout


def find_interpreter(version: str) -> str | None:
    """A CPython interpreter of `version` ("3.13"): $CORVEL_PYTHON_<major><minor>, pyenv's
    builds, or pythonX.Y on PATH."""
    override = os.environ.get("CORVEL_PYTHON_" + version.replace(".", ""))
    candidates = [override] if override else []
    pyenv_root = os.environ.get("PYENV_ROOT", str(Path.home() / ".pyenv"))
    candidates += sorted(glob.glob(f"{pyenv_root}/versions/{version}.*/bin/python{version}"),
                         reverse=True)
    for directory in os.environ.get("PATH", "").split(os.pathsep):
        candidates.append(os.path.join(directory, f"python{version}"))
    for candidate in candidates:
        if candidate and os.access(candidate, os.X_OK):
            probe = subprocess.run([candidate, "-c", "import sys; print(sys.version[:5])"],
                                   capture_output=True, text=True)
            if probe.returncode == 0 and probe.stdout.startswith(version):
                return candidate
    return None


class LocalFunctions:
    """Calls functions that an extension module keeps local (not exported), found through the
    module's symbol table. The module must not be stripped."""

    def __init__(self, module_path: str, exported: str):
        self._symbols: dict[str, int] = {}
        with open(module_path, "rb") as handle:
            symtab = ELFFile(handle).get_section_by_name(".symtab")
            if symtab is None:
                pytest.skip(f"{module_path} is stripped; run against the developer build")
            for symbol in symtab.iter_symbols():
                if symbol["st_info"]["type"] == "STT_FUNC" and symbol["st_value"]:
                    self._symbols[symbol.name] = symbol["st_value"]
        # The same path that Python loaded: dlopen hands back the module already in memory.
        library = ctypes.CDLL(module_path)
        loaded = ctypes.cast(getattr(library, exported), ctypes.c_void_p).value
        self._base = loaded - self._symbols[exported]

    def function(self, mangled: str, restype, *argtypes):
        assert mangled in self._symbols, f"{mangled} is not in the module"
        prototype = ctypes.CFUNCTYPE(restype, *argtypes)
        return prototype(self._base + self._symbols[mangled])


def elf_dependencies(path: str) -> set[str]:
    with open(path, "rb") as handle:
        dynamic = ELFFile(handle).get_section_by_name(".dynamic")
        return {tag.needed for tag in dynamic.iter_tags() if tag.entry.d_tag == "DT_NEEDED"}


def elf_exports(path: str) -> set[str]:
    """The symbols the shared object defines for others to use."""
    with open(path, "rb") as handle:
        dynsym = ELFFile(handle).get_section_by_name(".dynsym")
        return {
            symbol.name
            for symbol in dynsym.iter_symbols()
            if symbol.name
            and symbol["st_shndx"] != "SHN_UNDEF"
            and symbol["st_info"]["bind"] in ("STB_GLOBAL", "STB_WEAK", "STB_GNU_UNIQUE")
        }


# Shared objects that every C++ program needs: the C and C++ runtimes.
RUNTIME_LIBRARIES = {
    "libstdc++.so.6",
    "libm.so.6",
    "libgcc_s.so.1",
    "libc.so.6",
    "ld-linux-x86-64.so.2",
    "ld-linux-aarch64.so.1",
}


def f32(value: float) -> float:
    """`value` rounded to single precision, as the simulator computes."""
    return struct.unpack("f", struct.pack("f", value))[0]


def distance_raw(d: float, rng: float) -> int:
    """The simulated distance sensor's reading for an obstacle `d` cm away with a range of
    `rng` cm, computed in single precision like the simulator, cut to an int."""
    d = f32(d)
    if d >= rng:
        return 275
    if d >= 45:
        return 188
    if d <= 3:
        return int(f32(d * 242.5))
    if d <= 10:
        return 727
    e = f32(f32(d * f32(0.0444)) - f32(1.2222))
    return int(f32(f32(307.75 - f32(e * f32(279.3))) + f32(f32(e * e) * f32(180.9))))


# Suites of the Python side alone: browsers driving the pages, signals to whole commands, the
# fan-out of trials, sweeps and comparisons over processes. The native code they pass through
# is the one the other suites run, so the sanitizer stage leaves them out (-m "not
# python_side"): there they would only add minutes, no native path.
PYTHON_SIDE = {
    "test_command_endings.py", "test_compare.py", "test_html_replay.py", "test_live_page.py",
    "test_live_server.py", "test_pytest_plugin.py", "test_run_control.py",
    "test_scene_preview.py", "test_settings_and_checks.py", "test_sweep.py",
    "test_trials_trust.py",
}


def pytest_collection_modifyitems(config, items):
    for item in items:
        if item.path.name in PYTHON_SIDE:
            item.add_marker(pytest.mark.python_side)
    # The checks of what ships build a wheel, minutes of compiling: started first, they overlap
    # the rest of the suite on the other workers instead of running on alone at its end.
    items.sort(key=lambda item: item.get_closest_marker("packaging") is None)

