#!/usr/bin/env bash
# Fails when a C++ source is not formatted as .clang-format says. Pass --fix to reformat.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
CLANG_FORMAT="${CLANG_FORMAT:-$ROOT/.venv/bin/clang-format}"
mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.hpp' '*.cpp' '*.h')
[ "${#files[@]}" -eq 0 ] && exit 0
if [ "${1:-}" = "--fix" ]; then
    "$CLANG_FORMAT" -i "${files[@]}"
else
    "$CLANG_FORMAT" --dry-run --Werror "${files[@]}"
fi
