"""From the JSON that the native benchmark suite writes with --benchmark_out (scripts/bench.sh
does), prints each of our simulator steps beside Box2D's on the same scene, with the ratio; the
step with every imperfection beside the same step without; the step with motor torque and tyre
grip limited beside the same step without; a step with four line readings on tables of 10 to
10 000 painted shapes against the one with 10; a line reading through a spot and a filter
against one at a point; readings through spots of 0.5 to 30 mm over fine paint against a reading
at a point; a distance reading over a cone of five rays beside the same reading
over one; the loader's time per element at each array
length against its time per element at 1 000 elements in the same run (flat, near 1, when
loading is linear); and the check of a traced outline by the straightforward scan against the
sweep line."""

import json
import sys
from pathlib import Path

LOADS = [
    ("scene walls", "BM_LoadSceneWalls/elements:{n}"),
    ("scene lines", "BM_LoadSceneLines/elements:{n}"),
    ("scene zones", "BM_LoadSceneZones/elements:{n}"),
    ("program phases", "BM_LoadProgramPhases/elements:{n}"),
    ("scene area corners", "BM_LoadSceneArea/elements:{n}"),
]
CROSSING_SIZES = (4000, 16000, 32000, 64000)
LOAD_SIZES = (1000, 10000, 100000, 200000)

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
    print()
    print("| drive limits | segments | unlimited (ns) | torque and grip limited (ns) | with / without |")
    print("|---|---|---|---|---|")
    for n in (4, 40, 400):
        a = runs.get(f"BM_StepDriveLimits/segments:{n}/limits:0")
        b = runs.get(f"BM_StepDriveLimits/segments:{n}/limits:1")
        if a is None or b is None:
            continue
        ta, tb = a["cpu_time"], b["cpu_time"]
        print(f"| step | {n} | {ta:.0f} | {tb:.0f} | {tb / ta:.2f} |")
    print()
    print("| painted shapes | step and four line readings (ns) | against 10 shapes |")
    print("|---|---|---|")
    base = runs.get("BM_TickPaintedShapes/shapes:10")
    for n in (10, 100, 1000, 10000):
        run = runs.get(f"BM_TickPaintedShapes/shapes:{n}")
        if base is None or run is None:
            continue
        print(f"| {n} | {run['cpu_time']:.0f} | {run['cpu_time'] / base['cpu_time']:.2f} |")
    print()
    print("| line reading on a plain table | at a point (ns) | 1 cm spot, green filter (ns) "
          "| spot / point | the spot over a line's end (ns) | end / point |")
    print("|---|---|---|---|---|---|")
    a, b, c = (runs.get(f"BM_LineReading/spot_and_filter:{k}") for k in range(3))
    if a is not None and b is not None:
        ta, tb = a["cpu_time"], b["cpu_time"]
        end = (f"{c['cpu_time']:.1f} | {c['cpu_time'] / ta:.2f}" if c is not None else "- | -")
        print(f"| 40 lines | {ta:.1f} | {tb:.1f} | {tb / ta:.2f} | {end} |")
    print()
    print("| 64 readings over 100 000 small triangles | spot (mm) | time (us) | against a point |")
    print("|---|---|---|---|")
    point = runs.get("BM_SpotOverFinePaint/spot_mm:0")
    for mm in (0, 5, 10, 20, 100, 300):
        run = runs.get(f"BM_SpotOverFinePaint/spot_mm:{mm}")
        if point is None or run is None:
            continue
        print(f"| fine paint | {mm} | {run['cpu_time']:.1f} | {run['cpu_time'] / point['cpu_time']:.1f} |")
    print()
    print("| distance reading | segments | one ray (ns) | a cone of five rays (ns) | five / one |")
    print("|---|---|---|---|---|")
    for n in (4, 40, 400):
        a = runs.get(f"BM_RangerBeamRead/segments:{n}/rays:1")
        b = runs.get(f"BM_RangerBeamRead/segments:{n}/rays:5")
        if a is None or b is None:
            continue
        ta, tb = a["cpu_time"], b["cpu_time"]
        print(f"| reading | {n} | {ta:.0f} | {tb:.0f} | {tb / ta:.2f} |")
    print()
    print("| loading | elements | ns per element | against 1000 elements |")
    print("|---|---|---|---|")
    for what, name in LOADS:
        base = runs.get(name.format(n=LOAD_SIZES[0]))
        for n in LOAD_SIZES:
            run = runs.get(name.format(n=n))
            if base is None or run is None:
                continue
            each, first = run["per_element"] * 1e9, base["per_element"] * 1e9
            print(f"| {what} | {n} | {each:.0f} | {each / first:.2f} |")
    print()
    print("| crossing check of a traced outline | corners | sweep (ms) | scan (ms) | scan / sweep |")
    print("|---|---|---|---|---|")
    for n in CROSSING_SIZES:
        a = runs.get(f"BM_OutlineCrossingSwept/corners:{n}")
        b = runs.get(f"BM_OutlineCrossingReference/corners:{n}")
        if a is None:
            continue
        ta = a["cpu_time"]
        scan = f"{b['cpu_time']:.1f} | {b['cpu_time'] / ta:.1f}" if b is not None else "- | -"
        print(f"| outline | {n} | {ta:.2f} | {scan} |")
    return 0


if __name__ == "__main__":
    sys.exit(main(Path(sys.argv[1])))
