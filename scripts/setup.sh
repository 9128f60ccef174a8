#!/usr/bin/env bash
# Shared set-up for the developer commands; source it, do not run it.
# Makes sure the Debian packages the build needs are installed, and that .venv holds CPython 3.12
# with the pinned development tools. Exports ROOT, VENV and PY.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VENV="$ROOT/.venv"

# Debian packages: compiler, header-only spdlog, fmt and nlohmann-json, GoogleTest.
DEBIAN_PACKAGES=(g++ binutils libspdlog-dev libfmt-dev nlohmann-json3-dev libgtest-dev)
# The tests also open corvel-sim's HTML replay in a real browser; scripts/test.sh asks for it.
if [ "${CORVEL_SETUP_BROWSER:-0}" = 1 ]; then
    DEBIAN_PACKAGES+=(chromium)
fi

corvel_missing_packages() {
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
            printf '%s\n' "$pkg"
    done
}

corvel_install_debian_packages() {
    local missing
    mapfile -t missing < <(corvel_missing_packages "$@")
    [ "${#missing[@]}" -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "setup: installing Debian packages: ${missing[*]}"
        DEBIAN_FRONTEND=noninteractive apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
    else
        echo "setup: missing Debian packages: ${missing[*]}" >&2
        echo "setup: install them with:  sudo apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
}

# A CPython 3.12 interpreter: $CORVEL_PYTHON, then pyenv's 3.12 builds, then python3.12 on PATH.
corvel_find_python312() {
    local candidate
    local candidates=()
    [ -n "${CORVEL_PYTHON:-}" ] && candidates+=("$CORVEL_PYTHON")
    if command -v pyenv >/dev/null 2>&1; then
        candidates+=($(ls -d "$(pyenv root)"/versions/3.12.*/bin/python3.12 2>/dev/null | sort -V -r))
    fi
    candidates+=($(ls -d "$HOME"/.pyenv/versions/3.12.*/bin/python3.12 2>/dev/null | sort -V -r))
    command -v python3.12 >/dev/null 2>&1 && candidates+=("$(command -v python3.12)")
    for candidate in "${candidates[@]}"; do
        if "$candidate" -c 'import sys; sys.exit(sys.version_info[:2] != (3, 12))' 2>/dev/null; then
            printf '%s\n' "$candidate"
            return 0
        fi
    done
    echo "setup: no CPython 3.12 interpreter found; install one (e.g. 'pyenv install 3.12')" >&2
    echo "setup: or set CORVEL_PYTHON to its path" >&2
    return 1
}

corvel_setup_venv() {
    if [ ! -x "$VENV/bin/python" ] ||
        ! "$VENV/bin/python" -c 'import sys; sys.exit(sys.version_info[:2] != (3, 12))' 2>/dev/null; then
        local base
        base="$(corvel_find_python312)"
        echo "setup: creating $VENV with $base"
        rm -rf "$VENV"
        "$base" -m venv "$VENV"
    fi
    # Reinstall the tools only when the requirements changed.
    local stamp="$VENV/.requirements.sha256"
    local want
    want="$(sha256sum "$ROOT/requirements-dev.txt" | cut -d' ' -f1)"
    if [ "$(cat "$stamp" 2>/dev/null)" != "$want" ]; then
        echo "setup: installing development tools into $VENV"
        "$VENV/bin/python" -m pip install --quiet --disable-pip-version-check --upgrade pip
        "$VENV/bin/python" -m pip install --quiet --disable-pip-version-check -r "$ROOT/requirements-dev.txt"
        printf '%s\n' "$want" >"$stamp"
    fi
}

corvel_install_debian_packages "${DEBIAN_PACKAGES[@]}"
corvel_setup_venv
PY="$VENV/bin/python"
export PATH="$VENV/bin:$PATH"
