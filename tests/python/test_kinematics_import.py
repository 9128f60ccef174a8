"""Importing kinematics, each scenario in a fresh interpreter."""

import importlib.util
import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import module_env, run_python_ok

EMPTY_TOVANA = str(Path(__file__).parent / "empty_tovana")
RAISING_TOVANA = str(Path(__file__).parent / "raising_tovana")


CAUSE_OF_FAILED_IMPORT = """
import json, sys
try:
    import kinematics
except ImportError as error:
    cause = error.__cause__
    print(json.dumps([type(error).__name__, str(error), type(cause).__name__, str(cause),
                      error.__context__ is cause, "kinematics" in sys.modules]))
"""


@pytest.mark.parametrize(
    "tovana_dir, cause",
    [
        (None, ["ModuleNotFoundError", "No module named 'tovana'"]),
        (RAISING_TOVANA, ["ValueError", "tovana.hal is broken"]),
    ],
)
def test_import_fails_with_the_tovana_import_error_as_cause(tmp_path, tovana_dir, cause):
    # Only the kinematics module (and the given tovana) on the path, and no site-packages.
    shutil.copy(importlib.util.find_spec("kinematics").origin, tmp_path)
    path = [str(tmp_path)] + ([tovana_dir] if tovana_dir else [])
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(path))
    result = subprocess.run([sys.executable, "-S", "-c", CAUSE_OF_FAILED_IMPORT], env=env,
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert json.loads(result.stdout) == ["ImportError", "initialization failed", *cause, True,
                                         False]


def test_import_after_another_module_registered_ikinematics_fails():
    out = run_python_ok(
        """
        import sys, corvel_test_fixtures
        corvel_test_fixtures.register_ikinematics()
        try:
            import kinematics
        except ImportError as error:
            print(error)
        print("kinematics" in sys.modules)
        """
    )
    assert out.splitlines() == ['generic_type: type "IKinematics" is already registered!',
                                "False"]


def test_results_of_unregistered_types_raise_type_error_with_the_cause():
    env = module_env()
    env["PYTHONPATH"] = EMPTY_TOVANA + os.pathsep + env["PYTHONPATH"]
    code = """
import json, kinematics, kinematics_fixtures as fx
print(kinematics.IKinematics.estimate_state.__doc__, end="")
drive = fx.RecordingDrive(motors=["hidden"])
out = [drive.wheel_count()]
for call in (drive.estimate_state, lambda: drive.motors):
    try:
        call()
    except TypeError as error:
        out.append([str(error), type(error.__cause__).__name__, str(error.__cause__)])
try:
    drive.apply_command(object(), 0.1)
except TypeError as error:
    out.append(str(error).split("Invoked with")[0])
print(json.dumps(out))
"""
    result = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True,
                            text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    doc, outcome = result.stdout.splitlines()
    unable = "Unable to convert function return value to a Python type! The signature was\n\t"
    assert doc == ("estimate_state(self: kinematics.IKinematics) -> "
                   "corvel::foundation::ChassisVelocity")
    assert json.loads(outcome) == [
        2,
        [unable + "(self: kinematics.IKinematics) -> corvel::foundation::ChassisVelocity",
         "TypeError", "Unregistered type : corvel::foundation::ChassisVelocity"],
        [unable + "(arg0: kinematics.IKinematics) -> list[corvel::hal::motor::IMotor]",
         "TypeError", "Unregistered type : fixtures::HiddenMotor"],
        "apply_command(): incompatible function arguments. The following argument types are "
        "supported:\n    1. (self: kinematics.IKinematics, cmd: "
        "corvel::foundation::ChassisVelocity, dt: float) -> corvel::kinematics::MotorCommands"
        "\n\n",
    ]
