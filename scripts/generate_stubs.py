"""Generates the type stubs of the extension modules with pybind11-stubgen.

    python scripts/generate_stubs.py [--out DIR]

Imports the modules from the current sys.path (set PYTHONPATH to a build's python/ folder).
Without --out the stubs are written to their places in the source tree; with --out they are
written below DIR in the same layout, so that a test can compare the two.
"""

from __future__ import annotations

import argparse
import importlib
import shutil
import sys
import tempfile
from pathlib import Path

from pybind11_stubgen import main as stubgen

ROOT = Path(__file__).resolve().parents[1]

# module name -> stub file, relative to the source tree
STUBS = {
    "irranger": "modules/corvel-irranger/stubs/irranger.pyi",
    "kinematics": "modules/corvel-kinematics/stubs/kinematics.pyi",
    "tovana.hal": "standin/tovana/hal.pyi",
    "corvel_sim._native": "modules/corvel-sim/python/corvel_sim/_native.pyi",
}


def generate(out_root: Path) -> list[Path]:
    importlib.import_module("tovana.hal")  # the base classes irranger and kinematics need
    written = []
    with tempfile.TemporaryDirectory() as scratch:
        for module, target in STUBS.items():
            argv = sys.argv
            sys.argv = ["pybind11-stubgen", "--exit-code", "-o", scratch, module]
            try:
                stubgen()
            finally:
                sys.argv = argv
            produced = Path(scratch, *module.split(".")).with_suffix(".pyi")
            destination = out_root / target
            destination.parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(produced, destination)
            written.append(destination)
    return written


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", type=Path, default=ROOT, help="root of the output tree")
    args = parser.parse_args()
    for path in generate(args.out):
        print(path)


if __name__ == "__main__":
    main()
