"""How much faster than real time a robot program runs in the simulator, and where a tick of its
control loop goes.

Runs the example line follower (examples/programs/line_follower.py: a 50 Hz loop of three
line-sensor reads, one drive command and one sleep) for 60 simulated seconds on the line track,
several times, and prints the real-time factor of the fastest run. The tick is then split by
timing its parts on their own, with the same simulation attached:

- reads: ETSensor.raw() on a simulated port (the world answers; nothing steps);
- drive: drive.apply_command() (inverse kinematics, two wheel targets through the bridge);
- sleep + step: one virtual time.sleep(0.02), which steps the world and records the step;
- program: the rest, the program's own Python.

Run it through scripts/bench.sh, which builds the modules and sets PYTHONPATH.
"""

from __future__ import annotations

import argparse
import sys
import time
import timeit
from pathlib import Path

import tovana.hal  # noqa: F401  registers the AnalogSensor base before irranger
import irranger
from tovana.hal import ChassisVelocity

from corvel_sim import Simulation, load_program
from corvel_sim.run.run_control import RunControl
from corvel_sim.run.virtual_time import VirtualClock

ROOT = Path(__file__).resolve().parents[2]
SCENE = ROOT / "examples" / "scenes" / "line-track.json"
PROGRAM = ROOT / "examples" / "programs" / "line_follower.py"
SECONDS = 60.0
PERIOD = 0.02
READS_PER_TICK = 3
GOAL = 1000.0  # times faster than real time


def full_runs(rounds: int) -> float:
    """Real seconds of the fastest of `rounds` 60 s runs."""
    program = load_program(PROGRAM)
    best = float("inf")
    for _ in range(rounds):
        with Simulation.load(SCENE) as sim:
            began = time.perf_counter()
            outcome = sim.run(program, SECONDS)
            best = min(best, time.perf_counter() - began)
            assert outcome.ended == "time" and len(sim.history) == SECONDS / PERIOD
    return best


def part_costs(number: int) -> dict[str, float]:
    """Seconds per call of each part of a tick, the fastest of a few rounds."""
    with Simulation.load(SCENE) as sim:
        sensor = irranger.ETSensor(2)
        drive = sim.drive
        command = ChassisVelocity(vx=0.2, wz=1.0)
        clock = VirtualClock(sim._session, deadline=float("inf"), epoch=0.0,
                             run=RunControl(sim._session, stall_timeout=2.0))

        def best(stmt: str, env: dict[str, object]) -> float:
            timer = timeit.Timer(stmt, globals=env)
            return min(timer.repeat(repeat=5, number=number)) / number

        return {
            "reads": best("raw()", {"raw": sensor.raw}) * READS_PER_TICK,
            "drive": best("apply(command, 0.02)",
                          {"apply": drive.apply_command, "command": command}),
            "sleep + step": best("sleep(0.02)", {"sleep": clock.sleep}),
        }


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5, help="full runs; the fastest counts")
    parser.add_argument("--calls", type=int, default=20000, help="calls per timed part")
    args = parser.parse_args()
    if args.rounds <= 0 or args.calls <= 0:
        parser.error("--rounds and --calls must be positive")

    total = full_runs(args.rounds)
    ticks = SECONDS / PERIOD
    tick = total / ticks
    parts = part_costs(args.calls)
    parts["program"] = max(0.0, tick - sum(parts.values()))

    factor = SECONDS / total
    print(f"line follower, {SECONDS:g} s simulated at {1 / PERIOD:g} Hz ({ticks:.0f} ticks): "
          f"{total * 1e3:.1f} ms real, {factor:.0f}x real time "
          f"(goal: at least {GOAL:.0f}x)")
    print(f"{'part of a tick':<16}{'us':>8}{'share':>8}")
    for name, seconds in parts.items():
        print(f"{name:<16}{seconds * 1e6:>8.2f}{seconds / tick:>8.0%}")
    print(f"{'whole tick':<16}{tick * 1e6:>8.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
