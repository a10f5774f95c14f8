#!/usr/bin/env bash
# Plays the built LV2 bundle in three headless hosts that share no code with the plug-in:
# lv2file, GStreamer (gst-launch-1.0 with the lv2 element of gst-plugins-bad) and ecasound.
# Each runs the commands that docs/lv2-hosts.md prints for it, read from the document's code
# blocks, in a folder where IN.wav is a short stereo or mono signal (32-bit float, 48 kHz),
# and as each case sets it:
#   as-printed  OUT.wav holds zm5-render's render of IN.wav through the VST3 at the
#               document's knobs, bit for bit;
#   bypass=1    the same command with the footswitch on gives IN.wav back exactly;
#   enabled=0   so does the same command with the host's bypass;
#   -enabled    the same command without enabled: GStreamer and ecasound, which ignore the
#               plug-in's defaults, then pass IN.wav through, as the document warns.
#               (lv2file's printed command leaves enabled at its default already.)
# A command of the document that no case runs fails the check, except jalv's, which plays
# live through a JACK server and which the LiveAudio test runs.
# Usage: tests/check-lv2-hosts.sh BUNDLE_DIR STEREO_URI MONO_URI ZM5_RENDER VST3_BUNDLE_DIR HOSTS_DOC
set -euo pipefail

bundle="$1"
declare -A uris=([stereo]="$2" [mono]="$3")
render="$4"
vst3_bundle="$5"
doc="$6"

# The knobs at which the document's commands play.
knobs=(level 0.7 tone 0.3 attack 0.9 sustain 1)
# The plug-ins' control ports in the order of their indices (check-lv2-bundle.sh holds the
# bundle to it), which is the order of ecasound's values.
controls=(level tone attack sustain enabled bypass freeWheeling)
# The lv2:toggled ones, which GStreamer makes Boolean properties.
toggles=(enabled bypass freeWheeling)

# host      plug-in  setting     OUT.wav holds
cases=(
    "lv2file    stereo   as-printed  knobs"
    "lv2file    stereo   bypass=1    input"
    "lv2file    stereo   enabled=0   input"
    "lv2file    mono     as-printed  knobs"
    "lv2file    mono     bypass=1    input"
    "lv2file    mono     enabled=0   input"
    "gstreamer  stereo   as-printed  knobs"
    "gstreamer  stereo   bypass=1    input"
    "gstreamer  stereo   enabled=0   input"
    "gstreamer  stereo   -enabled    input"
    "gstreamer  mono     as-printed  knobs"
    "gstreamer  mono     bypass=1    input"
    "gstreamer  mono     enabled=0   input"
    "gstreamer  mono     -enabled    input"
    "ecasound   stereo   as-printed  knobs"
    "ecasound   stereo   bypass=1    input"
    "ecasound   stereo   enabled=0   input"
    "ecasound   stereo   -enabled    input"
    "ecasound   mono     as-printed  knobs"
    "ecasound   mono     bypass=1    input"
    "ecasound   mono     enabled=0   input"
    "ecasound   mono     -enabled    input"
)

# Only this bundle: a copy installed elsewhere must not answer in its place.
export LV2_PATH
LV2_PATH="$(dirname "$(realpath "$bundle")")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The hosts' settings and caches stay in the scratch folder: ecasound reads ~/.ecasound, and
# GStreamer keeps a registry of its elements, which it builds here afresh from this bundle.
export HOME="$work/home" GST_REGISTRY="$work/gst-registry.bin" SOX_OPTS="-V1"
mkdir "$HOME"

