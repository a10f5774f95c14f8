#pragma once

// The parts of the compressor's chain that sit on no recurrence, computed for many
// samples at once: the coefficients formed from the smoothed controls, and the
// soft-knee gain computer. Each comes in a portable version, using only what every
// x86-64 processor has, and in the fastest version the processor supports, with
// identical results.
namespace ChainKernels
{
// Replaces each non-finite sample with silence, so that one bad sample cannot leave the
// detector or the filter stuck at NaN for the rest of the session, and writes the
// samples' magnitudes for the detector. Returns how many samples lie beyond full scale.
int takeInput (float* samples, float* magnitudes, int numSamples) noexcept;
int takeInputPortable (float* samples, float* magnitudes, int numSamples) noexcept;

// Curve settings: threshold and make-up gain in dB, and the slope 1 - 1/ratio; per
// sample, or one setting for all samples when `constant` is set.
struct Curve
{
    const float* thresholdDb;
    const float* slope;
    const float* makeUpDb;
    bool constant = false;
};

// Multiplies each sample by the gain that the curve gives its detector envelope
// (linear amplitude): a quadratic knee 6 dB wide centred on the threshold. The
// logarithm and power are polynomial approximations close enough to the exact functions
// to give the single-precision formula's own values nearly always, and within 1.5e-6 of
// them otherwise.
void applyGains (const float* envelope, const Curve& curve, float* samples, int numSamples) noexcept;
void applyGainsPortable (const float* envelope, const Curve& curve, float* samples, int numSamples) noexcept;

// The same gains formed one sample at a time with the library's single-precision logarithm
// and power, exactly as the formula gives them; many times slower. For signals beyond full
// scale, where the signal itself would multiply the fast version's rare last-bit
// differences into differences of more than a millionth of full scale.
void applyGainsLiterally (const float* envelope, const Curve& curve, float* samples, int numSamples) noexcept;

// Per-sample smoothed controls, each from 0 to 1.
struct Controls
{
    const float* level;
    const float* tone;
    const float* attack;
    const float* sustain;
};

// Everything the chain derives from the controls, per sample.
struct Coefficients
{
    float* oneMinusAttack;
    float* thresholdDb;
    float* slope;
    float* makeUpDb;
    float* oneMinusPole;
    float* outputFactor;
};

// Forms the coefficients with the single-precision arithmetic of the one-sample chain;
// its exponentials and power, evaluated in double precision and rounded once, give the
// correctly rounded single-precision results.
void computeCoefficients (const Controls& controls, float sampleRate, const Coefficients& out, int numSamples) noexcept;
void computeCoefficientsPortable (const Controls& controls,
                                  float sampleRate,
                                  const Coefficients& out,
                                  int numSamples) noexcept;
} // namespace ChainKernels
