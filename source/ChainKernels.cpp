#include "ChainKernels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace ChainKernels
{
namespace
{
#if defined(__GNUC__)
#define ZM5_ALWAYS_INLINE __attribute__ ((always_inline)) inline
#else
#define ZM5_ALWAYS_INLINE inline
#endif

ZM5_ALWAYS_INLINE std::int32_t bitsOf (float value) noexcept
{
    std::int32_t bits;
    std::memcpy (&bits, &value, sizeof bits);
    return bits;
}

ZM5_ALWAYS_INLINE float floatOf (std::int32_t bits) noexcept
{
    float value;
    std::memcpy (&value, &bits, sizeof value);
    return value;
}

// 20 * log10 (x) for a positive, normal x: the exponent and the logarithm of the
// mantissa (brought into [1/sqrt 2, sqrt 2) so that the series converges fast) are
// scaled separately, which keeps the rounding at the level of the result's own.
ZM5_ALWAYS_INLINE float decibels (float x) noexcept
{
    const auto bits = bitsOf (x);
    const auto mantissa = floatOf ((bits & 0x007FFFFF) | 0x3F800000);
    const auto high = mantissa > 1.41421356f;
    const auto halved = mantissa * 0.5f;
    const auto m = high ? halved : mantissa;
    const auto exponent = static_cast<float> ((bits >> 23) - (high ? 126 : 127));

    // ln m = 2 atanh t with t = (m - 1) / (m + 1), |t| < 0.172: the series' next term
    // would add less than 3e-8.
    const auto t = (m - 1.0f) / (m + 1.0f);
    const auto t2 = t * t;
    const auto lnMantissa = t * (2.0f + t2 * (0.6666667f + t2 * (0.4f + t2 * 0.2857143f)));

    return exponent * 6.0206000f + lnMantissa * 8.6858896f;
}

// 2^x, for x clamped to the range of normal floats: a rounded integer part that goes
// straight into the exponent bits and a polynomial for the rest.
ZM5_ALWAYS_INLINE float powerOfTwo (float x) noexcept
{
    const auto clamped = std::min (std::max (x, -126.0f), 126.0f);
    constexpr auto roundingShift = 12582912.0f; // 1.5 * 2^23
    const auto whole = (clamped + roundingShift) - roundingShift;
    const auto f = (clamped - whole) * 0.6931472f;
    // A degree-6 fit of e^f over |f| <= ln 2 / 2, within 3e-8.
    const auto fraction =
        1.0f +
        f * (1.0f + f * (0.5f + f * (0.16666415f + f * (0.041666351f + f * (0.0083751259f + f * 0.0013941108f)))));
    return fraction * floatOf ((static_cast<std::int32_t> (whole) + 127) << 23);
}

// e^x for the moderate arguments the chain's coefficients have (results between 2^-126
// and 2^127): evaluated in double precision to within a few parts in 10^16 and rounded
// once, which gives the correctly rounded single-precision result.
ZM5_ALWAYS_INLINE float roundedExponential (double x) noexcept
{
    constexpr auto roundingShift = 6755399441055744.0; // 1.5 * 2^52
    const auto whole = (x * 1.4426950408889634 + roundingShift) - roundingShift;

    // x - whole * ln 2, with ln 2 split so that the first product is exact.
    const auto r = (x - whole * 0.6931471803691238) - whole * 1.9082149292705877e-10;
    const auto polynomial =
        1.0 +
        r * (1.0 +
             r * (1.0 / 2.0 +
                  r * (1.0 / 6.0 +
                       r * (1.0 / 24.0 +
                            r * (1.0 / 120.0 +
                                 r * (1.0 / 720.0 + r * (1.0 / 5040.0 + r * (1.0 / 40320.0 +
                                                                             r * (1.0 / 362880.0 +
                                                                                  r * (1.0 / 3628800.0 +
                                                                                       r * (1.0 / 39916800.0)))))))))));

    // Scaling by a power of two is exact, so rounding before it changes nothing.
    return static_cast<float> (polynomial) * floatOf ((static_cast<std::int32_t> (whole) + 127) << 23);
}

const double logOfAttackBase = std::log (static_cast<double> (0.002f));
constexpr double logOfTwo = 0.69314718055994531;

ZM5_ALWAYS_INLINE void
computeCoefficientsOf (const Controls& controls, float fs, const Coefficients& out, int numSamples) noexcept
{
    const float* __restrict level = controls.level;
    const float* __restrict tone = controls.tone;
    const float* __restrict attack = controls.attack;
    const float* __restrict sustain = controls.sustain;
    float* __restrict oneMinusAttack = out.oneMinusAttack;
    float* __restrict thresholdDb = out.thresholdDb;
    float* __restrict slope = out.slope;
    float* __restrict makeUpDb = out.makeUpDb;
    float* __restrict oneMinusPole = out.oneMinusPole;
    float* __restrict outputFactor = out.outputFactor;
    const auto logOfBase = logOfAttackBase;

    // Simple loops, one quantity each, so that every one of them runs vectorised.
    // Attack runs from 100 ms at 0 down to 0.2 ms at 1: 0.1 s * 0.002^attack; the
    // attack times are kept in the output until their coefficients replace them.
    for (auto i = 0; i < numSamples; ++i)
        oneMinusAttack[i] = roundedExponential (static_cast<double> (attack[i]) * logOfBase) * 0.1f;

    for (auto i = 0; i < numSamples; ++i)
        oneMinusAttack[i] = 1.0f - roundedExponential (static_cast<double> (-1.0f / (oneMinusAttack[i] * fs)));

    // Sustain sets the threshold (-6 to -36 dB), the ratio (1.5:1 to 10:1) and the
    // make-up gain (0 to 10.5 dB) together.
    for (auto i = 0; i < numSamples; ++i)
    {
        thresholdDb[i] = sustain[i] * -30.0f + -6.0f;
        slope[i] = 1.0f - 1.0f / (sustain[i] * 8.5f + 1.5f);
        makeUpDb[i] = sustain[i] * 10.5f;
    }

    // Tone: a one-pole low-pass from 2 kHz at 0 to 16 kHz at 1 (2^(3 * tone) * 2 kHz),
    // with the cut-off kept in the output until its coefficient replaces it.
    for (auto i = 0; i < numSamples; ++i)
        oneMinusPole[i] = roundedExponential (static_cast<double> (3.0f * tone[i]) * logOfTwo) * 2000.0f;

    for (auto i = 0; i < numSamples; ++i)
        oneMinusPole[i] = 1.0f - roundedExponential (static_cast<double> (oneMinusPole[i] * -6.2831855f / fs));

    // Level: (2 * level)^2, silent at 0, unity at 0.5, +12 dB at 1.
    for (auto i = 0; i < numSamples; ++i)
        outputFactor[i] = (level[i] + level[i]) * (level[i] + level[i]);
}

template <bool constantCurve>
ZM5_ALWAYS_INLINE void applyGainsWith (const float* __restrict envelope,
                                       const Curve& curve,
                                       float* __restrict samples,
                                       int numSamples) noexcept
{
    const float* __restrict thresholdDb = curve.thresholdDb;
    const float* __restrict slope = curve.slope;
    const float* __restrict makeUpDb = curve.makeUpDb;

    for (auto i = 0; i < numSamples; ++i)
    {
        const auto at = constantCurve ? 0 : i;

        // The detector is floored at -120 dB before the logarithm.
        const auto level = envelope[i] > 1.0e-6f ? envelope[i] : 1.0e-6f;
        const auto over = decibels (level) - thresholdDb[at];
        const auto knee = over + 3.0f;

        // All three pieces are formed and one is picked, so the loop runs branch-free.
        const auto aboveKnee = slope[at] * over;
        const auto inKnee = slope[at] * knee * knee * (1.0f / 12.0f);
        const auto reduction = over <= -3.0f ? 0.0f : (over >= 3.0f ? aboveKnee : inKnee);

        // 10^(dB / 20) = 2^(dB * log2 (10) / 20)
        samples[i] *= powerOfTwo ((makeUpDb[at] - reduction) * 0.16609640f);
    }
}

ZM5_ALWAYS_INLINE void applyGainsTo (const float* envelope, const Curve& curve, float* samples, int numSamples) noexcept
{
    if (curve.constant)
        applyGainsWith<true> (envelope, curve, samples, numSamples);
    else
        applyGainsWith<false> (envelope, curve, samples, numSamples);
}

#if defined(__GNUC__) && defined(__x86_64__)
#define ZM5_WIDE_VECTORS __attribute__ ((target ("avx2")))
#else
#define ZM5_WIDE_VECTORS
#endif

ZM5_WIDE_VECTORS void
applyGainsWide (const float* envelope, const Curve& curve, float* samples, int numSamples) noexcept
{
    applyGainsTo (envelope, curve, samples, numSamples);
}

ZM5_WIDE_VECTORS void
computeCoefficientsWide (const Controls& controls, float sampleRate, const Coefficients& out, int numSamples) noexcept
{
    computeCoefficientsOf (controls, sampleRate, out, numSamples);
}

bool hasWideVectors() noexcept
{
#if defined(__GNUC__) && defined(__x86_64__)
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2");
#else
    return false;
#endif
}

// Chosen once when the library loads, so that the audio thread only tests a flag.
const bool useWideVectors = hasWideVectors();
} // namespace

void applyGainsPortable (const float* envelope, const Curve& curve, float* samples, int numSamples) noexcept
{
    applyGainsTo (envelope, curve, samples, numSamples);
}

void applyGains (const float* envelope, const Curve& curve, float* samples, int numSamples) noexcept
{
    if (useWideVectors)
        applyGainsWide (envelope, curve, samples, numSamples);
    else
        applyGainsPortable (envelope, curve, samples, numSamples);
}

void computeCoefficientsPortable (const Controls& controls,
                                  float sampleRate,
                                  const Coefficients& out,
                                  int numSamples) noexcept
{
    computeCoefficientsOf (controls, sampleRate, out, numSamples);
}

void computeCoefficients (const Controls& controls, float sampleRate, const Coefficients& out, int numSamples) noexcept
{
    if (useWideVectors)
        computeCoefficientsWide (controls, sampleRate, out, numSamples);
    else
        computeCoefficientsPortable (controls, sampleRate, out, numSamples);
}
} // namespace ChainKernels
