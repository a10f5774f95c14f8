#pragma once

// What the four knobs do and the pedal's fixed times, written once: the processor's
// per-sample stages and the vectorised kernels both read them. Every value is the float
// nearest to the decimal given, and each curve is one expression, so that every reader
// rounds alike.
namespace PedalCurves
{
// The controls glide toward their settings with a 5 ms time constant; the detector
// releases with a fixed 200 ms.
inline constexpr float smoothingSeconds = 0.005f;
inline constexpr float releaseSeconds = 0.2f;

// Attack: the detector's rise time is slowestAttackSeconds * attackRange^attack, from
// 100 ms at 0 through 4.47 ms at 0.5 to 0.2 ms at 1.
inline constexpr float slowestAttackSeconds = 0.1f;
inline constexpr float attackRange = 0.002f;

// Sustain sets the threshold (-6 to -36 dB), the ratio (1.5:1 to 10:1) and the make-up
// gain (0 to 10.5 dB) together.
inline constexpr float thresholdDbAtZero = -6.0f;
inline constexpr float thresholdDbPerSustain = -30.0f;
inline constexpr float ratioAtZero = 1.5f;
inline constexpr float ratioPerSustain = 8.5f;
inline constexpr float makeUpDbPerSustain = 10.5f;

constexpr float thresholdDb (float sustain) noexcept
{
    return sustain * thresholdDbPerSustain + thresholdDbAtZero;
}

// 1 - 1 / ratio: the share of the overshoot that the gain computer takes away.
constexpr float slope (float sustain) noexcept
{
    return 1.0f - 1.0f / (sustain * ratioPerSustain + ratioAtZero);
}

constexpr float makeUpDb (float sustain) noexcept
{
    return sustain * makeUpDbPerSustain;
}

// The gain computer's quadratic knee, 6 dB wide and centred on the threshold: from half
// its width below the threshold to half its width above, the reduction is
// slope * (over + halfKneeDb)^2 / (2 * kneeWidthDb).
inline constexpr float kneeWidthDb = 6.0f;
inline constexpr float halfKneeDb = kneeWidthDb / 2.0f;
inline constexpr float kneeDivisor = 2.0f * kneeWidthDb;

// The detector is floored at 1e-6 (-120 dB) before its level is taken in decibels.
inline constexpr float detectorFloor = 1.0e-6f;

// Tone: a one-pole low-pass at darkestCutoffHz * 2^(toneOctaves * tone), from 2 kHz at
// 0 to 16 kHz at 1; its pole is e^(cutoff * minusTwoPi / sample rate).
inline constexpr float darkestCutoffHz = 2000.0f;
inline constexpr float toneOctaves = 3.0f;
inline constexpr float minusTwoPi = -6.2831855f;

// Level: a factor of (2 * level)^2, silent at 0, unity at 0.5, +12 dB at 1.
constexpr float outputFactor (float level) noexcept
{
    return (level + level) * (level + level);
}

// Above the knee the clipper fills the remaining span up to full scale with a tanh curve
// that meets the straight line with the same slope.
inline constexpr float clipKnee = 0.85f;
inline constexpr float clipSpan = 0.15f;
} // namespace PedalCurves
