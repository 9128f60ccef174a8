"""Prints each of our simulator steps beside Box2D's on the same scene, with the ratio, and the
step with every imperfection beside the same step without, from the JSON that the native
benchmark suite writes with --benchmark_out (scripts/bench.sh does)."""

import json
import sys
from pathlib import Path

PAIRS = [
    ("open space", "BM_StepOpenSpace/segments:{n}/m_per_s:1", "BM_Box2DStepOpenSpace/segments:{n}"),
    ("sliding along a wall", "BM_StepSlidingAlongWall/segments:{n}", "BM_Box2DStepSlidingAlongWall/segments:{n}"),
]


def main(path: Path) -> int:
    runs = {b["name"]: b for b in json.loads(path.read_text())["benchmarks"] if b.get("run_type") != "aggregate"}
    print("| scene | segments | ours (ns) | Box2D (ns) | ours / Box2D |")
    print("|---|---|---|---|---|")
    for scene, ours, theirs in PAIRS:
        for n in (4, 40, 400):
            a, b = runs.get(ours.format(n=n)), runs.get(theirs.format(n=n))
            if a is None or b is None:
                continue
            ta, tb = a["cpu_time"], b["cpu_time"]
            print(f"| {scene} | {n} | {ta:.0f} | {tb:.0f} | {ta / tb:.2f} |")
    print()
    print("| imperfections | segments | perfect (ns) | every imperfection (ns) | with / without |")
    print("|---|---|---|---|---|")
    for what, name in (("step", "BM_StepImperfections"), ("step and four readings", "BM_TickImperfections")):
        for n in (4, 40, 400):
            a, b = runs.get(f"{name}/segments:{n}/imperfect:0"), runs.get(f"{name}/segments:{n}/imperfect:1")
            if a is None or b is None:
                continue
            ta, tb = a["cpu_time"], b["cpu_time"]
            print(f"| {what} | {n} | {ta:.0f} | {tb:.0f} | {tb / ta:.2f} |")
    return 0


if __name__ == "__main__":
    sys.exit(main(Path(sys.argv[1])))
