#!/usr/bin/env bash
# Renders a stereo phrase through the LV2 bundle in Ardour, a host that shares no code with
# the plug-in's framework, and holds the result against the VST3 bundle rendered by
# zm5-render from the same input. Ardour runs headless (ardour7-lua, dummy audio backend):
# a first session bounces a silent stereo region to get a region with sources, which then
# receive the input's channels; a second load bounces that region through the plug-in.
# Ardour runs a plug-in on silence before it bounces, so the reference is rendered after a
# second of silence that is then cut off. Both run at the plug-in's default settings, as
# Ardour's scripting reaches control ports only and the LV2 wrapper exports patch parameters.
# Usage: tests/ardour-render-check.sh LV2_BUNDLE_DIR VST3_BUNDLE_DIR ZM5_RENDER_PROGRAM
set -euo pipefail

lv2_bundle="$(realpath "$1")"
vst3_bundle="$(realpath "$2")"
render="$3"
rate=48000
length=$((3 * rate))
# The hosts process in different block sizes; float rounding is all that may differ.
tolerance=0.0001

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Ardour writes WAV files whose headers sox warns about.
export SOX_OPTS="-V1"
session="$work/session"
# Ardour's caches and settings stay in the scratch folder, and no X display is found.
export XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" DISPLAY=nodisplay:
export LV2_PATH
LV2_PATH="$(dirname "$lv2_bundle")"

start_engine='
ARDOUR.config ():set_hide_dummy_backend (false)
AudioEngine:set_backend ("None (Dummy)", "", "")
AudioEngine:set_device_name ("Silence")'

cat >"$work/make.lua" <<LUA
$start_engine
assert (create_session (arg[1], "pedal", $rate), "could not create the session")
local track = Session:new_audio_track (2, 2, nil, 1, "pedal", ARDOUR.PresentationInfo.max_order,
                                       ARDOUR.TrackMode.Normal, true):front ()
local plugin = ARDOUR.LuaAPI.new_plugin (Session, "ZM-5 Compressor", ARDOUR.PluginType.LV2, "")
assert (not plugin:isnil (), "Ardour does not find the LV2 plug-in")
track:add_processor_by_index (plugin, 0, nil, true)
local region = track:bounce_range (0, $length, ARDOUR.InterThreadInfo (), track:main_outs (), false, "input")
track:playlist ():add_region (region, Temporal.timepos_t (0), 1, false)
-- Without fades the region plays its sources unchanged.
for placed in track:playlist ():region_list ():iter () do
    placed:to_audioregion ():set_fade_in_active (false)
    placed:to_audioregion ():set_fade_out_active (false)
end
for channel = 0, region:to_audioregion ():n_channels () - 1 do
    print ("source " .. region:source (channel):to_filesource ():path ())
end
Session:save_state ("", false, false, false, false, false)
close_session ()
LUA

cat >"$work/render.lua" <<LUA
$start_engine
assert (load_session (arg[1], "pedal"), "could not load the session")
local track = Session:route_by_name ("pedal"):to_track ()
-- A plug-in that went missing would have become a stand-in that passes audio through.
local insert = track:nth_plugin (0):to_insert ()
assert (not insert:isnil () and insert:plugin (0):name () == "ZM-5 Compressor"
        and insert:type () == ARDOUR.PluginType.LV2, "the track has lost its plug-in")
local region = track:bounce_range (0, $length, ARDOUR.InterThreadInfo (), track:main_outs (), false, "output")
for channel = 0, region:to_audioregion ():n_channels () - 1 do
    print ("source " .. region:source (channel):to_filesource ():path ())
end
close_session ()
LUA

# The input: four loud plucked notes that die away, a different note on each channel, in
# the sources' own format (32-bit float).
sox -n -r "$rate" -c 2 -e floating-point -b 32 "$work/input.wav" synth 0.75 pluck A2 pluck E3 repeat 3 trim 0 "${length}s"

ardour7-lua "$work/make.lua" "$session" >"$work/make.log" 2>&1 || { cat "$work/make.log"; exit 1; }
mapfile -t sources < <(sed -n 's/^source //p' "$work/make.log")
[[ ${#sources[@]} -eq 2 ]] || { cat "$work/make.log"; echo "FAIL: no stereo region" >&2; exit 1; }
sox "$work/input.wav" "${sources[0]}" remix 1
sox "$work/input.wav" "${sources[1]}" remix 2

ardour7-lua "$work/render.lua" "$session" >"$work/render.log" 2>&1 || { cat "$work/render.log"; exit 1; }
mapfile -t outputs < <(sed -n 's/^source //p' "$work/render.log")
[[ ${#outputs[@]} -eq 2 ]] || { cat "$work/render.log"; echo "FAIL: no stereo bounce" >&2; exit 1; }
sox -M "${outputs[0]}" "${outputs[1]}" "$work/ardour.wav"

sox "$work/input.wav" "$work/settle-input.wav" pad "${rate}s" 0
"$render" "$work/settle-input.wav" "$work/settle-output.wav" --plugin "$vst3_bundle" >/dev/null
sox "$work/settle-output.wav" "$work/reference.wav" trim "${rate}s"

peak_of_difference() { # a.wav b.wav -> largest absolute sample difference
    sox -m -v 1 "$1" -v -1 "$2" -n stat 2>&1 |
        awk '/Maximum amplitude/ { max = $3 } /Minimum amplitude/ { min = -$3 } END { print (max > min ? max : min) }'
}

against_reference=$(peak_of_difference "$work/ardour.wav" "$work/reference.wav")
against_input=$(peak_of_difference "$work/ardour.wav" "$work/input.wav")
echo "Ardour's LV2 render against zm5-render's VST3 render: largest difference $against_reference (tolerance $tolerance)"
echo "Ardour's LV2 render against its input: largest difference $against_input"

awk -v d="$against_input" 'BEGIN { exit !(d > 0.01) }' || { echo "FAIL: Ardour passed the input through unprocessed" >&2; exit 1; }
awk -v d="$against_reference" -v t="$tolerance" 'BEGIN { exit !(d <= t) }' || { echo "FAIL: the formats sound different" >&2; exit 1; }
echo "Ardour: the LV2 sounds like the VST3"
