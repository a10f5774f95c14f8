#!/usr/bin/env bash
# Checks the built LV2 bundle as hosts built on lilv read it: lv2ls lists the plug-in
# under its URI, lv2info describes its ports and maker without a word from lilv on
# standard error, and the five controls (patch parameters on the atom port, which
# lv2info does not print) have their labels, ranges and defaults.
# Usage: tests/check-lv2-bundle.sh BUNDLE_DIR PLUGIN_URI LILV_CONTROLS_PROGRAM
set -euo pipefail

bundle="$1"
uri="$2"
controls_program="$3"

# Only this bundle: a copy installed elsewhere must not answer in its place.
export LV2_PATH
LV2_PATH="$(dirname "$bundle")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

lv2ls >"$work/list" 2>"$work/list.err"
grep -Fxq "$uri" "$work/list" || fail "lv2ls does not list <$uri>: $(cat "$work/list")"
[[ ! -s "$work/list.err" ]] || fail "lv2ls reported: $(cat "$work/list.err")"

lv2info "$uri" >"$work/info" 2>"$work/info.err"
[[ ! -s "$work/info.err" ]] || fail "lv2info reported: $(cat "$work/info.err")"
cat "$work/info"

expect_info() { # description, extended regular expression
    grep -Eq "$2" "$work/info" || fail "lv2info shows no $1"
}
expect_info "name" '^[[:space:]]+Name:[[:space:]]+ZM-5 Compressor$'
expect_info "maker" '^[[:space:]]+Author:[[:space:]]+Kestrine Verada$'
expect_info "X11 editor" 'ui#X11UI'
for symbol in audio_in_1 audio_in_2 audio_out_1 audio_out_2 in out enabled; do
    expect_info "port $symbol" "^[[:space:]]+Symbol:[[:space:]]+$symbol\$"
done
# An empty IRI in the bundle comes out as a path of the bundle's files.
if grep -E '^[[:space:]]+Author' "$work/info" | grep -q 'file://'; then
    fail "a maker's address is a file path: $(grep -E '^[[:space:]]+Author' "$work/info")"
fi

"$controls_program" "$uri" | sort >"$work/controls"
echo "Controls (symbol | label | minimum | maximum | default):"
cat "$work/controls"
# In the order of their symbols, as lilv lists them in no fixed order.
cat >"$work/expected" <<'CONTROLS'
attack | Attack | 0.000000 | 1.000000 | 0.500000
bypass | Bypass | 0.000000 | 1.000000 | 0.000000
level | Level | 0.000000 | 1.000000 | 0.500000
sustain | Sustain | 0.000000 | 1.000000 | 0.500000
tone | Tone | 0.000000 | 1.000000 | 0.500000
CONTROLS
diff -u "$work/expected" "$work/controls" || fail "the controls differ from the plug-in's five"

if ((failures > 0)); then
    exit 1
fi
echo "lilv: <$uri> and its five controls as expected"
