#!/usr/bin/env bash
# Renders a stereo phrase through the LV2 bundle in Ardour, a host that shares no code with
# the plug-in's framework, and holds the results against the VST3 bundle. Ardour runs
# headless (ardour7-lua, dummy audio backend). A first session bounces a silent stereo
# region to get a region with sources, which then receive the input's channels, and sets
# up one track per case through Ardour's Lua API:
#   default      the LV2 as inserted;
#   knobs        the LV2 with its four knobs turned away from their defaults;
#   footswitch   the LV2 with its footswitch pressed;
#   host-bypass  the LV2 bypassed by Ardour itself, which drives the lv2:enabled port;
#   lv2-ramp     the LV2 with its sustain knob automated: held low, ramped, held high;
#   vst3-ramp    the VST3 in Ardour with the same automation.
# The settings are made in that first session, while no plug-in runs, and rendered only
# after it has been saved and loaded again, so that they must have survived the session file.
# Ardour runs a plug-in on silence before it bounces, so a reference from zm5-render is
# rendered after a second of silence that is then cut off.
# Usage: tests/ardour-render-check.sh LV2_BUNDLE_DIR VST3_BUNDLE_DIR ZM5_RENDER_PROGRAM
set -euo pipefail
# shellcheck source=tests/largest-difference.sh
source "$(dirname "${BASH_SOURCE[0]}")/largest-difference.sh"

lv2_bundle="$(realpath "$1")"
vst3_bundle="$(realpath "$2")"
render="$3"
rate=48000
length=$((3 * rate))
# The hosts process in different block sizes; float rounding is all that may differ.
tolerance=0.0001
# Far above rounding: a setting that is ignored changes the sound by more than this.
audible=0.01

# Knob values away from every default, by zm5-render's option names.
declare -A knobs=([level]=0.7 [tone]=0.3 [attack]=0.9 [sustain]=1)

# The input has a silent gap between two phrases, and the sustain automation moves only in
# it. Sustain sets a gain worked out afresh for each sample from the detector's envelope,
# which follows the input alone; only the 5 ms control smoother and the tone filter remember
# the knob, and both have forgotten it well before the gap ends. So the render equals one
# at the low setting before the gap and one at the high setting after it. Inside the gap
# Ardour hands the formats the moving value differently (the LV2 in runs cut at the
# automation's points, the VST3 as points within a whole 8192-sample block, of which the
# framework's VST3 wrapper applies the last from the block's start), which silence hides.
gap_start=$((6 * rate / 5))
gap_end=$((9 * rate / 5))
ramp_start=$((29 * rate / 20))
ramp_end=$((31 * rate / 20))
sustain_low=0.2
sustain_high=0.9

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Ardour writes WAV files whose headers sox warns about.
export SOX_OPTS="-V1"
session="$work/session"
# Ardour's caches and settings stay in the scratch folder, and no X display is found.
export XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" DISPLAY=nodisplay:
export LV2_PATH VST3_PATH
LV2_PATH="$(dirname "$lv2_bundle")"
VST3_PATH="$(dirname "$vst3_bundle")"

track_names=(default knobs footswitch host-bypass lv2-ramp vst3-ramp)
lua_names=""
for name in "${track_names[@]}"; do
    lua_names+="\"$name\", "
done

knob_options=()
lua_knobs=""
for name in "${!knobs[@]}"; do
    knob_options+=("--$name" "${knobs[$name]}")
    lua_knobs+="${name^} = ${knobs[$name]}, "
done

