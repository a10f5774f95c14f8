#!/usr/bin/env bash
# Counts, with callgrind, the instructions that processBlock of the plug-in and of the
# literal reference chain execute per sample and channel (stereo, 512-sample blocks).
# Usage: scripts/count-instructions.sh [benchmark-binary] [case...]
# Cases: noise_steady guitar_steady noise_moving guitar_moving noise_sustain_moving (default: all).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
binary="${1:-$root/build/bench/benchmarks/zm5_benchmarks_artefacts/Release/zm5_benchmarks}"
shift || true
cases=("$@")
if ((${#cases[@]} == 0)); then
    cases=(noise_steady guitar_steady noise_moving guitar_moving noise_sustain_moving)
fi

samples_per_call=$((512 * 2))
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

count() { # benchmark-name function-name -> instructions per sample and channel
    local out="$work/callgrind.out"
    valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect="*$2*" \
        "$binary" --benchmark_filter="^$1\$" --benchmark_min_time=0.2 >/dev/null 2>&1
    local instructions calls
    instructions=$(callgrind_annotate "$out" | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }')
    # Function names are written once with a number and later by the number alone.
    calls=$(awk -v fn="$2" '
        /^c?fn=\([0-9]+\)/ { match($0, /\([0-9]+\)/); id = substr($0, RSTART, RLENGTH); if (index($0, fn)) wanted[id] = 1 }
        /^cfn=/ { match($0, /\([0-9]+\)/); current = substr($0, RSTART, RLENGTH); next_is_call = (current in wanted); next }
        /^calls=/ { if (next_is_call) { split($1, a, "="); total += a[2] } next_is_call = 0 }
        END { print total }' "$out")
    echo "scale=1; $instructions / ($calls * $samples_per_call)" | bc
}

for name in "${cases[@]}"; do
    plugin=$(count "plugin/$name" processPluginBlock)
    reference=$(count "reference/$name" processReferenceBlock)
    ratio=$(echo "scale=2; $reference / $plugin" | bc)
    echo "$name: plug-in $plugin, reference $reference instructions per sample and channel (${ratio}x)"
done
