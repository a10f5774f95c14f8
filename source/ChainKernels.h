#pragma once

#include <vector>

// The parts of the compressor's chain that sit on no recurrence, computed for many
// samples at once: the input pass, the coefficients formed from the smoothed controls,
// the soft-knee gain computer and the output level. Each comes in a portable version,
// using only what every x86-64 processor has, and in the fastest version the processor
// supports, with identical results. The coefficients' exponentials take fused
// multiply-adds where the processor has them: in double precision the two forms differ by
// parts in 10^16, and where that could move a coefficient's rounding to single precision
// both take the library's own value.
namespace ChainKernels
{
// Replaces each non-finite sample with silence, so that one bad sample cannot leave the
// detector or the filter stuck at NaN for the rest of the session, and writes the
// samples' magnitudes for the detector. Returns how many samples lie beyond full scale.
int takeInput (float* samples, float* magnitudes, int numSamples) noexcept;
int takeInputPortable (float* samples, float* magnitudes, int numSamples) noexcept;

// Multiplies each sample by the output level's factor, one for all samples or one per
// sample, and returns how many of the results lie beyond the clipper's knee.
int applyLevel (float* samples, float factor, int numSamples) noexcept;
int applyLevel (float* samples, const float* factors, int numSamples) noexcept;

// The gain computer's curve: threshold and make-up gain in dB, and the slope 1 - 1/ratio.
struct CurveSetting
{
    float thresholdDb;
    float slope;
    float makeUpDb;
};

// The same three values for each sample of a run, while the sustain control glides.
struct CurveLanes
{
    const float* thresholdDb;
    const float* slope;
    const float* makeUpDb;
};

// Multiplies each sample by the gain that the curve (one setting for all samples, or one
// per sample) gives its detector envelope (linear amplitude): a quadratic knee 6 dB wide
// centred on the threshold. The logarithm and power are polynomial approximations close
// enough to the exact functions to give the single-precision formula's own values nearly
// always, and within 1.5e-6 of them otherwise.
template <typename Curve>
void applyGains (const float* envelope, const Curve& curve, float* samples, int numSamples) noexcept;
template <typename Curve>
void applyGainsPortable (const float* envelope, const Curve& curve, float* samples, int numSamples) noexcept;

// Every version of applyGains that this processor can run, the portable one first, so
// that each can be checked against the others.
template <typename Curve>
using GainKernel = void (*) (const float*, const Curve&, float*, int) noexcept;
template <typename Curve>
std::vector<GainKernel<Curve>> gainKernelsOfThisProcessor();

// The same gains formed one sample at a time with the library's single-precision logarithm
// and power, exactly as the formula gives them; many times slower. For signals beyond full
// scale, where the signal itself would multiply the fast version's rare last-bit
// differences into differences of more than a millionth of full scale.
template <typename Curve>
void applyGainsLiterally (const float* envelope, const Curve& curve, float* samples, int numSamples) noexcept;

// Per-sample smoothed controls, each from 0 to 1.
struct ControlLanes
{
    const float* level;
    const float* tone;
    const float* attack;
    const float* sustain;
};

// Everything the chain derives from the controls, per sample: the detector's attack
// coefficient, the gain computer's curve, the tone filter's coefficient and the output
// level's factor. The two coefficients are the one-pole updates' 1 - k.
struct CoefficientLanes
{
    float* oneMinusAttack;
    float* thresholdDb;
    float* slope;
    float* makeUpDb;
    float* oneMinusPole;
    float* outputFactor;
};

// Forms the coefficients with the single-precision arithmetic of the one-sample chain, its
// exponentials and power equal to the C library's single-precision functions bit for bit:
// evaluated in double precision and rounded once, or taken from the library where its
// rounding may differ from that.
void computeCoefficients (const ControlLanes& controls,
                          float sampleRate,
                          const CoefficientLanes& out,
                          int numSamples) noexcept;
void computeCoefficientsPortable (const ControlLanes& controls,
                                  float sampleRate,
                                  const CoefficientLanes& out,
                                  int numSamples) noexcept;

// Every version of computeCoefficients that this processor can run, the portable one first,
// so that each can be checked against the others.
using CoefficientKernel = void (*) (const ControlLanes&, float, const CoefficientLanes&, int) noexcept;
std::vector<CoefficientKernel> coefficientKernelsOfThisProcessor();
} // namespace ChainKernels
