#!/usr/bin/env bash
# The main job, as a user would do it: pip-install the package into a virtual environment of
# its own (build/user-venv), then run the line follower closed loop on its track in the
# simulator, writing a picture and a replay of the run, and read the stored values of every
# analog port with the mock controller.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
cd "$ROOT"

# The wheel is built with the tools of .venv, reusing its build directory between runs; the
# user's environment gets only the wheel.
rm -rf build/dist
"$PY" -m pip wheel --quiet --disable-pip-version-check --no-deps --no-build-isolation \
    --config-settings=build-dir=build/wheel --wheel-dir build/dist .
USER_VENV="$ROOT/build/user-venv"
if [ ! -x "$USER_VENV/bin/pip" ]; then
    rm -rf "$USER_VENV"
    "$(corvel_find_python312)" -m venv "$USER_VENV"
fi
"$USER_VENV/bin/pip" install --quiet --disable-pip-version-check --no-deps --force-reinstall \
    build/dist/*.whl

mkdir -p build/example
echo "== the line follower on its track, closed loop in the simulator"
"$USER_VENV/bin/corvel-sim" run examples/scenes/line-track.json \
    examples/programs/line_follower.py --duration 30 \
    --svg build/example/line-follower.svg --html build/example/line-follower.html
echo "picture: build/example/line-follower.svg"
echo "replay:  build/example/line-follower.html (open it in a browser)"
echo "== every analog port read once from the mock controller's stored values"
"$USER_VENV/bin/python" examples/read_all_ports.py
