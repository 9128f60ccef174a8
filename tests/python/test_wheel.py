"""pip builds the package from the source tree, and the installed modules work from a fresh
virtual environment, away from the build tree."""

import json
import signal
import subprocess
import sys
import sysconfig
import urllib.request
import venv
import zipfile
from pathlib import Path

import pytest

from conftest import ROOT, RUNTIME_LIBRARIES, elf_dependencies, elf_exports

pytestmark = pytest.mark.packaging

CORVEL_SIM_SOURCES = ROOT / "modules" / "corvel-sim" / "python" / "corvel_sim"


@pytest.fixture(scope="module")
def wheel(tmp_path_factory) -> Path:
    out = tmp_path_factory.mktemp("wheel")
    # An isolated build, as `pip install .` does it: the build requirements come from PyPI.
    subprocess.run(
        [sys.executable, "-m", "pip", "wheel", "--no-deps", "--disable-pip-version-check",
         "--quiet", "--wheel-dir", str(out), str(ROOT)],
        check=True, timeout=1200,
    )
    (built,) = out.glob("*.whl")
    return built


@pytest.fixture(scope="module")
def installed(wheel, tmp_path_factory) -> Path:
    env_dir = tmp_path_factory.mktemp("venv")
    venv.create(env_dir, with_pip=True, symlinks=True)
    python = env_dir / "bin" / "python"
    # With the dependencies the wheel declares, from the index, as a user's pip installs it.
    subprocess.run([str(python), "-m", "pip", "install", "--quiet",
                    "--disable-pip-version-check", str(wheel)], check=True, timeout=600)
    # What a user adds to test their programs, pinned as in our own requirements.
    pins = [line for line in (ROOT / "requirements-dev.txt").read_text().splitlines()
            if line.split("==")[0] in ("pytest", "pytest-xdist")]
    subprocess.run([str(python), "-m", "pip", "install", "--quiet",
                    "--disable-pip-version-check", *pins], check=True, timeout=600)
    return python


def test_wheel_holds_the_modules_and_the_stand_in_and_nothing_for_tests(wheel):
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    names = {n for n in zipfile.ZipFile(wheel).namelist() if ".dist-info/" not in n}
    assert names == {
        f"irranger{suffix}", "irranger.pyi", "irranger-stubs/__init__.pyi",
        f"kinematics{suffix}", "kinematics.pyi", "kinematics-stubs/__init__.pyi",
        f"tovana/hal{suffix}", "tovana/hal.pyi", "tovana/__init__.py", "tovana/py.typed",
        f"corvel_sim/_native{suffix}", "corvel_sim/_native.pyi",
        # Every source file of the package ships, whatever its modules are called.
        *(f"corvel_sim/{f.relative_to(CORVEL_SIM_SOURCES).as_posix()}"
          for f in CORVEL_SIM_SOURCES.rglob("*") if f.suffix == ".py" or f.name == "py.typed"),
    }


def test_example_program_runs_from_the_installed_package(installed, tmp_path):
    result = subprocess.run(
        [str(installed), str(ROOT / "examples" / "read_all_ports.py")],
        cwd=tmp_path, env={"PATH": "/usr/bin:/bin"}, capture_output=True, text=True,
        timeout=120,
    )
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert [line.split(":")[0] for line in lines] == [f"port {p}" for p in range(6)]
    assert all(int(line.split()[-1]) in (511, 512) for line in lines)


def test_modules_load_from_site_packages_with_only_the_runtimes(installed, tmp_path):
    result = subprocess.run(
        [str(installed), "-c",
         "import tovana.hal, irranger, kinematics; "
         "print(irranger.__file__, kinematics.__file__, tovana.hal.__file__)"],
        cwd=tmp_path, env={"PATH": "/usr/bin:/bin"}, capture_output=True, text=True,
        timeout=120,
    )
    assert result.returncode == 0, result.stderr
    paths = result.stdout.split()
    assert all("site-packages" in path for path in paths), paths
    for path, init in zip(paths, ["PyInit_irranger", "PyInit_kinematics", "PyInit_hal"]):
        assert elf_exports(path) == {init}
        assert elf_dependencies(path) <= RUNTIME_LIBRARIES


def test_example_tests_pass_with_the_installed_plugin_in_xdist_workers(installed, tmp_path):
    # The plugin comes through its entry point: nothing names it.
    result = subprocess.run(
        [str(installed), "-m", "pytest", "-p", "no:cacheprovider", "-n", "2",
         str(ROOT / "examples" / "tests")],
        cwd=tmp_path, env={"PATH": "/usr/bin:/bin"}, capture_output=True, text=True,
        timeout=300,
    )
    assert result.returncode == 0, result.stdout + result.stderr
    assert "7 passed" in result.stdout


