#!/usr/bin/env bash
# Builds everything and runs every test.
#
#   scripts/test.sh            what CI runs: the format check, then the debug build's native and
#                              Python suites, the same under AddressSanitizer + UBSan, the native
#                              suites under ThreadSanitizer
#   scripts/test.sh PRESET     one configuration only: debug, release, asan or tsan
set -euo pipefail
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

    local pytest_args=(-p no:cacheprovider tests/python)
    local preload=""
    if [ "$preset" = asan ]; then
        # The interpreter is not instrumented: load the sanitizer runtimes before anything else.
        # Python itself leaks at exit by design, so leak checking stays with the native suites.
        preload="$(gcc -print-file-name=libasan.so):$(gcc -print-file-name=libubsan.so)"
        pytest_args+=(-m "not packaging")
    fi
    env ${preload:+LD_PRELOAD="$preload"} \
        ASAN_OPTIONS="detect_leaks=0:halt_on_error=1" \
        UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
        CORVEL_MODULE_DIR="$ROOT/build/$preset/python" \
        CORVEL_TEST_MODULE_DIR="$ROOT/build/$preset/python-testing" \
        CORVEL_SIM="$ROOT/build/$preset/bin/corvel-sim" \
        "$PY" -m pytest "${pytest_args[@]}"
}

scripts/check-format.sh
if [ $# -gt 0 ]; then
    run_preset "$1"
else
    for preset in debug asan tsan; do
        run_preset "$preset"
    done
fi