# The commands in the document's code blocks, one a line, continued lines joined as the
# shell joins them.
mapfile -t documented < <(awk '
    /^[[:space:]]*```/ { fenced = !fenced; next }
    !fenced { next }
    { line = line $0 }
    /\\$/ { sub(/\\$/, "", line); next }
    { sub(/^[[:space:]]+/, "", line); if (line !~ /^(#|$)/) print line; line = "" }' "$doc")

passed=0
failed=0
report() { # PASS or FAIL, what
    printf '%s  %s\n' "$1" "$2"
    if [[ $1 == PASS ]]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
}

# How often a case ran each command of the document that this script runs.
declare -A runs=()
for command in "${documented[@]}"; do
    case "${command%% *}" in
        lv2file | gst-launch-1.0 | ecasound) runs["$command"]=0 ;;
        jalv) echo "not run here (the LiveAudio test runs jalv live): $command" ;;
        *) report FAIL "no check runs this command of $doc: $command" ;;
    esac
done

# The document's one command for this host program that names this plug-in: one of its
# words is the plug-in's name in the host, or begins with it and a comma (ecasound's
# -elv2:URI,VALUE,...). Sets command and words.
command_for() { # program, the plug-in's name in the host
    local found=() candidate word
    local -a candidate_words
    for candidate in "${!runs[@]}"; do
        read -ra candidate_words <<<"$candidate"
        [[ ${candidate_words[0]} == "$1" ]] || continue
        for word in "${candidate_words[@]}"; do
            if [[ $word == "$2" || $word == "$2",* ]]; then
                found+=("$candidate")
                break
            fi
        done
    done
    if ((${#found[@]} != 1)); then
        echo "$doc has ${#found[@]} $1 commands for $2, not one"
        return 1
    fi
    command="${found[0]}"
    read -ra words <<<"$command"
    runs["$command"]=$((runs["$command"] + 1))
}

# A case's setting: NAME=VALUE sets a control, -NAME leaves it out (value empty).
parse_setting() { # setting; sets name and value
    if [[ $1 == -* ]]; then
        name="${1#-}"
        value=""
    else
        name="${1%%=*}"
        value="${1#*=}"
    fi
}

# Runs the case's command in its folder, which holds IN.wav and receives OUT.wav.
run_command() {
    echo "$command" >"$case_dir/command"
    (cd "$case_dir" && bash -c "$command") >"$case_dir/log" 2>&1
}

# lv2file takes each control as "-p NAME:VALUE" before the plug-in's URI, its last word.
run_lv2file() { # uri, setting
    local uri="$1" name value i kept=()
    command_for lv2file "$uri" || return 1
    if [[ $2 != as-printed ]]; then
        parse_setting "$2"
        for ((i = 0; i < ${#words[@]} - 1; i++)); do
            if [[ ${words[i]} == -p && ${words[i + 1]} == "$name":* ]]; then
                i=$((i + 1))
                continue
            fi
            kept+=("${words[i]}")
        done
        [[ -z $value ]] || kept+=(-p "$name:$value")
        command="${kept[*]} $uri"
    fi
    run_command
}

# gst-launch-1.0 gives the element its properties as NAME=VALUE words after its name, up to
# the next "!". GStreamer names the element after the plug-in's URI.
run_gstreamer() { # uri, setting
    local element="${1#*://}" name value word toggle in_element=false kept=()
    element="${element//[^A-Za-z0-9+-]/-}"
    command_for gst-launch-1.0 "$element" || return 1
    if [[ $2 != as-printed ]]; then
        parse_setting "$2"
        for toggle in "${toggles[@]}"; do
            if [[ $name == "$toggle" && -n $value ]]; then
                value=$([[ $value == 1 ]] && echo true || echo false)
            fi
        done
        for word in "${words[@]}"; do
            if [[ $word == "$element" ]]; then
                in_element=true
                kept+=("$word")
                [[ -z $value ]] || kept+=("$name=$value")
                continue
            fi
            [[ $word != '!' ]] || in_element=false
            if $in_element && [[ $word == "$name"=* ]]; then
                continue
            fi
            kept+=("$word")
        done
        command="${kept[*]}"
    fi
    run_command
}

# ecasound takes the plug-in's URI and the values of its controls, in the order of the
# ports, as one word: -elv2:URI,VALUE,... A control left out ends the list before it.
run_ecasound() { # uri, setting
    local plugin="-elv2:$1" name value i position=-1 values=()
    command_for ecasound "$plugin" || return 1
    if [[ $2 != as-printed ]]; then
        parse_setting "$2"
        for i in "${!controls[@]}"; do
            [[ ${controls[i]} != "$name" ]] || position=$i
        done
        ((position >= 0)) || { echo "no control $name"; return 1; }
        for i in "${!words[@]}"; do
            [[ ${words[i]} == "$plugin",* ]] || continue
            IFS=, read -ra values <<<"${words[i]#"$plugin",}"
            if [[ -n $value ]]; then
                values[position]="$value"
            else
                values=("${values[@]:0:position}")
            fi
            words[i]="$plugin"
            if ((${#values[@]} > 0)); then
                words[i]+="$(printf ',%s' "${values[@]}")"
            fi
        done
        command="${words[*]}"
    fi
    run_command
}

# Whether two WAV files hold the same samples in the same format, bit for bit; if not, says
# how they differ. (sox reads samples as integers clipped at full scale, which would hide a
# difference above full scale or below its last bit.)
compare_samples() { # a.wav b.wav
    python3 - "$1" "$2" <<'PYTHON'
import array, struct, sys

def read(path):
    try:
        data = open(path, "rb").read()
    except OSError as error:
        sys.exit(error.strerror + ": " + path)
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        sys.exit(f"{path} is no WAV file")
    form, samples, position = None, None, 12
    while position + 8 <= len(data):
        chunk, size = data[position:position + 4], struct.unpack("<I", data[position + 4:position + 8])[0]
        body = data[position + 8:position + 8 + size]
        if chunk == b"fmt ":
            tag, channels, rate = struct.unpack("<HHI", body[:8])
            bits = struct.unpack("<H", body[14:16])[0]
            if tag == 0xFFFE:  # WAVE_FORMAT_EXTENSIBLE: the format is in its subformat
                tag = struct.unpack("<H", body[24:26])[0]
            form = (tag, channels, rate, bits)
        elif chunk == b"data":
            samples = body
        position += 8 + size + (size & 1)
    if form is None or samples is None:
        sys.exit(f"{path} holds no samples")
    return form, samples

def describe(form):
    tag, channels, rate, bits = form
    return f"{channels} channels at {rate} Hz, {bits}-bit {'float' if tag == 3 else 'format ' + str(tag)}"

(form_a, a), (form_b, b) = read(sys.argv[1]), read(sys.argv[2])
if form_a != form_b:
    sys.exit(f"{describe(form_a)} against {describe(form_b)}")
if a == b:
    sys.exit(0)
if form_a[0] != 3 or form_a[3] != 32 or len(a) != len(b):
    sys.exit(f"{len(a)} and {len(b)} bytes of samples differ")
floats_a, floats_b = array.array("f", a), array.array("f", b)
if sys.byteorder == "big":
    floats_a.byteswap()
    floats_b.byteswap()
differences = [abs(x - y) for x, y in zip(floats_a, floats_b) if x != y]
sys.exit(f"{len(differences)} of {len(floats_a)} samples differ, by up to {max(differences, default=0):.3g}")
PYTHON
}

# The input: a plucked note on each channel, one second, and the VST3's render of it at the
# document's knobs, which must sound unlike the input for the cases to tell them apart.
sox -n -r 48000 -c 2 -e floating-point -b 32 "$work/stereo-input.wav" synth 1 pluck A2 pluck E3
sox "$work/stereo-input.wav" "$work/mono-input.wav" remix 1
options=()
for ((i = 0; i < ${#knobs[@]}; i += 2)); do
    options+=("--${knobs[i]}" "${knobs[i + 1]}")
done
for layout in stereo mono; do
    "$render" "$work/$layout-input.wav" "$work/$layout-knobs.wav" --plugin "$vst3_bundle" "${options[@]}" >/dev/null
    if compare_samples "$work/$layout-input.wav" "$work/$layout-knobs.wav" >/dev/null 2>&1; then
        echo "FAIL: zm5-render at ${knobs[*]} gives the $layout input back unchanged" >&2
        exit 1
    fi
done

number=0
for entry in "${cases[@]}"; do
    read -r host layout setting expected <<<"$entry"
    number=$((number + 1))
    case_dir="$work/case-$number"
    mkdir "$case_dir"
    cp "$work/$layout-input.wav" "$case_dir/IN.wav"
    what="$(printf '%-9s  %-6s  %-10s' "$host" "$layout" "$setting")"
    # Not in a subshell: the host's function counts the document's commands that it runs.
    if ! "run_$host" "${uris[$layout]}" "$setting" >"$case_dir/problem" 2>&1; then
        if [[ -s $case_dir/problem ]]; then
            report FAIL "$what  $(cat "$case_dir/problem")"
        else
            report FAIL "$what  the host failed; the end of its output:"
            tail -n 5 "$case_dir/log" | sed 's/^/      /'
        fi
    elif ! problem="$(compare_samples "$case_dir/OUT.wav" "$work/$layout-$expected.wav" 2>&1)"; then
        report FAIL "$what  OUT.wav is not the $expected file: $problem"
    else
        report PASS "$what  OUT.wav is the $expected file, bit for bit"
        continue
    fi
    [[ ! -f $case_dir/command ]] || echo "      command: $(cat "$case_dir/command")"
done

for command in "${!runs[@]}"; do
    if ((runs["$command"] == 0)); then
        report FAIL "no case runs this command of $doc: $command"
    fi
done

echo "$passed passed, $failed failed"
((failed == 0))