def test_the_installed_corvel_sim_command_passes_the_command_line_tests(installed, tmp_path):
    command = installed.parent / "corvel-sim"
    assert command.exists()
    result = subprocess.run(
        [sys.executable, "-m", "pytest", "-p", "no:cacheprovider", "-q",
         str(ROOT / "tests" / "python" / "test_corvel_sim.py")],
        cwd=tmp_path, env={"PATH": "/usr/bin:/bin", "CORVEL_SIM": str(command)},
        capture_output=True, text=True, timeout=600,
    )
    assert result.returncode == 0, result.stdout + result.stderr
    assert " passed" in result.stdout and "skipped" not in result.stdout


@pytest.mark.parametrize("targets", ["examples", "corvel_sim"])
def test_examples_and_corvel_sim_type_check_strictly_against_the_installed_stubs(
        installed, tmp_path, targets):
    if targets == "examples":
        args = sorted(str(p) for folder in ("", "programs", "tests")
                      for p in (ROOT / "examples" / folder).glob("*.py"))
    else:
        args = ["-p", "corvel_sim"]
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-incremental",
         "--python-executable", str(installed), *args],
        cwd=tmp_path, capture_output=True, text=True, timeout=300,
    )
    assert result.returncode == 0, result.stdout + result.stderr


def test_type_checking_catches_a_misuse(installed, tmp_path):
    program = tmp_path / "misuse.py"
    program.write_text(
        "import tovana.hal\nimport irranger\nimport kinematics\n\n"
        "reading: str = irranger.ETSensor(1).raw()\n\n"
        "def stop(k: kinematics.IKinematics) -> None:\n"
        "    k.apply_power_command(tovana.hal.ChassisVelocity(vx=1.0), 50.0)\n\n"
        "def first(k: kinematics.IKinematics) -> tovana.hal.IMotor:\n"
        "    return k.motors[0]  # a slot may be empty\n"
    )
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-incremental",
         "--python-executable", str(installed), str(program)],
        cwd=tmp_path, capture_output=True, text=True, timeout=300,
    )
    assert result.returncode == 1
    assert 'misuse.py:5: error: Incompatible types in assignment (expression has type "int", ' \
        'variable has type "str")' in result.stdout
    assert 'misuse.py:8: error: Argument 2 to "apply_power_command" of "IKinematics" has ' \
        'incompatible type "float"; expected "int"' in result.stdout
    assert 'misuse.py:11: error: Incompatible return value type (got "IMotor | None", ' \
        'expected "IMotor")' in result.stdout


def test_the_installed_package_carries_the_pages_files(installed, tmp_path):
    result = subprocess.run(
        [str(installed), "-c",
         "import json, tovana.hal; from corvel_sim import _native; "
         "print(json.dumps({n: _native.web_asset(n) for n in _native.web_asset_names()}))"],
        cwd=tmp_path, env={"PATH": "/usr/bin:/bin"}, capture_output=True, text=True,
        timeout=120,
    )
    assert result.returncode == 0, result.stderr
    web = ROOT / "modules" / "corvel-sim" / "web"
    assert json.loads(result.stdout) == {
        path.name: path.read_text(encoding="utf-8") for path in web.iterdir()}


def test_the_installed_corvel_sim_serves_the_live_page(installed, tmp_path):
    # The server comes from a dependency: the wheel must bring it along.
    process = subprocess.Popen(
        [str(installed.parent / "corvel-sim"), "drive",
         str(ROOT / "examples" / "scenes" / "mecanum-strafe.json")],
        cwd=tmp_path, env={"PATH": "/usr/bin:/bin"}, stdout=subprocess.PIPE,
        stderr=subprocess.PIPE, text=True)
    try:
        line = process.stdout.readline()
        assert line.startswith("live page   http://127.0.0.1:"), line + process.stderr.read()
        with urllib.request.urlopen(line.split()[-1], timeout=30) as answer:
            assert answer.status == 200
            assert "<title>" in answer.read().decode()
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=60)
    finally:
        if process.poll() is None:
            process.kill()
            process.communicate()
    assert (process.returncode, err) == (130, "")
    assert "ended       interrupted (Ctrl-C) at 0.000 s" in out.splitlines()
