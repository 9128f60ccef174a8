"""What a call of ETSensor.raw() costs from Python, against two no-op baselines measured in the
same run and built with the same flags:

- a pybind11 method that returns an int (bench_pybind11_noop.Noop.value), bound as raw is;
- a method that returns an int, written with the plain CPython C API (bench_capi_noop).

Each call is timed in a tight loop; the cost of the loop itself (an empty statement, timed the
same way) is subtracted. The three are measured in turns, several rounds, and the fastest round
of each counts, so that a busy moment of the machine does not decide the ratios.

Run it through scripts/bench.sh, which builds the modules and sets PYTHONPATH.
"""

from __future__ import annotations

import argparse
import platform
import sys
import timeit

import tovana.hal  # noqa: F401  registers the AnalogSensor base before irranger
import bench_capi_noop
import bench_pybind11_noop
import irranger

RAW_GOAL = 1.3  # raw() within this factor of the pybind11 no-op method


def best_ns_per_call(stmt: str, env: dict[str, object], number: int, rounds: int) -> list[float]:
    """The time of one execution of stmt in ns, for each of `rounds` rounds."""
    timer = timeit.Timer(stmt, globals=env)
    return [t / number * 1e9 for t in timer.repeat(repeat=rounds, number=number)]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--calls", type=int, default=1_000_000, help="calls per round")
    parser.add_argument("--rounds", type=int, default=15, help="rounds per candidate")
    args = parser.parse_args()
    if args.calls <= 0 or args.rounds <= 0:
        parser.error("--calls and --rounds must be positive")

    sensor = irranger.ETSensor(2)
    candidates = {
        "loop": ("pass", {}),
        "ETSensor.raw()": ("f()", {"f": sensor.raw}),
        "pybind11 no-op": ("f()", {"f": bench_pybind11_noop.Noop().value}),
        "C API no-op": ("f()", {"f": bench_capi_noop.Noop().value}),
    }
    rounds: dict[str, list[float]] = {name: [] for name in candidates}
    for _ in range(args.rounds):  # in turns, so that drift hits every candidate alike
        for name, (stmt, env) in candidates.items():
            rounds[name] += best_ns_per_call(stmt, env, args.calls, 1)

    loop = min(rounds["loop"])
    net = {name: min(times) - loop for name, times in rounds.items() if name != "loop"}

    print(f"Python {platform.python_version()} on {platform.machine()}, "
          f"{args.rounds} rounds of {args.calls} calls; loop overhead {loop:.1f} ns subtracted")
    for name, ns in net.items():
        print(f"  {name:<16} {ns:7.1f} ns per call")
    raw = net["ETSensor.raw()"]
    to_pybind11 = raw / net["pybind11 no-op"]
    to_capi = raw / net["C API no-op"]
    verdict = "met" if to_pybind11 <= RAW_GOAL else "missed"
    print(f"  raw() / pybind11 no-op: {to_pybind11:.2f}  (goal {RAW_GOAL}: {verdict})")
    print(f"  raw() / C API no-op:    {to_capi:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
