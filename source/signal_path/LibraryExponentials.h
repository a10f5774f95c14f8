#pragma once

#include "VectorWidth.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

// The exponentials in the coefficients of the detector's attack and of the tone filter, and
// the power in the attack time, exactly as the C library's single-precision functions give
// them: evaluated in double precision, fused multiply-adds where the width has them, and
// rounded once, or taken from the library where its rounding may differ from that.
namespace SignalPath::LibraryExponentials
{
// a * b + c, in one rounding where the processor has fused multiply-adds.
template <bool fused>
ZM5_ALWAYS_INLINE double multiplyAdd (double a, double b, double c) noexcept
{
    if constexpr (fused)
        return std::fma (a, b, c);
    else
        return a * b + c;
}

// e^x evaluated in double precision to within 2^-36 of its value, from minus infinity (at a
// sample rate of 0) up to 700, far above the logarithm of the largest float: close enough to
// tell where its float lies (see roundLikeTheLibrary). The polynomial takes half the
// operations with fused multiply-adds; the two forms' values differ far less than that.
template <bool fused>
ZM5_ALWAYS_INLINE double exponential (double x) noexcept
{
    // Far below the logarithm of the smallest float, so that 2^whole below stays a normal
    // double while e^x rounds to 0 all the same.
    const auto clamped = x > -700.0 ? x : -700.0;

    constexpr auto roundingShift = 6755399441055744.0; // 1.5 * 2^52
    const auto shifted = clamped * 1.4426950408889634 + roundingShift;
    const auto whole = shifted - roundingShift;

    // x - whole * ln 2, with ln 2 split so that the first product is exact.
    const auto r = (clamped - whole * 0.6931471803691238) - whole * 1.9082149292705877e-10;

    // The Taylor series to the 9th power, by Horner's rule: with |r| <= ln 2 / 2, the terms
    // left out come to less than 2^-36 of the value.
    auto polynomial = 1.0 / 362880.0;
    polynomial = multiplyAdd<fused> (polynomial, r, 1.0 / 40320.0);
    polynomial = multiplyAdd<fused> (polynomial, r, 1.0 / 5040.0);
    polynomial = multiplyAdd<fused> (polynomial, r, 1.0 / 720.0);
    polynomial = multiplyAdd<fused> (polynomial, r, 1.0 / 120.0);
    polynomial = multiplyAdd<fused> (polynomial, r, 1.0 / 24.0);
    polynomial = multiplyAdd<fused> (polynomial, r, 1.0 / 6.0);
    polynomial = multiplyAdd<fused> (polynomial, r, 1.0 / 2.0);
    polynomial = multiplyAdd<fused> (polynomial, r, 1.0);
    polynomial = multiplyAdd<fused> (polynomial, r, 1.0);

    // The rounded whole number sits in the low bits of the shifted sum; moved into the
    // exponent field it gives 2^whole, and scaling by it is exact.
    std::uint64_t shiftedBits;
    std::memcpy (&shiftedBits, &shifted, sizeof shiftedBits);
    const auto scaleBits = (shiftedBits + 1023u) << 52;
    double scale;
    std::memcpy (&scale, &scaleBits, sizeof scale);
    return polynomial * scale;
}

// The one-sample chain takes its exponentials and power from the C library's
// single-precision functions, which are not correctly rounded: where the exact value lies
// very close to halfway between two floats, the library may round it the other way. A value
// that a change of 2^-32 of itself, up or down, would round to another float is taken from
// the library itself; every other value lies at least 2^-32 - 2^-36 of itself, 0.0018 of a
// float's last unit or more, from halfway, and rounds to the library's own result.
//
// glibc's expf, exp2f and powf, both the versions for processors with fused multiply-adds
// and those without, on x86-64 and on aarch64, are held against the correctly rounded
// results for every argument the chain gives them by tools/rounding-check (what it checks
// and what it found: docs/exactness.md); wherever they differ, the exact value lies within
// 0.0017 of a unit of halfway. About 1 value in 170 is taken from the library. Of other
// libraries nothing is known, so there every value comes from the library.
#if defined(__GLIBC__)
inline constexpr bool libraryErrorIsKnown = true;
#else
inline constexpr bool libraryErrorIsKnown = false;
#endif

ZM5_ALWAYS_INLINE bool libraryRoundingMayDiffer (double value) noexcept
{
    constexpr auto change = 0x1p-32;
    return ! libraryErrorIsKnown ||
           static_cast<float> (value * (1.0 + change)) != static_cast<float> (value * (1.0 - change));
}

// Writes the float nearest to e^argument (i) for each sample i, or, where that may differ
// from the library's result, what libraryFunction (i) gives. The samples go in groups short
// enough that a group seldom holds a value to take from the library, so that most groups
// need no second look.
template <bool fused, typename Argument, typename LibraryFunction>
ZM5_ALWAYS_INLINE void
roundLikeTheLibrary (Argument argument, LibraryFunction libraryFunction, float* __restrict out, int numSamples) noexcept
{
    constexpr auto groupLength = 16;
    auto start = 0;

    for (; start + groupLength <= numSamples; start += groupLength)
    {
        alignas (64) std::int32_t fromLibrary[groupLength];
        std::int32_t anyFromLibrary = 0;

        for (auto j = 0; j < groupLength; ++j)
        {
            const auto value = exponential<fused> (argument (start + j));
            out[start + j] = static_cast<float> (value);
            fromLibrary[j] = libraryRoundingMayDiffer (value) ? 1 : 0;
            anyFromLibrary |= fromLibrary[j];
        }

        if (anyFromLibrary != 0)
            for (auto j = 0; j < groupLength; ++j)
                if (fromLibrary[j] != 0)
                    out[start + j] = libraryFunction (start + j);
    }

    for (; start < numSamples; ++start)
    {
        const auto value = exponential<fused> (argument (start));
        out[start] = libraryRoundingMayDiffer (value) ? libraryFunction (start) : static_cast<float> (value);
    }
}

// lane[i] = 1 - e^lane[i], the one-pole update's 1 - k from the exponent of k.
template <bool fused>
ZM5_ALWAYS_INLINE void oneMinusExponential (float* __restrict lane, int numSamples) noexcept
{
    for (auto start = 0; start < numSamples; start += kernelRunLength)
    {
        const auto length = std::min (kernelRunLength, numSamples - start);
        const float* __restrict arguments = lane + start;
        alignas (32) float exponentials[kernelRunLength];
        roundLikeTheLibrary<fused> ([=] (int i) { return static_cast<double> (arguments[i]); },
                                    [=] (int i) { return std::exp (arguments[i]); },
                                    exponentials,
                                    length);

        for (auto j = 0; j < length; ++j)
            lane[start + j] = 1.0f - exponentials[j];
    }
}
} // namespace SignalPath::LibraryExponentials
