#!/usr/bin/env bash
# Runs a command on a private virtual X display with a window manager, as on a desktop:
# xvfb-run starts Xvfb and this script again inside it, which starts openbox, waits
# until it manages the display, runs the command and ends openbox.
# Usage: tests/run-with-display.sh COMMAND [ARGS...]
set -euo pipefail

if [[ "${ZM5_INSIDE_DISPLAY:-}" != 1 ]]; then
    export ZM5_INSIDE_DISPLAY=1
    exec xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24" "$0" "$@"
fi

window_manager=
trap 'kill "$window_manager" 2>/dev/null || true; wait "$window_manager" 2>/dev/null || true' EXIT

# JUCE's windows need the window manager's atoms, which openbox sets up on start. On a
# machine busy with other tests openbox can take many seconds, or give up while the new
# display is still settling: it is started again if it has ended, for up to 60 s.
for _ in $(seq 600); do
    if [[ -z "$window_manager" ]] || ! kill -0 "$window_manager" 2>/dev/null; then
        openbox >/dev/null 2>&1 &
        window_manager=$!
    fi
    if xdotool get_num_desktops >/dev/null 2>&1; then
        break
    fi
    sleep 0.1
done
if ! xdotool get_num_desktops >/dev/null 2>&1; then
    echo "openbox did not take over the display $DISPLAY" >&2
    exit 1
fi

"$@"
