"""pip builds the package from the source tree, and the installed modules work from a fresh
virtual environment, away from the build tree."""

import subprocess
import sys
import sysconfig
import venv
import zipfile
from pathlib import Path

import pytest

from conftest import ROOT, RUNTIME_LIBRARIES, elf_dependencies, elf_exports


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
    subprocess.run([str(python), "-m", "pip", "install", "--quiet", "--no-deps",
                    "--disable-pip-version-check", str(wheel)], check=True, timeout=600)
    return python


def test_wheel_holds_the_modules_and_the_stand_in_and_nothing_for_tests(wheel):
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    names = {n for n in zipfile.ZipFile(wheel).namelist() if ".dist-info/" not in n}
    assert names == {f"irranger{suffix}", f"tovana/hal{suffix}", "tovana/__init__.py"}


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
         "import tovana.hal, irranger; print(irranger.__file__); print(tovana.hal.__file__)"],
        cwd=tmp_path, env={"PATH": "/usr/bin:/bin"}, capture_output=True, text=True,
        timeout=120,
    )
    assert result.returncode == 0, result.stderr
    paths = result.stdout.split()
    assert all("site-packages" in path for path in paths), paths
    for path, init in zip(paths, ["PyInit_irranger", "PyInit_hal"]):
        assert elf_exports(path) == {init}
        assert elf_dependencies(path) <= RUNTIME_LIBRARIES
