#pragma once

// The compressor's soft-knee gain computer, run over a whole block at once: it sits on
// no recurrence, so its logarithm and exponential are computed many samples at a time,
// with polynomial approximations that stay within a few parts in 10^7 of the exact
// functions.
namespace GainComputer
{
// Per-sample curve settings: threshold and make-up gain in dB, and the slope 1 - 1/ratio.
struct Curve
{
    const float* thresholdDb;
    const float* slope;
    const float* makeUpDb;
};

// Multiplies each sample by the gain that the curve gives its detector envelope
// (linear amplitude): a quadratic knee 6 dB wide centred on the threshold.
void applyGains (const float* envelope, const Curve& curve, float* samples, int numSamples) noexcept;

// The same with the instructions every x86-64 processor has; applyGains uses wider
// vectors where the processor offers them, with identical results.
void applyGainsPortable (const float* envelope, const Curve& curve, float* samples, int numSamples) noexcept;
} // namespace GainComputer
