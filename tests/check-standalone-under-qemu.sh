#!/usr/bin/env bash
# The aarch64 standalone program under qemu-aarch64, as on a pedal's board with no screen:
# its libraries resolve; --help; the error without an X display; command lines it must
# refuse; and headless with a JACK server that is not there, which it must keep trying until
# a quit signal ends it with the knobs saved. Nothing on the machine is touched: the program
# gets a scratch home, an ALSA configuration with no device, a JACK server name of its own
# that no server has (nor may start), and a /dev/shm of its own (see start).
# Usage: tests/check-standalone-under-qemu.sh PROGRAM   (build/aarch64/zm5-compressor)
set -euo pipefail

program="$(realpath "$1")"
work="$(mktemp -d)"
patience=60
pid=""

export HOME="$work/home"
mkdir -p "$HOME"
settings="$HOME/.config/ZM-5 Compressor.settings"
unset DISPLAY
export JACK_NO_START_SERVER=1
export JACK_DEFAULT_SERVER="zm5-qemu-check-$$"
: >"$work/no-audio-devices.conf"
export ALSA_CONFIG_PATH="$work/no-audio-devices.conf"

# Polls until COMMAND succeeds; fails after $patience seconds.
poll() {
    local deadline=$((SECONDS + patience))
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.2
    done
}

# Whether process PID has ended: gone, or a zombie until it is waited for.
ended() {
    local stat
    stat="$(cat "/proc/$1/stat" 2>/dev/null)" || return 0
    stat="${stat##*) }"
    [[ "${stat%% *}" == Z ]]
}

# Ends the running program: SIGTERM, then SIGKILL, as a qemu that spins ignores SIGTERM.
stop() {
    kill -TERM "$pid" 2>/dev/null || true
    poll ended "$pid" || kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=""
}

cleanup() {
    [[ -z "$pid" ]] || stop
    rm -rf "$work"
}
trap cleanup EXIT

# Starts the program with ARGS in the background: its output in $work/out and $work/err,
# qemu's log of its system calls in $work/syscalls. Bash would have it ignore SIGINT, as it
# does any background command of a script. JACK's client library looks for servers and keeps
# a metadata database in /dev/shm, shared by all the user's JACK programs, and an arm64
# libjack's database is one the machine's own cannot open: the program gets a /dev/shm of
# its own, in a mount namespace of its own.
start() {
    env --default-signal=INT unshare --user --map-root-user --mount \
        sh -c 'mount -t tmpfs zm5-shm /dev/shm && exec "$@"' sh \
        qemu-aarch64 -D "$work/syscalls" -strace "$program" "$@" >"$work/out" 2>"$work/err" &
    pid=$!
}

# Waits for the program to end by itself and sets status to its exit status, or to "stuck"
# when it has not ended after $patience seconds (and is then stopped).
finish() {
    if poll ended "$pid"; then
        status=0
        wait "$pid" || status=$?
        pid=""
    else
        stop
        status=stuck
    fi
}

# The number of lines of the program's standard error that contain TEXT.
err_lines() {
    grep -c -F -- "$1" "$work/err" || true
}

# Whether the program has written more than N lines containing TEXT to standard error.
said_more_than() {
    (($(err_lines "$2") > $1))
}

# The program's attempts so far to reach a server that is not there: connections to a local
# socket that does not exist, in qemu's log of its system calls.
attempts() {
    grep -c ' connect(.* = -1 errno=2 ' "$work/syscalls" || true
}

attempted_more_than() {
    (($(attempts) > $1))
}

succeeds_or_ended() {
    "$@" || ended "$pid"
}

# Polls until COMMAND succeeds; fails if the program ends first.
await() {
    poll succeeds_or_ended "$@" && "$@"
}

fail() {
    echo "    $*"
    return 1
}

passed=0
failed=0
# Runs one check, a function and its arguments, and counts it; a failed one shows the
# program's standard error.
check() {
    if "$@"; then
        echo "ok:   $*"
        passed=$((passed + 1))
    else
        echo "FAIL: $*"
        [[ ! -s "$work/err" ]] || tail -n 10 "$work/err" | sed 's/^/    | /'
        failed=$((failed + 1))
    fi
    : >"$work/err"
}

