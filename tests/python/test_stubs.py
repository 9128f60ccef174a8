"""The committed type stubs are what pybind11-stubgen makes of the modules under test."""

import subprocess
import sys

from conftest import ROOT, module_env

import generate_stubs  # noqa: E402  (scripts/ is put on sys.path below)


def test_committed_stubs_match_the_modules(tmp_path):
    result = subprocess.run(
        [sys.executable, str(ROOT / "scripts" / "generate_stubs.py"), "--out", str(tmp_path)],
        env=module_env(), capture_output=True, text=True, timeout=300,
    )
    assert result.returncode == 0, result.stderr
    for target in generate_stubs.STUBS.values():
        generated = (tmp_path / target).read_text()
        committed = (ROOT / target).read_text()
        assert generated == committed, (
            f"{target} is out of date; regenerate it with "
            f"PYTHONPATH=build/debug/python python scripts/generate_stubs.py")
