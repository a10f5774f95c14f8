#!/usr/bin/env bash
# Checks the built LV2 bundle as hosts built on lilv read it: lv2ls lists the stereo and the
# mono plug-in under their URIs, and lv2info describes each, with its maker, its X11 UI and
# its ports (the audio ports in the plug-in's input and output groups, each with its channel,
# the knobs and the footswitch as control ports with their ranges and defaults, and the
# host's enable switch), without a word from lilv on standard error; the plug-in's C++
# (Lv2Ports.h, as zm5_lv2_port_layout lists it) connects every port at the index that the
# Turtle gives its symbol; lv2_validate finds nothing against the LV2 schemas; and, given
# zm5-render and the VST3, lv2apply, lilv's file host, which offers a plug-in no features at
# all, runs both plug-ins over a file with their knobs turned as zm5-render runs the VST3.
# Usage: tests/check-lv2-bundle.sh BUNDLE_DIR STEREO_URI MONO_URI PORT_LAYOUT [ZM5_RENDER VST3_BUNDLE_DIR]
set -euo pipefail
# shellcheck source=tests/largest-difference.sh
source "$(dirname "${BASH_SOURCE[0]}")/largest-difference.sh"

bundle="$1"
stereo_uri="$2"
mono_uri="$3"
port_layout="$4"
render="${5:-}"
vst3_bundle="${6:-}"

# Only this bundle: a copy installed elsewhere must not answer in its place.
export LV2_PATH
LV2_PATH="$(dirname "$(realpath "$bundle")")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

lv2ls >"$work/list" 2>"$work/list.err"
for uri in "$stereo_uri" "$mono_uri"; do
    grep -Fxq "$uri" "$work/list" || fail "lv2ls does not list <$uri>: $(cat "$work/list")"
done
[[ ! -s "$work/list.err" ]] || fail "lv2ls reported: $(cat "$work/list.err")"

# One line per port, in the order of their indices: "index symbol | name | type" for audio
# ports, and for control ports "index symbol | name | minimum | maximum | default", then the
# port's group (a group of the plug-in's own by its "#fragment"), designation and properties,
# as lv2info prints them.
ports_of() { # lv2info output, plug-in URI
    awk -v uri="$2" '
        function flush() {
            if (index_ == "") return
            line = index_ " " symbol " | " name
            if (kind == "control") line = line " | " minimum " | " maximum " | " default_ extras
            else line = line " | " kind extras
            print line
            index_ = ""; kind = ""; extras = ""
        }
        /^\tPort [0-9]+:/ { flush(); index_ = $2; sub(":", "", index_); in_properties = 0; next }
        index_ == "" { next }
        /ControlPort/ { kind = "control" }
        /AudioPort/ { kind = "audio" }
        $1 == "Symbol:" { symbol = $2 }
        $1 == "Name:" { $1 = ""; name = substr($0, 2) }
        $1 == "Minimum:" { minimum = $2 }
        $1 == "Maximum:" { maximum = $2 }
        $1 == "Default:" { default_ = $2 }
        $1 == "Group:" { g = $2; if (index(g, uri "#") == 1) g = substr(g, length(uri) + 1); extras = extras " | group " g }
        $1 == "Designation:" { d = $2; sub(".*#", "", d); extras = extras " | designation " d }
        $1 == "Properties:" { in_properties = 1; p = $2; sub(".*#", "", p); properties[++n] = p; next }
        in_properties && NF == 1 { p = $1; sub(".*#", "", p); properties[++n] = p; next }
        in_properties { in_properties = 0 }
        /^$/ && index_ != "" {
            # lilv prints the properties in no fixed order: sorted here.
            for (i = 2; i <= n; ++i)
                for (j = i; j > 1 && properties[j - 1] > properties[j]; --j) {
                    t = properties[j]; properties[j] = properties[j - 1]; properties[j - 1] = t
                }
            if (n > 0) { extras = extras " |"; for (i = 1; i <= n; ++i) extras = extras " " properties[i] }
            n = 0
            flush()
        }
        END { flush() }' "$1"
}

check_plugin() { # uri, name, expected ports (a here-document)
    local uri="$1" name="$2" info="$work/info"
    lv2info "$uri" >"$info" 2>"$work/info.err"
    [[ ! -s "$work/info.err" ]] || fail "lv2info <$uri> reported: $(cat "$work/info.err")"

    grep -Eq "^[[:space:]]+Name:[[:space:]]+$name\$" "$info" || fail "<$uri> is not named '$name'"
    grep -Eq '^[[:space:]]+Author:[[:space:]]+Kestrine Verada$' "$info" || fail "<$uri> names no maker"
    grep -q 'ui#X11UI' "$info" || fail "<$uri> has no X11 UI"
    # An empty IRI in the bundle comes out as a path of the bundle's files.
    if grep -E '^[[:space:]]+(Author|Name)' "$info" | grep -q 'file://'; then
        fail "<$uri> has a file path for a name or address"
    fi

    ports_of "$info" "$uri" >"$work/ports"
    echo "Ports of <$uri>:"
    cat "$work/ports"
    cat >"$work/expected"
    diff -u "$work/expected" "$work/ports" || fail "the ports of <$uri> differ from the pedal's"

    # Every port of the Turtle, and no other, where the C++ connects it.
    cut -d ' ' -f 1,2 "$work/ports" >"$work/turtle-indices"
    "$port_layout" "$uri" >"$work/cxx-indices" || fail "zm5_lv2_port_layout knows no <$uri>"
    diff -u "$work/turtle-indices" "$work/cxx-indices" ||
        fail "the C++ (Lv2Ports.h) connects the ports of <$uri> elsewhere than the Turtle says"
}

