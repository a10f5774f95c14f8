#!/usr/bin/env bash
# Renders a fixed corpus of test signals at several knob settings with zm5-render, for
# holding the sound of one build against another's bit for bit: render with the earlier
# build, change the code, render again and compare the two folders with cmp.
#
#   scripts/render-corpus.sh /tmp/before build/release/zm5-render --plugin /tmp/earlier.vst3
#   scripts/render-corpus.sh /tmp/after build/release/zm5-render
#   scripts/render-corpus.sh --compare /tmp/before /tmp/after
#
# The signals (32-bit float WAV, made with python3's standard library): noise at -40, -6
# and +12 dBFS, a plucked phrase, a burst after a second of silence (slow attacks), clicks,
# a sweep, samples that are NaN or infinite, a mono file, at 22.05, 44.1, 48 and 96 kHz.
# Usage: scripts/render-corpus.sh OUT_DIR ZM5_RENDER [zm5-render options...]
#        scripts/render-corpus.sh --compare DIR_A DIR_B [TOLERANCE]
# --compare holds each render of DIR_A to DIR_B's: the same bytes, or, with a TOLERANCE,
# samples no further apart than that (sox measures the difference).
# ZM5_RENDER_EMULATOR, when set, runs the renderer (built for another machine) under it,
# for instance qemu-aarch64.
set -euo pipefail

if [[ "${1:-}" == --compare ]]; then
    tolerance="${4:-0}"
    different=0
    count=0
    for file in "$2"/*.wav; do
        name="$(basename "$file")"
        [[ "$name" == input-* ]] && continue
        count=$((count + 1))
        cmp -s "$file" "$3/$name" && continue
        # The largest difference, from sox's peak level of the one file minus the other.
        peak_db="$(sox -m -v 1 "$file" -v -1 "$3/$name" -n stats 2>&1 | awk '/^Pk lev dB/ { print $4 }')"
        largest="$(awk -v db="$peak_db" 'BEGIN { print (db == "-inf" ? 0 : 10 ^ (db / 20)) }')"
        if awk -v d="$largest" -v t="$tolerance" 'BEGIN { exit !(d <= t) }'; then
            echo "within $tolerance: $name (largest difference $largest)"
        else
            echo "differs: $name (largest difference $largest)"
            different=$((different + 1))
        fi
    done
    echo "$count renders compared, $different differ beyond $tolerance"
    ((count > 0 && different == 0))
    exit
fi

out="$1"
render="$2"
shift 2
mkdir -p "$out"

python3 - "$out" <<'EOF'
import math, random, struct, sys

out = sys.argv[1]

def write(name, rate, channels):
    frames = len(channels[0])
    data = bytearray()
    for i in range(frames):
        for channel in channels:
            data += struct.pack('<f', channel[i])
    header = struct.pack('<4sI4s4sIHHIIHH4sI', b'RIFF', 36 + len(data), b'WAVE', b'fmt ', 16, 3,
                         len(channels), rate, rate * 4 * len(channels), 4 * len(channels), 32,
                         b'data', len(data))
    with open(f'{out}/input-{name}.wav', 'wb') as f:
        f.write(header + data)

def noise(seed, peak, frames):
    r = random.Random(seed)
    return [r.uniform(-peak, peak) for _ in range(frames)]

def plucked(rate, frames, offset):
    note = int(rate * 0.3)
    samples = []
    for i in range(frames):
        n, t = i // note, (i % note) / rate
        f = 82.41 * 2 ** (((n * 5 + offset) % 24) / 12)
        v = sum(math.sin(2 * math.pi * f * h * t) * math.exp(-t * (3 + 2 * h)) / h for h in range(1, 7))
        samples.append(0.9 / (1 + (n + offset) % 4) * v * 0.6)
    return samples

for rate in (22050, 44100, 48000, 96000):
    frames = rate * 2
    write(f'noise-6dB-{rate}', rate, [noise(1, 0.5, frames), noise(2, 0.5, frames)])
    write(f'plucked-{rate}', rate, [plucked(rate, frames, 0), plucked(rate, frames, 7)])

rate, frames = 48000, 96000
write('noise-40dB-48000', rate, [noise(3, 0.01, frames), noise(4, 0.01, frames)])
write('noise+12dB-48000', rate, [noise(5, 3.98, frames), noise(6, 3.98, frames)])
burst = [0.0] * rate + noise(7, 0.5, 2000) + [0.0] * (frames - rate - 2000)
write('burst-after-silence-48000', rate, [burst, burst[::-1]])
clicks = [1.0 if i % 4800 == 0 else 0.0 for i in range(frames)]
write('clicks-48000', rate, [clicks, [-c for c in clicks]])
sweep = [0.7 * math.sin(2 * math.pi * (20 * i / rate + 0.5 * (20000 - 20) * (i / rate) ** 2 / 2)) for i in range(frames)]
write('sweep-48000', rate, [sweep, sweep])
poisoned = noise(8, 0.5, frames)
for i in range(1000, frames, 7919):
    poisoned[i] = (math.nan, math.inf, -math.inf)[i % 3]
write('non-finite-48000', rate, [poisoned, noise(9, 0.5, frames)])
write('mono-plucked-44100', 44100, [plucked(44100, 88200, 3)])
EOF

settings=(
    "default:"
    "all-zero:--level 0 --tone 0 --attack 0 --sustain 0"
    "all-one:--level 1 --tone 1 --attack 1 --sustain 1"
    "slow-attack-full-sustain:--level 0.5 --tone 0.5 --attack 0 --sustain 1"
    "bright-hot:--level 1 --tone 0 --attack 0.9 --sustain 0.3"
    "odd:--level 0.73 --tone 0.21 --attack 0.456 --sustain 0.37"
)

for input in "$out"/input-*.wav; do
    signal="$(basename "$input" .wav)"
    signal="${signal#input-}"
    for setting in "${settings[@]}"; do
        name="${setting%%:*}"
        read -r -a knobs <<<"${setting#*:}"
        ${ZM5_RENDER_EMULATOR:+"$ZM5_RENDER_EMULATOR"} "$render" "$input" "$out/$signal--$name.wav" "${knobs[@]}" "$@" >/dev/null
    done
done
echo "rendered $(find "$out" -name '*--*.wav' | wc -l) files into $out"
