#!/usr/bin/env bash
# Builds everything and runs every test: formatting, native (GoogleTest through CTest) and
# Python (pytest under CPython 3.12).
#   scripts/test.sh [preset]     preset: debug (default), release or asan
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
cd "$ROOT"
PRESET="${1:-debug}"

scripts/check-format.sh

cmake --preset "$PRESET" >/dev/null
cmake --build --preset "$PRESET" -j "$(nproc)"
ctest --preset "$PRESET" -j "$(nproc)"

CORVEL_MODULE_DIR="$ROOT/build/$PRESET/python" \
CORVEL_TEST_MODULE_DIR="$ROOT/build/$PRESET/python-testing" \
CORVEL_SIM="$ROOT/build/$PRESET/bin/corvel-sim" \
    "$PY" -m pytest -p no:cacheprovider tests/python
