"""Measures how often the line follower finishes at several speeds, with and without grip and
torque limits, and writes the table into docs/dynamics.md.

    python docs/line_track_speeds.py                  # 200 seeds a speed; a few minutes
    python docs/line_track_speeds.py --runs 50 --print

For each speed it writes a copy of examples/programs/line_follower.py with that SPEED into a
temporary folder and runs `corvel-sim trials SCENE PROGRAM --runs N --jobs J` on
examples/scenes/line-track-realistic.json (no limits) and examples/scenes/line-track-grip.json
(the same scene with grip and torque), through the interpreter that runs this script.
"""

from __future__ import annotations

import argparse
import json
import re
import subprocess
import sys
import tempfile
from dataclasses import dataclass
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
PROGRAM = ROOT / "examples" / "programs" / "line_follower.py"
FREE = ROOT / "examples" / "scenes" / "line-track-realistic.json"
GRIP = ROOT / "examples" / "scenes" / "line-track-grip.json"
PAGE = ROOT / "docs" / "dynamics.md"
BEGIN = "<!-- line-track-speeds: begin -->"
END = "<!-- line-track-speeds: end -->"
SPEEDS = (0.2, 0.3, 0.4, 0.5, 0.6)
SUCCESS = re.compile(r"^success\s+(\S+)% \((\d+) of (\d+).*interval (\S+)% to (\S+)%", re.M)


@dataclass(frozen=True)
class Rate:
    successes: int
    judged: int
    low: float  # the 95 % interval, in %
    high: float

    def text(self) -> str:
        return (f"{100 * self.successes / self.judged:.0f} % "
                f"({self.low:.0f} to {self.high:.0f})")


def constant(source: str, name: str) -> float:
    """The number that `source` assigns to `name` at its top level."""
    found = re.search(rf"^{name} = ([0-9.]+)", source, re.M)
    if found is None:
        raise SystemExit(f"{PROGRAM} has no top-level {name} = <number> line")
    return float(found.group(1))


def with_speed(source: str, speed: float) -> str:
    """The program's source with its SPEED set to `speed`."""
    constant(source, "SPEED")
    return re.sub(r"^SPEED = [0-9.]+", f"SPEED = {speed:g}", source, count=1, flags=re.M)


def trials(scene: Path, program: Path, runs: int, jobs: int) -> Rate:
    command = [sys.executable, "-m", "corvel_sim", "trials", str(scene), str(program),
               "--runs", str(runs), "--jobs", str(jobs)]
    done = subprocess.run(command, capture_output=True, text=True)
    found = SUCCESS.search(done.stdout)
    if done.returncode not in (0, 3) or found is None:
        raise SystemExit(f"{' '.join(command)} failed ({done.returncode}):\n{done.stdout}"
                         f"{done.stderr}")
    return Rate(int(found.group(2)), int(found.group(3)), float(found.group(4)),
                float(found.group(5)))


def turn_estimate(scene: dict[str, object], turn: float) -> float:
    """The fastest SPEED (m/s) at which the robot can set up its turn at a corner before its
    wheels reach the corner: the turn rate builds at 2 r alpha / track while each wheel's speed
    changes by alpha per second, so it takes turn x track / (2 r alpha) to build, during which
    the robot must cover no more than its sensors' look-ahead."""
    robot = scene["robot"]
    assert isinstance(robot, dict)
    alpha = float(robot["max_wheel_acceleration_rad_per_s2"])
    build = turn * float(robot["track_width_m"]) / (2 * float(robot["wheel_radius_m"]) * alpha)
    look_ahead = min(float(s["mount_x_cm"]) for s in robot["sensors"].values()) / 100.0
    return look_ahead / build


def section(rows: list[tuple[float, Rate, Rate]], runs: int, jobs: int, estimate: float,
            alpha: float, mu: float) -> str:
    lines = [BEGIN, "",
             f"`python docs/line_track_speeds.py --runs {runs} --jobs {jobs}` (each cell: "
             f"{runs} seeds, with the 95 % interval):", "",
             "| SPEED (m/s) | line-track-realistic.json (no limits) | "
             f"line-track-grip.json (alpha {alpha:g} rad/s^2, grip {mu:g}) |",
             "|---|---|---|"]
    lines += [f"| {speed:g} | {free.text()} | {grip.text()} |" for speed, free, grip in rows]
    lines += ["", f"The estimate above puts the limit of the grip scene near {estimate:.2f} m/s.",
              "", END]
    return "\n".join(lines)


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=200)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--print", action="store_true", help="print the table, leave the page")
    args = parser.parse_args(argv)
    source = PROGRAM.read_text()
    grip = json.loads(GRIP.read_text())
    estimate = turn_estimate(grip, constant(source, "TURN"))
    rows = []
    with tempfile.TemporaryDirectory() as folder:
        for speed in SPEEDS:
            program = Path(folder) / f"line_follower_{speed:g}.py".replace(".", "_", 1)
            program.write_text(with_speed(source, speed))
            print(f"SPEED {speed:g} ...", file=sys.stderr)
            rows.append((speed, trials(FREE, program, args.runs, args.jobs),
                         trials(GRIP, program, args.runs, args.jobs)))
    text = section(rows, args.runs, args.jobs, estimate,
                   grip["robot"]["max_wheel_acceleration_rad_per_s2"],
                   grip["robot"]["friction_coefficient"])
    if args.print:
        print(text)
        return 0
    page = PAGE.read_text()
    if BEGIN not in page or END not in page:
        raise SystemExit(f"{PAGE} has no {BEGIN} ... {END} section to fill")
    head, rest = page.split(BEGIN, 1)
    PAGE.write_text(head + text + rest.split(END, 1)[1])
    print(f"wrote the table into {PAGE}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
