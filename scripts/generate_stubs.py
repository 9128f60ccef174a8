"""Generates the type stubs of the extension modules with pybind11-stubgen.

    python scripts/generate_stubs.py [--out DIR]

Imports the modules from the current sys.path (set PYTHONPATH to a build's python/ folder).
Without --out the stubs are written to their places in the source tree; with --out they are
written below DIR in the same layout, so that a test can compare the two.

The docstrings of irranger and kinematics are fixed, short strings; editors show the stubs'
docstrings instead, so their stubs get fuller ones here (DOCS), and types that the bindings
cannot say (a motor slot may be empty) are corrected (TYPES). corvel_sim's native part carries
its full docstrings itself, so that help() shows what an editor does: its stub takes them as
they are.
"""

from __future__ import annotations

import argparse
import importlib
import re
import sys
import tempfile
import textwrap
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

# module -> {"Class" or "Class.member": docstring}. A member the binding documents already keeps
# that text as its first paragraph.
DOCS: dict[str, dict[str, str]] = {
    "irranger": {
        "ETSensor": """
            The infra-red distance sensor (ET sensor) on one of the controller's six analog
            ports. Import tovana.hal before irranger: ETSensor derives from its AnalogSensor.
            """,
        "ETSensor.__init__": """
            Claims analog port `port`, 0 to 5.

            Raises IndexError("Port number out of range") for any other port, and TypeError
            for a port that is not an int. Two sensors may share a port; dropping a sensor
            releases its port.
            """,
        "ETSensor.raw": """
            The port's raw 10-bit reading: an int from 0 to 1023.

            Off the robot the mock controller answers: from the stored value of the port (512
            at start) with a little noise, or, with a simulated world attached, from the
            simulated sensor on the port (see docs/distance-sensor.md for the distance curve).
            """,
    },
    "kinematics": {
        "IKinematics": """
            A drivetrain model (differential, mecanum, ...): turns a chassis velocity into
            commands for its motors and estimates the velocity back from them. The objects
            come from the module that builds the robot's drive; this is their common interface.
            """,
        "IKinematics.wheel_count": """
            The number of driven wheels.
            """,
        "IKinematics.apply_command": """
            Commands the motors to move the chassis at `cmd` for the next `dt` seconds.

            `cmd` holds vx forward and vy to the left in m/s and wz counter-clockwise in
            rad/s. Returns what was commanded, as a new MotorCommands: the target speed of
            each wheel in rad/s, and whether they were scaled down to the speed limit.

            A drivetrain that cannot strafe (supports_lateral_motion() is False: a
            differential drive) ignores vy and drives vx and wz only.
            """,
        "IKinematics.estimate_state": """
            The chassis velocity estimated from the motors' measured speeds, as a new
            ChassisVelocity; changing it changes nothing in the drivetrain.
            """,
        "IKinematics.hard_stop": """
            Stops every motor at once.
            """,
        "IKinematics.apply_power_command": """
            Drives the motors open-loop, without speed control, at `power_percent` (-100 to
            100), mixed so that the chassis moves in the direction of `direction`.
            """,
        "IKinematics.supports_lateral_motion": """
            True when the drivetrain can move sideways (a mecanum drive), False when it
            cannot (a differential drive).
            """,
        "IKinematics.motors": """
            The motors in wheel order, as a new list on each access. An entry is None where
            the drivetrain has no motor; the motors are borrowed from the drivetrain and keep
            it alive.
            """,
    },
}

# module -> [(what the generator writes, what the stub should say)]
TYPES: dict[str, list[tuple[str, str]]] = {
    "kinematics": [("def motors(self) -> list[tovana.hal.IMotor]:",
                    "def motors(self) -> list[tovana.hal.IMotor | None]:")],
}


def _docstring(text: str, indent: str) -> str:
    body = textwrap.indent(textwrap.dedent(text).strip(), indent)
    return f'{indent}"""\n{body}\n{indent}"""\n'


def add_docs(stub: str, module: str) -> str:
    """The stub with the docstrings of DOCS and the types of TYPES put in."""
    for written, meant in TYPES.get(module, []):
        if written not in stub:
            raise SystemExit(f"{module}: the stub no longer has {written!r}")
        stub = stub.replace(written, meant)
    for name, text in DOCS.get(module, {}).items():
        cls, _, member = name.partition(".")
        if not member:
            # A class: its docstring goes right after the class line, after the binding's own.
            header = re.search(rf"^class {cls}\b.*:\n", stub, re.MULTILINE)
            if header is None:
                raise SystemExit(f"{module}: no class {cls} in the stub")
            bound = re.compile(r'    """\n((?:.*\n)*?)    """\n').match(stub, header.end())
            if bound is None:
                stub = stub[: header.end()] + _docstring(text, "    ") + stub[header.end():]
            else:
                first = textwrap.dedent(bound.group(1)).strip()
                full = f"{first}\n\n{textwrap.dedent(text).strip()}"
                stub = stub[: bound.start()] + _docstring(full, "    ") + stub[bound.end():]
            continue
        # A member: its body is "..." or the binding's docstring; the binding's text stays first.
        start = stub.find(f"\nclass {cls}")
        found = re.compile(
            rf"^    def {member}\(.*:\n((?:        \.\.\.\n)|(?:        \"\"\"\n(?:.*\n)*?        \"\"\"\n))",
            re.MULTILINE,
        ).search(stub, start)
        if start < 0 or found is None:
            raise SystemExit(f"{module}: no member {name} in the stub")
        body = found.group(1)
        own = "" if body.strip() == "..." else textwrap.dedent(body).strip().strip('"').strip()
        full = f"{own}\n\n{textwrap.dedent(text).strip()}" if own else text
        stub = stub[: found.start(1)] + _docstring(full, "        ") + stub[found.end(1):]
    return stub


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
            stub = add_docs(produced.read_text(), module)
            # The generator indents a docstring's empty lines too.
            destination.write_text("".join(line.rstrip() + "\n" for line in stub.splitlines()))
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
