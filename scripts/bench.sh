#!/usr/bin/env bash
# Builds the benchmarks (the "bench" preset: optimised as the wheel is) and runs them: the
# native suite (Google Benchmark), our step beside Box2D's on the same scenes with the ratio,
# the loader's time per element at each array length against that at 1 000 elements,
# then the Python timing of ETSensor.raw() against its two no-op baselines, the line follower's
# real-time factor in the simulator with the cost of each part of its tick, and trials per
# second with one and two worker processes. Prints figures; judges nothing.
#
#   scripts/bench.sh                 every benchmark, full length
#   scripts/bench.sh --quick         a short run of each, to see that they work (CI does this)
#   scripts/bench.sh -- ARGS...      ARGS go to the native suite (e.g. --benchmark_filter=Step)
set -euo pipefail

quick=0
native_args=()
while [ $# -gt 0 ]; do
    case "$1" in
        --quick) quick=1 ;;
        --) shift; native_args+=("$@"); break ;;
        *) echo "bench.sh: unknown argument '$1' (see the header of $0)" >&2; exit 2 ;;
    esac
    shift
done

source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
cd "$ROOT"
corvel_install_debian_packages libbenchmark-dev libbox2d-dev
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)"

python_args=()
program_args=()
trials_args=()
if [ "$quick" = 1 ]; then
    # Seconds per benchmark; a plain number is read as seconds by every Google Benchmark release.
    native_args=(--benchmark_min_time=0.02 "${native_args[@]}")
    python_args=(--calls 20000 --rounds 3)
    program_args=(--rounds 1 --calls 2000)
    trials_args=(--trials 20 --rounds 1 --report-trials 2000)
fi
echo "== native benchmarks"
build/bench/bin/corvel_benchmarks --benchmark_out=build/bench/native.json \
    --benchmark_out_format=json "${native_args[@]}"
echo "== our step against Box2D's on the same scenes; the loader's time per element by length;"
echo "   an area outline's crossing check by the straightforward scan against the sweep line"
"$PY" bench/native/ratios.py build/bench/native.json
echo "== ETSensor.raw() from Python"
PYTHONPATH="$ROOT/build/bench/python:$ROOT/build/bench/bench-python" \
    "$PY" bench/python/raw_call_cost.py "${python_args[@]}"
echo "== a robot program in the simulator: real-time factor and the cost of a tick"
PYTHONPATH="$ROOT/build/bench/python" "$PY" bench/python/program_speed.py "${program_args[@]}"
echo "== trials: per second with 1 and 2 worker processes, and their cost beyond the runs"
PYTHONPATH="$ROOT/build/bench/python" "$PY" bench/python/trials_speed.py "${trials_args[@]}"
