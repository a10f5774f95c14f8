#pragma once

#include "VectorWidth.h"

#include <cmath>
#include <cstdint>
#include <cstring>

// The gain computer's logarithm and power of ten: fast polynomial versions that nearly always
// give the library's own single-precision values, and the library's.
namespace SignalPath::Decibels
{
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

// log10 (x) for a positive, normal x, within about 1e-8 of the exact value: well inside
// the rounding of the single-precision result, which it therefore nearly always matches.
// The exponent and the logarithm of the mantissa (brought into [1/sqrt 2, sqrt 2) so
// that the series converges fast) are scaled separately.
ZM5_ALWAYS_INLINE float logTen (float x) noexcept
{
    const auto bits = bitsOf (x);
    const auto mantissaBits = (bits & 0x007FFFFF) | 0x3F800000;

    // Above sqrt 2 the mantissa is halved and the exponent raised by one, both by moving
    // one unit between the exponent fields: the same values as a multiplication by 0.5,
    // with the choice made before the series, so that only one series is evaluated.
    const auto shift = floatOf (mantissaBits) > 1.41421356f ? 0x00800000 : 0;
    const auto m = floatOf (mantissaBits - shift);
    const auto exponent = static_cast<float> (((bits + shift) >> 23) - 127);

    // log10 m = 2 log10 (e) atanh t with t = (m - 1) / (m + 1), |t| < 0.172: the series'
    // next term would add less than 1.3e-8.
    const auto t = (m - 1.0f) / (m + 1.0f);
    const auto t2 = t * t;
    const auto logMantissa = t * (0.86858896f + t2 * (0.28952965f + t2 * (0.17371779f + t2 * 0.12408414f)));

    // log10 2 split so that the product with the leading part is exact.
    constexpr auto logTwoHigh = 0.301025390625f;
    constexpr auto logTwoLow = 4.6050390e-6f;
    return exponent * logTwoHigh + (exponent * logTwoLow + logMantissa);
}

// 10^x for the exponents that the gain computer gives (from about -36.3 at a full-scale
// envelope to 0.525 with the full make-up gain), to within about 1.2e-7. x log2 10 is
// formed from exact products, so that its rounding does not grow with x; 2^x is then a
// rounded integer part that goes straight into the exponent bits times a polynomial for
// the rest.
ZM5_ALWAYS_INLINE float powerOfTen (float x) noexcept
{
    // log2 10 split into its 11 leading bits and the rest, and x into its 12 leading bits
    // and the rest: both products with the leading part of log2 10 are exact.
    constexpr auto logTenHigh = 3.322265625f;
    constexpr auto logTenLow = -3.3753011e-4f;
    const auto xHigh = floatOf (bitsOf (x) & ~0xFFF);
    const auto xLow = x - xHigh;
    const auto high = xHigh * logTenHigh;
    const auto low = xLow * logTenHigh;

    constexpr auto roundingShift = 12582912.0f; // 1.5 * 2^23
    const auto whole = ((high + low) + roundingShift) - roundingShift;
    const auto f = ((high - whole) + low) + x * logTenLow;

    // A degree-6 fit of 2^f over |f| <= 1/2, within 3e-8.
    const auto fraction =
        1.0f + f * (0.693147181f +
                    f * (0.240226507f +
                         f * (0.0555032706f + f * (0.00961805624f + f * (0.00134004274f + f * 0.000154614442f)))));
    return fraction * floatOf ((static_cast<std::int32_t> (whole) + 127) << 23);
}

// The fast logarithm and power, and the library's own, for the gain computer to take.
struct Fast
{
    static float logTen (float x) noexcept
    {
        return Decibels::logTen (x);
    }
    static float powerOfTen (float x) noexcept
    {
        return Decibels::powerOfTen (x);
    }
};

struct Library
{
    static float logTen (float x) noexcept
    {
        return std::log10 (x);
    }
    static float powerOfTen (float x) noexcept
    {
        return std::pow (10.0f, x);
    }
};
} // namespace SignalPath::Decibels