check_plugin "$stereo_uri" "ZM-5 Compressor" <<'PORTS'
0 audio_in_1 | Audio In 1 | audio | group #in | designation left
1 audio_in_2 | Audio In 2 | audio | group #in | designation right
2 audio_out_1 | Audio Out 1 | audio | group #out | designation left
3 audio_out_2 | Audio Out 2 | audio | group #out | designation right
4 level | Level | 0.000000 | 1.000000 | 0.500000
5 tone | Tone | 0.000000 | 1.000000 | 0.500000
6 attack | Attack | 0.000000 | 1.000000 | 0.500000
7 sustain | Sustain | 0.000000 | 1.000000 | 0.500000
8 enabled | Enabled | 0.000000 | 1.000000 | 1.000000 | designation enabled | connectionOptional notOnGUI toggled
9 bypass | Bypass | 0.000000 | 1.000000 | 0.000000 | toggled
10 freeWheeling | Free Wheeling | 0.000000 | 1.000000 | 0.000000 | designation freeWheeling | connectionOptional notOnGUI toggled
PORTS

check_plugin "$mono_uri" "ZM-5 Compressor \\(Mono\\)" <<'PORTS'
0 audio_in_1 | Audio In 1 | audio | group #in | designation center
1 audio_out_1 | Audio Out 1 | audio | group #out | designation center
2 level | Level | 0.000000 | 1.000000 | 0.500000
3 tone | Tone | 0.000000 | 1.000000 | 0.500000
4 attack | Attack | 0.000000 | 1.000000 | 0.500000
5 sustain | Sustain | 0.000000 | 1.000000 | 0.500000
6 enabled | Enabled | 0.000000 | 1.000000 | 1.000000 | designation enabled | connectionOptional notOnGUI toggled
7 bypass | Bypass | 0.000000 | 1.000000 | 0.000000 | toggled
8 freeWheeling | Free Wheeling | 0.000000 | 1.000000 | 0.000000 | designation freeWheeling | connectionOptional notOnGUI toggled
PORTS

# lv2_validate takes the files' paths apart at spaces, as the bundle's name has them.
mkdir "$work/turtle"
cp "$bundle"/*.ttl "$work/turtle/"
(cd "$work/turtle" && lv2_validate ./*.ttl) >"$work/validate" 2>&1 || true
grep -v '^Skipping file' "$work/validate"
grep -q '^Found 0 errors' "$work/validate" || fail "lv2_validate finds errors in the bundle"

if [[ -n "$render" ]]; then
    # A plucked note on each channel, one second, as 32-bit floats, and the knobs turned.
    export SOX_OPTS="-V1"
    sox -n -r 48000 -c 2 -e floating-point -b 32 "$work/stereo.wav" synth 1 pluck A2 pluck E3
    sox "$work/stereo.wav" "$work/mono.wav" remix 1
    knobs=(level 0.7 tone 0.3 attack 0.9 sustain 1)
    controls=()
    options=()
    for ((i = 0; i < ${#knobs[@]}; i += 2)); do
        controls+=(-c "${knobs[i]}" "${knobs[i + 1]}")
        options+=("--${knobs[i]}" "${knobs[i + 1]}")
    done
    for layout in stereo mono; do
        uri="$stereo_uri"
        [[ $layout == mono ]] && uri="$mono_uri"
        lv2apply -i "$work/$layout.wav" -o "$work/$layout-lv2.wav" "${controls[@]}" "$uri" ||
            fail "lv2apply could not run <$uri>"
        "$render" "$work/$layout.wav" "$work/$layout-vst3.wav" --plugin "$vst3_bundle" "${options[@]}" >/dev/null
        difference=$(largest_difference "$work/$layout-lv2.wav" "$work/$layout-vst3.wav")
        echo "lv2apply's $layout render against zm5-render's: largest difference $difference"
        awk -v d="$difference" 'BEGIN { exit !(d == 0) }' || fail "the $layout LV2 in lv2apply sounds different from the VST3"
    done
    echo "lv2apply: both plug-ins play as the VST3"
fi

if ((failures > 0)); then
    exit 1
fi
echo "lilv: <$stereo_uri> and <$mono_uri> with their ports as expected"
