#!/usr/bin/env bash
# The main job: install the package into .venv the way a user would (pip install .) and run the
# example robot program that reads every analog port.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
cd "$ROOT"

# Reuse the build directory between runs; the build tools come from .venv.
"$PY" -m pip install --quiet --disable-pip-version-check --no-build-isolation \
    --config-settings=build-dir=build/wheel .
"$PY" examples/read_all_ports.py