# Every library the program needs is found among the arm64 ones by the loader that runs it.
libraries_resolve() {
    local listing
    listing="$(qemu-aarch64 /lib/ld-linux-aarch64.so.1 --list "$program" 2>&1)" || fail "the loader refuses it: $listing" || return
    ! grep 'not found' <<<"$listing" || fail "libraries not found"
}

help_shows_usage() {
    start --help
    finish
    [[ "$status" == 0 ]] || fail "exit status $status, not 0" || return
    grep -q -- --headless "$work/out" || fail "the usage on standard output does not mention --headless"
}

refuses_to_start_without_a_display() {
    start
    finish
    [[ "$status" == 1 ]] || fail "exit status $status, not 1" || return
    [[ "$(err_lines "no X display")" == 1 ]] || fail "not one line saying \"no X display\" on standard error"
}

# Each with a one-line error and exit status 2.
refused=(
    "--no-such-option"
    "--headless --level 1.5"
    "--headless --tone -0.1"
    "--headless --attack nan"
    "--headless --sustain loud"
    "--headless --level"
    "--headless --bypass maybe"
    "--headless --rate fast"
    "--headless --buffer many"
)

refuses() {
    start "$@"
    finish
    [[ "$status" == 2 ]] || fail "exit status $status, not 2" || return
    [[ "$(wc -l <"$work/err")" == 1 ]] || fail "not one line on standard error"
}

# Whether the saved pedal state holds each ID=VALUE given (the footswitch's 1 is bypassed).
# The settings are the framework's properties file, whose filterState is the processor's
# binary XML in the framework's own base64: the size, a dot, then six bits a character,
# least significant first.
saved() {
    python3 - "$settings" "$@" <<'EOF'
import sys
import xml.etree.ElementTree as ElementTree

properties = ElementTree.parse(sys.argv[1]).getroot()
encoded = next(v.get("val") for v in properties.iter("VALUE") if v.get("name") == "filterState")
size, _, chars = encoded.partition(".")
alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
bits = sum(alphabet.index(c) << (6 * i) for i, c in enumerate(chars))
state = bits.to_bytes((6 * len(chars) + 7) // 8, "little")[: int(size)]
xml = state[8:].split(b"\0")[0]
knobs = {p.get("id"): float(p.get("value")) for p in ElementTree.fromstring(xml).iter("PARAM")}
for wanted in sys.argv[2:]:
    knob, value = wanted.split("=")
    if knob not in knobs or abs(knobs[knob] - float(value)) > 5e-4:
        sys.exit(f"saved {knob} is {knobs.get(knob)}, not {value}")
EOF
}

# Headless on a JACK server that is not there, ended by a quit signal: the signal, the knob
# options, and what must be saved afterwards. The runs share the home in this order, so the
# knobs not given must keep what the run before saved.
quits=(
    "TERM --level 0.2 --tone 0.7 --bypass on | level=0.2 tone=0.7 bypass=1"
    "HUP --level 0.85 --bypass off | level=0.85 tone=0.7 bypass=0"
    "INT --sustain 0.35 | level=0.85 tone=0.7 sustain=0.35 bypass=0"
)

# The program says once that the device could not be opened, then opens it again every few
# seconds, each time trying the server's socket, until the signal.
headless_waits_for_jack_until() {
    local signal options expected
    read -r signal options <<<"${1%% | *}"
    read -r -a options <<<"$options"
    read -r -a expected <<<"${1#* | }"

    start --headless --device-type JACK --input system --output system "${options[@]}"
    await said_more_than 0 "could not be opened" || fail "it did not say that the device could not be opened" || return
    await attempted_more_than "$(attempts)" || fail "it did not try the device again" || return
    ! ended "$pid" || fail "it ended before the signal" || return
    kill -s "$signal" "$pid"
    finish
    [[ "$status" == 0 ]] || fail "exit status $status after SIG$signal, not 0" || return
    [[ -f "$settings" ]] || fail "no settings saved" || return
    saved "${expected[@]}" || fail "the knobs were not saved"
}

check libraries_resolve
check help_shows_usage
check refuses_to_start_without_a_display
for arguments in "${refused[@]}"; do
    read -r -a words <<<"$arguments"
    check refuses "${words[@]}"
done
for row in "${quits[@]}"; do
    check headless_waits_for_jack_until "$row"
done

echo "$passed passed, $failed failed"
((failed == 0))
