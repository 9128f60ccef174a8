#!/usr/bin/env bash
# Builds the libFuzzer targets (the "fuzz" preset: clang with ASan + UBSan) and runs each for a
# bounded time, starting from its committed corpus. New interesting inputs collect under
# build/fuzz/corpus/; a failing input is written to build/fuzz/findings/ and fails the run.
# Copy a finding into fuzz/corpus/<target>/ once it is fixed, so that CTest replays it in every
# build from then on.
#
#   scripts/fuzz.sh                  each target for 60 s
#   scripts/fuzz.sh SECONDS          each target for SECONDS
#   scripts/fuzz.sh SECONDS TARGET   one target (scene_file, simulator or simulator_side_by_side)
set -euo pipefail

targets=(scene_file simulator simulator_side_by_side)
if [ $# -gt 2 ]; then
    echo "fuzz.sh: at most two arguments, SECONDS and TARGET (see the header of $0)" >&2
    exit 2
fi
seconds="${1:-60}"
only="${2:-}"
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
    echo "fuzz.sh: SECONDS must be a positive whole number, not '$seconds'" >&2
    exit 2
fi
if [ -n "$only" ] && ! [[ " ${targets[*]} " == *" $only "* ]]; then
    echo "fuzz.sh: no target named '$only' (${targets[*]})" >&2
    exit 2
fi

source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
cd "$ROOT"

corvel_install_debian_packages clang libclang-rt-dev
cmake --preset fuzz -Wno-unused-cli >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

for target in "${targets[@]}"; do
    [ -n "$only" ] && [ "$only" != "$target" ] && continue
    work="build/fuzz/corpus/$target"
    findings="build/fuzz/findings/$target"
    mkdir -p "$work" "$findings"
    IFS=";" read -r -a seeds <"build/fuzz/fuzz/$target.corpus" || true  # no final newline
    dict=()
    [ -f "fuzz/$target.dict" ] && dict=(-dict="fuzz/$target.dict")
    log="build/fuzz/$target.log"
    echo "== fuzzing $target for ${seconds} s (log: $log)"
    # New inputs go to the first folder; the committed ones are only read. An input that takes
    # over 10 s counts as a hang.
    if ! build/fuzz/bin/"${target}_fuzzer" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1 -artifact_prefix="$findings/" \
        "${dict[@]}" "$work" "${seeds[@]}" >"$log" 2>&1; then
        grep -v '^\[tovana-sim\]' "$log" | tail -n 60 >&2
        echo "fuzz.sh: $target failed; the input is in $findings/" >&2
        exit 1
    fi
    grep -E '^(Done|stat::(number_of_executed_units|new_units_added|slowest_unit_time_sec|peak_rss_mb))' "$log"
done
