#!/usr/bin/env bash
# Builds everything and runs every test.
#
#   scripts/test.sh            what CI runs: the format check, then the debug build's native and
#                              Python suites (on every core, then the tests marked `alone` one
#                              at a time), the same under AddressSanitizer + UBSan, the native
#                              suites under ThreadSanitizer, a short run of every benchmark (to
#                              see that they work; nothing is judged by time), and each fuzzer
#                              for $CORVEL_FUZZ_SECONDS (30) seconds
#   scripts/test.sh STAGE      one stage only: debug, release, asan, tsan, bench or fuzz
set -euo pipefail

stages=(debug asan tsan bench fuzz)
if [ $# -gt 1 ] || { [ $# -eq 1 ] && ! [[ " debug release asan tsan bench fuzz " == *" $1 "* ]]; }; then
    echo "test.sh: takes at most one stage: debug, release, asan, tsan, bench or fuzz" >&2
    exit 2
fi

CORVEL_SETUP_BROWSER=1
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
cd "$ROOT"

# Configures, builds and runs the native suites of one preset, then its Python suite.
run_preset() {
    local preset="$1"
    echo "== $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$(nproc)"
    ctest --preset "$preset" -j "$(nproc)"
    [ "$preset" = tsan ] && return 0  # native code only

    local preload=""
    local kept=""  # a -m expression of the tests this preset runs; all when empty
    if [ "$preset" = asan ]; then
        # The interpreter is not instrumented: load the sanitizer runtimes before anything else.
        # Python itself leaks at exit by design, so leak checking stays with the native suites.
        preload="$(gcc -print-file-name=libasan.so):$(gcc -print-file-name=libubsan.so)"
        # Suites of the Python side alone pass through the same native code as the rest.
        kept="not packaging and not python_side and "
    fi
    run_pytest() {
        env ${preload:+LD_PRELOAD="$preload"} \
            ASAN_OPTIONS="detect_leaks=0:halt_on_error=1" \
            UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
            CORVEL_MODULE_DIR="$ROOT/build/$preset/python" \
            CORVEL_TEST_MODULE_DIR="$ROOT/build/$preset/python-testing" \
            CORVEL_SIM="$ROOT/build/$preset/bin/corvel-sim" \
            "$PY" -m pytest -p no:cacheprovider tests/python "$@"
    }
    # On every core; then, one at a time, the tests whose timing needs the machine alone.
    run_pytest -n "$(nproc)" -m "${kept}not alone"
    local status=0
    run_pytest -m "${kept}alone" || status=$?
    # 5: none of them in this preset's selection.
    [ "$status" -eq 0 ] || [ "$status" -eq 5 ] || return "$status"
}

run_stage() {
    case "$1" in
        debug | release | asan | tsan) run_preset "$1" ;;
        bench) echo "== bench"; scripts/bench.sh --quick ;;
        fuzz) echo "== fuzz"; scripts/fuzz.sh "${CORVEL_FUZZ_SECONDS:-30}" ;;
    esac
}

scripts/check-format.sh
if [ $# -gt 0 ]; then
    run_stage "$1"
else
    for stage in "${stages[@]}"; do
        began=$SECONDS
        run_stage "$stage"
        echo "== $stage took $((SECONDS - began)) s"
    done
    echo "== every stage took $SECONDS s"
fi
