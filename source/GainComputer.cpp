#include "GainComputer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace GainComputer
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
// straight into the exponent bits and a degree-7 polynomial for the rest.
ZM5_ALWAYS_INLINE float powerOfTwo (float x) noexcept
{
    const auto clamped = std::min (std::max (x, -126.0f), 126.0f);
    constexpr auto roundingShift = 12582912.0f; // 1.5 * 2^23
    const auto whole = (clamped + roundingShift) - roundingShift;
    const auto f = (clamped - whole) * 0.6931472f;
    const auto fraction =
        1.0f +
        f * (1.0f + f * (0.5f + f * (0.16666667f + f * (0.041666668f + f * (0.008333334f + f * (0.0013888889f +
                                                                                                f * 0.0001984127f))))));
    return fraction * floatOf ((static_cast<std::int32_t> (whole) + 127) << 23);
}

ZM5_ALWAYS_INLINE void applyGainsTo (const float* __restrict envelope,
                                     const float* __restrict thresholdDb,
                                     const float* __restrict slope,
                                     const float* __restrict makeUpDb,
                                     float* __restrict samples,
                                     int numSamples) noexcept
{
    for (auto i = 0; i < numSamples; ++i)
    {
        // The detector is floored at -120 dB before the logarithm.
        const auto level = envelope[i] > 1.0e-6f ? envelope[i] : 1.0e-6f;
        const auto over = decibels (level) - thresholdDb[i];
        const auto knee = over + 3.0f;

        // All three pieces are formed and one is picked, so the loop runs branch-free.
        const auto aboveKnee = slope[i] * over;
        const auto inKnee = slope[i] * knee * knee * (1.0f / 12.0f);
        const auto reduction = over <= -3.0f ? 0.0f : (over >= 3.0f ? aboveKnee : inKnee);

        // 10^(dB / 20) = 2^(dB * log2 (10) / 20)
        samples[i] *= powerOfTwo ((makeUpDb[i] - reduction) * 0.16609640f);
    }
}

#if defined(__GNUC__) && defined(__x86_64__)
__attribute__ ((target ("avx2"))) void
applyGainsAvx2 (const float* envelope, const Curve& curve, float* samples, int numSamples) noexcept
{
    applyGainsTo (envelope, curve.thresholdDb, curve.slope, curve.makeUpDb, samples, numSamples);
}

using ApplyGains = void (*) (const float*, const Curve&, float*, int) noexcept;

// Chosen once when the library loads, so that the audio thread only follows a pointer.
ApplyGains chooseApplyGains() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") ? applyGainsAvx2 : applyGainsPortable;
}

const ApplyGains fastestApplyGains = chooseApplyGains();
#endif
} // namespace

void applyGainsPortable (const float* envelope, const Curve& curve, float* samples, int numSamples) noexcept
{
    applyGainsTo (envelope, curve.thresholdDb, curve.slope, curve.makeUpDb, samples, numSamples);
}

void applyGains (const float* envelope, const Curve& curve, float* samples, int numSamples) noexcept
{
#if defined(__GNUC__) && defined(__x86_64__)
    fastestApplyGains (envelope, curve, samples, numSamples);
#else
    applyGainsPortable (envelope, curve, samples, numSamples);
#endif
}
} // namespace GainComputer
