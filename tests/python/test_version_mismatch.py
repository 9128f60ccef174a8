"""A 3.12 build loaded by another interpreter refuses with its own version check."""

import importlib.util
import json

import pytest

from conftest import find_interpreter, run_python_ok


@pytest.mark.parametrize("module", ["irranger", "kinematics"])
def test_version_mismatch_under_python_313(module):
    python313 = find_interpreter("3.13")
    if python313 is None:
        pytest.skip("no CPython 3.13 interpreter on this machine")
    # Loaded by path, the module must reach its init function: the loader must not refuse it
    # first, and the init function must stop before doing anything (no tovana import).
    path = importlib.util.find_spec(module).origin
    out = run_python_ok(
        f"""
        import importlib.util, json, sys
        module_spec = importlib.util.spec_from_file_location({module!r}, {path!r})
        try:
            module_spec.loader.exec_module(importlib.util.module_from_spec(module_spec))
            error = None
        except ImportError as caught:
            error = caught
        print(json.dumps([type(error).__name__, str(error), sys.version,
                          {module!r} in sys.modules, "tovana" in sys.modules]))
        """,
        python=python313,
    )
    kind, message, version, loaded, tovana = json.loads(out)
    assert kind == "ImportError"
    assert message == ("Python version mismatch: module was compiled for Python 3.12, but the "
                       f"interpreter version is incompatible: {version}.")
    assert version.startswith("3.13")
    assert not loaded and not tovana