lua_prelude="
ARDOUR.config ():set_hide_dummy_backend (false)
AudioEngine:set_backend (\"None (Dummy)\", \"\", \"\")
AudioEngine:set_device_name (\"Silence\")

-- The controls each track's plug-in is set to, by the labels Ardour shows.
settings = { knobs = { $lua_knobs}, footswitch = { Bypass = 1 } }

-- The tracks, one per case; all hold the LV2 but the last.
names = { $lua_names}

function plugin_type (name)
    return name == 'vst3-ramp' and ARDOUR.PluginType.VST3 or ARDOUR.PluginType.LV2
end

-- Ardour's Lua API numbers a plug-in's controls apart from its audio ports, and the formats
-- order them differently; automation wants the port's own number.
function control_number (proc, label)
    local plugin = proc:to_insert ():plugin (0)
    local number = 0
    for port = 0, plugin:parameter_count () - 1 do
        if plugin:parameter_is_control (port) then
            if plugin:parameter_label (port) == label then return number, port end
            number = number + 1
        end
    end
    error (plugin:name () .. ' has no control labelled ' .. label)
end

function sustain_control (proc)
    local _, port = control_number (proc, 'Sustain')
    return proc:to_automatable ():automation_control (
        Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, port), false)
end
"

cat >"$work/make.lua" <<LUA
$lua_prelude
assert (create_session (arg[1], "pedal", $rate), "could not create the session")
local tracks = {}
for _, name in ipairs (names) do
    tracks[name] = Session:new_audio_track (2, 2, nil, 1, name, ARDOUR.PresentationInfo.max_order,
                                            ARDOUR.TrackMode.Normal, true):front ()
end
local region = tracks["default"]:bounce_range (0, $length, ARDOUR.InterThreadInfo (),
                                               tracks["default"]:main_outs (), false, "input")
for channel = 0, region:to_audioregion ():n_channels () - 1 do
    print ("source " .. region:source (channel):to_filesource ():path ())
end

for _, name in ipairs (names) do
    -- Each playlist needs a region of its own; they all share the sources.
    local placed = ARDOUR.RegionFactory.clone_region (region, false, false):to_audioregion ()
    -- Without fades the region plays its sources unchanged.
    placed:set_fade_in_active (false)
    placed:set_fade_out_active (false)
    tracks[name]:playlist ():add_region (placed, Temporal.timepos_t (0), 1, false)

    local proc = ARDOUR.LuaAPI.new_plugin (Session, "ZM-5 Compressor", plugin_type (name), "")
    assert (not proc:isnil (), "Ardour does not find the plug-in for " .. name)
    tracks[name]:add_processor_by_index (proc, 0, nil, true)
end

-- With the engine stopped the plug-ins do not run again before the session is saved, so the
-- LV2's own saved state still holds the defaults and only the control values that Ardour
-- saves carry the settings. (Running, whether a cycle came between would be left to chance.)
AudioEngine:stop (false)
assert (not AudioEngine:running (), "the engine would not stop")
for _, name in ipairs (names) do
    local proc = tracks[name]:nth_plugin (0)
    for label, value in pairs (settings[name] or {}) do
        assert (ARDOUR.LuaAPI.set_processor_param (proc, control_number (proc, label), value),
                name .. ": Ardour refuses to set " .. label)
    end
    if name == "host-bypass" then
        proc:to_insert ():enable (false)
    end
    if name:find ("-ramp") then
        local control = sustain_control (proc)
        for _, point in ipairs ({ { 0, $sustain_low }, { $ramp_start, $sustain_low },
                                  { $ramp_end, $sustain_high }, { $length, $sustain_high } }) do
            control:alist ():add (Temporal.timepos_t (point[1]), point[2], false, false)
        end
        control:set_automation_state (ARDOUR.AutoState.Play)
    end
end
Session:save_state ("", false, false, false, false, false)
close_session ()
LUA

cat >"$work/render.lua" <<LUA
$lua_prelude
assert (load_session (arg[1], "pedal"), "could not load the session")
for route in Session:get_tracks ():iter () do
    local track = route:to_track ()
    local name = track:name ()
    -- A plug-in that went missing would have become a stand-in that passes audio through.
    local proc = track:nth_plugin (0)
    assert (not proc:isnil () and proc:to_insert ():plugin (0):name () == "ZM-5 Compressor"
            and proc:to_insert ():type () == plugin_type (name), name .. ": the track has lost its plug-in")
    -- Say which setting got lost, before the renders show that one did.
    for label, value in pairs (settings[name] or {}) do
        local now = ARDOUR.LuaAPI.get_processor_param (proc, control_number (proc, label), true)
        assert (math.abs (now - value) < 1e-6, name .. ": " .. label .. " is " .. now .. " after reloading")
    end
    assert (proc:to_insert ():enabled () == (name ~= "host-bypass"), name .. ": Ardour's bypass changed on reloading")
    -- Bypassed through its lv2:enabled port, the plug-in still runs; without that port
    -- Ardour would deactivate it and pass the input on by itself.
    assert (proc:active (), name .. ": Ardour does not run the plug-in")
    if name:find ("-ramp") then
        local control = sustain_control (proc)
        assert (control:automation_state () == ARDOUR.AutoState.Play and control:alist ():size () > 0,
                name .. ": the sustain automation did not survive reloading")
    end

    local region = track:bounce_range (0, $length, ARDOUR.InterThreadInfo (), track:main_outs (), false, name)
    for channel = 0, region:to_audioregion ():n_channels () - 1 do
        print ("output " .. name .. " " .. region:source (channel):to_filesource ():path ())
    end
end
close_session ()
LUA

# The input: two phrases of two loud plucked notes that die away, a different note on each
# channel, with the gap between them, in the sources' own format (32-bit float).
sox -n -r "$rate" -c 2 -e floating-point -b 32 "$work/input.wav" synth 0.6 pluck A2 pluck E3 \
    repeat 1 pad 0 "$((gap_end - gap_start))s" repeat 1 trim 0 "${length}s"

# Ardour's Lua host knows only the VST3 plug-ins in its scan cache.
LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -q -f "$vst3_bundle"

ardour7-lua "$work/make.lua" "$session" >"$work/make.log" 2>&1 || { cat "$work/make.log"; exit 1; }
mapfile -t sources < <(sed -n 's/^source //p' "$work/make.log")
[[ ${#sources[@]} -eq 2 ]] || { cat "$work/make.log"; echo "FAIL: no stereo region" >&2; exit 1; }
sox "$work/input.wav" "${sources[0]}" remix 1
sox "$work/input.wav" "${sources[1]}" remix 2

ardour7-lua "$work/render.lua" "$session" >"$work/render.log" 2>&1 || { cat "$work/render.log"; exit 1; }
for name in "${track_names[@]}"; do
    mapfile -t outputs < <(sed -n "s/^output $name //p" "$work/render.log")
    [[ ${#outputs[@]} -eq 2 ]] || { cat "$work/render.log"; echo "FAIL: no stereo bounce of $name" >&2; exit 1; }
    sox -M "${outputs[0]}" "${outputs[1]}" "$work/$name.wav"
done

sox "$work/input.wav" "$work/settle-input.wav" pad "${rate}s" 0
reference() { # name, zm5-render settings... -> reference-name.wav, the VST3's render as if settled
    local name="$1"
    shift
    "$render" "$work/settle-input.wav" "$work/settle-$name.wav" --plugin "$vst3_bundle" "$@" >/dev/null
    sox "$work/settle-$name.wav" "$work/reference-$name.wav" trim "${rate}s"
}
reference default
reference knobs "${knob_options[@]}"
reference footswitch --bypass on
reference sustain-low --sustain "$sustain_low"
reference sustain-high --sustain "$sustain_high"

part() { # name, "before" or "after" the gap -> name-before.wav or name-after.wav
    if [[ $2 == before ]]; then
        sox "$work/$1.wav" "$work/$1-$2.wav" trim 0 "${gap_start}s"
    else
        sox "$work/$1.wav" "$work/$1-$2.wav" trim "${gap_end}s"
    fi
}

failures=0
expect() { # "same" or "different", description, a, b: a.wav and b.wav in the scratch folder
    local difference
    difference=$(largest_difference "$work/$3.wav" "$work/$4.wav")
    echo "$2: largest difference $difference"
    if [[ $1 == same ]]; then
        awk -v d="$difference" -v t="$tolerance" 'BEGIN { exit !(d <= t) }' ||
            { echo "FAIL: $2 differ by more than $tolerance" >&2; failures=$((failures + 1)); }
    else
        awk -v d="$difference" -v a="$audible" 'BEGIN { exit !(d > a) }' ||
            { echo "FAIL: $2 differ by no more than $audible" >&2; failures=$((failures + 1)); }
    fi
}

expect same "LV2 in Ardour and VST3 in zm5-render at default settings" default reference-default
expect same "LV2 in Ardour and VST3 in zm5-render with the knobs turned" knobs reference-knobs
# Knobs that the LV2 ignored would leave its render at the input or at default settings.
expect different "LV2 with the knobs turned and its input" knobs input
expect different "LV2 with the knobs turned and VST3 at default settings" knobs reference-default
expect same "LV2 in Ardour and VST3 in zm5-render with the footswitch pressed" footswitch reference-footswitch
expect different "LV2 with the footswitch pressed and VST3 at default settings" footswitch reference-default
# Ardour keeps running the plug-in it bypasses (checked in render.lua), so this is the
# plug-in letting the input through on its lv2:enabled port.
expect same "LV2 bypassed by Ardour and its input" host-bypass input
expect different "LV2 at default settings and its input" default input
# The automation moves only in the gap, so the two formats must agree throughout.
expect same "LV2 and VST3 in Ardour with sustain automated" lv2-ramp vst3-ramp
for name in lv2-ramp reference-sustain-low reference-sustain-high; do
    part "$name" before
    part "$name" after
done
expect same "LV2 with sustain automated, before the gap, and VST3 with sustain held low" \
    lv2-ramp-before reference-sustain-low-before
expect same "LV2 with sustain automated, after the gap, and VST3 with sustain held high" \
    lv2-ramp-after reference-sustain-high-after
expect different "LV2 with sustain automated, after the gap, and VST3 with sustain held low" \
    lv2-ramp-after reference-sustain-low-after

if ((failures > 0)); then
    echo "FAIL: $failures of the comparisons in Ardour failed" >&2
    exit 1
fi
echo "Ardour: the LV2 sounds like the VST3 with its controls set, saved, bypassed and automated"
