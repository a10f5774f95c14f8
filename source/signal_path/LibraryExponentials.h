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
//
// They work on vectors of the width's own size (2 doubles with SSE2 or NEON, 4 with AVX2,
// 8 with AVX-512): the same operations in every lane, so every width gives the same values.
namespace SignalPath::LibraryExponentials
{
// GCC ignores a vector size that depends on a template parameter, so each size has its own
// specialisation.
template <int lanes>
struct VectorsOf;

#define ZM5_VECTORS_OF(n)                                                                                              \
    template <>                                                                                                        \
    struct VectorsOf<n>                                                                                                \
    {                                                                                                                  \
        using Doubles = double __attribute__ ((vector_size (n * sizeof (double))));                                    \
        using Floats = float __attribute__ ((vector_size (n * sizeof (float))));                                       \
        using Bits = std::uint64_t __attribute__ ((vector_size (n * sizeof (std::uint64_t))));                         \
        using Words = std::int64_t __attribute__ ((vector_size (n * sizeof (std::int64_t))));                          \
    };
ZM5_VECTORS_OF (2)
ZM5_VECTORS_OF (4)
ZM5_VECTORS_OF (8)
#undef ZM5_VECTORS_OF

template <int lanes>
using Doubles = typename VectorsOf<lanes>::Doubles;
template <int lanes>
using Floats = typename VectorsOf<lanes>::Floats;
template <int lanes>
using Bits = typename VectorsOf<lanes>::Bits;
template <int lanes>
using Words = typename VectorsOf<lanes>::Words; // masks and signs

// Lane by lane: the generic conversion takes several instructions where one does.
template <int lanes>
ZM5_ALWAYS_INLINE Doubles<lanes> widened (Floats<lanes> values) noexcept
{
    Doubles<lanes> widenedValues {};

    for (auto j = 0; j < lanes; ++j)
        widenedValues[j] = static_cast<double> (values[j]);

    return widenedValues;
}

// a * b + c in each lane, in one rounding where the processor has fused multiply-adds.
template <bool fused, int lanes>
ZM5_ALWAYS_INLINE Doubles<lanes> multiplyAdd (Doubles<lanes> a, Doubles<lanes> b, Doubles<lanes> c) noexcept
{
    if constexpr (fused)
    {
        Doubles<lanes> result {};

        for (auto j = 0; j < lanes; ++j)
            result[j] = std::fma (a[j], b[j], c[j]);

        return result;
    }
    else
    {
        return a * b + c;
    }
}

// e^x in double precision to within 2^-39 of its value, for x from -87 (where e^x is still a
// normal float) up to 700, far above the logarithm of the largest float: close enough to tell
// where its float lies (see roundLikeTheLibrary). Below -87 (or for an x that is not a number)
// it gives e^-87, and belowRange marks those lanes with -1.
template <bool fused, int lanes>
ZM5_ALWAYS_INLINE Doubles<lanes> exponentials (Doubles<lanes> x, Words<lanes>& belowRange) noexcept
{
    const auto inRange = x >= -87.0;
    belowRange = ~inRange;
    const Doubles<lanes> clamped = inRange ? x : -87.0;

    // x / ln 2 rounded to a whole number k in the low bits of the shifted sum, with the
    // exponent's bias added: 1.5 * 2^52 + 1023.
    constexpr auto roundingShift = 6755399441056767.0;
    const auto shifted =
        multiplyAdd<fused, lanes> (clamped, Doubles<lanes> {} + 1.4426950408889634, Doubles<lanes> {} + roundingShift);
    const auto whole = shifted - roundingShift;

    // r = x - k ln 2, |r| <= ln 2 / 2. The product's rounding, or ln 2's in the fused form,
    // costs at most |x| 2^-53: within 2^-46 of e^x.
    const auto r = multiplyAdd<fused, lanes> (whole, Doubles<lanes> {} - 0.6931471805599453, clamped);

    // e^r by a degree-8 polynomial, Chebyshev's interpolant of e^r on [-ln 2 / 2, ln 2 / 2]:
    // within 1.1e-12 (2^-39.8) of e^r there, by Horner's rule.
    const auto step = [r] (Doubles<lanes> polynomial, double coefficient) ZM5_ALWAYS_INLINE_LAMBDA
    { return multiplyAdd<fused, lanes> (polynomial, r, Doubles<lanes> {} + coefficient); };
    auto polynomial = Doubles<lanes> {} + 2.4876164022625967e-05;
    polynomial = step (polynomial, 0.00019915866926782682);
    polynomial = step (polynomial, 0.0013888821677630362);
    polynomial = step (polynomial, 0.008333266097949614);
    polynomial = step (polynomial, 0.041666666890957);
    polynomial = step (polynomial, 0.16666666891045775);
    polynomial = step (polynomial, 0.49999999999797934);
    polynomial = step (polynomial, 0.9999999999797852);
    polynomial = step (polynomial, 1.0);

    // k + 1023 moved into the exponent field is 2^k, and scaling by it is exact.
    const auto scale = reinterpret_cast<Doubles<lanes>> (reinterpret_cast<Bits<lanes>> (shifted) << 52);
    return polynomial * scale;
}

// The one-sample chain takes its exponentials and power from the C library's
// single-precision functions, which are not correctly rounded: where the exact value lies
// very close to halfway between two floats, the library may round it the other way.
//
// A value within 2^-9 of its float's last unit (2^20 units of the double's) of halfway is
// taken from the library itself. Every other value lies at least 2^-9 - 2^-15 of that unit
// (0.00192) from halfway, as the double lies within 2^-39 of itself, at most 2^-15 of the
// unit, from the exact value, and so rounds to the library's own result: glibc's expf, exp2f
// and powf, both the versions for processors with fused multiply-adds and those without, on
// x86-64 and on aarch64, are held against the correctly rounded results for every argument
// the chain gives them by tools/rounding-check (what it checks and what it found:
// docs/exactness.md); wherever they differ, the exact value lies within 0.0017 of a unit of
// halfway. At most 1 value in 256 is taken from the library, and every value of an argument
// below -87, where floats lose precision. Of other libraries nothing is known, so there every
// value comes from the library.
#if defined(__GLIBC__)
inline constexpr bool libraryErrorIsKnown = true;
#else
inline constexpr bool libraryErrorIsKnown = false;
#endif

// Negative in each lane whose value is to be taken from the library.
template <int lanes>
ZM5_ALWAYS_INLINE Words<lanes> libraryRoundingMayDiffer (Doubles<lanes> value) noexcept
{
    if constexpr (! libraryErrorIsKnown)
        return Words<lanes> {} - 1;

    // The 29 bits below a float's last unit, less halfway less 2^20, modulo 2^29, are below
    // 2^21 exactly within 2^20 of halfway.
    constexpr std::uint64_t belowFloat = (std::uint64_t { 1 } << 29) - 1;
    constexpr std::uint64_t nearHalfway = std::uint64_t { 1 } << 20;
    constexpr std::uint64_t halfway = std::uint64_t { 1 } << 28;
    const auto bits = reinterpret_cast<Bits<lanes>> (value);
    return reinterpret_cast<Words<lanes>> (((bits - (halfway - nearHalfway)) & belowFloat) - 2 * nearHalfway);
}

// Writes, for each input, the float nearest to e^argument, where argumentsOf gives the
// arguments of a vector of inputs, or, where that may differ from the library's result, what
// libraryFunction (input) gives. The values to take from the library are noted as each vector
// is formed and taken in a second look at runs of 32 inputs, which three runs in four do not
// need: generic vectors have no cheap test of whether any lane is marked.
template <bool fused, int lanes, typename ArgumentsOf, typename LibraryFunction>
ZM5_ALWAYS_INLINE void roundLikeTheLibrary (const float* __restrict inputs,
                                            ArgumentsOf argumentsOf,
                                            LibraryFunction libraryFunction,
                                            float* __restrict out,
                                            int numSamples) noexcept
{
    constexpr auto runLength = 32;

    for (auto start = 0; start < numSamples; start += runLength)
    {
        const auto length = std::min (runLength, numSamples - start);
        alignas (64) std::int64_t fromLibrary[runLength];
        Words<lanes> anyFromLibrary {};

        for (auto first = 0; first < length; first += lanes)
        {
            // The last few inputs have the last one repeated in the lanes beyond them.
            const auto count = std::min (lanes, length - first);
            Floats<lanes> vector {};

            if (count == lanes)
                std::memcpy (&vector, inputs + start + first, sizeof vector);
            else
                for (auto j = 0; j < lanes; ++j)
                    vector[j] = inputs[start + first + std::min (j, count - 1)];

            Words<lanes> belowRange;
            const auto values = exponentials<fused, lanes> (argumentsOf (vector), belowRange);
            const auto rounded = __builtin_convertvector(values, Floats<lanes>);
            const auto mayDiffer = libraryRoundingMayDiffer<lanes> (values) | belowRange;
            anyFromLibrary |= mayDiffer;

            if (count == lanes)
            {
                std::memcpy (out + start + first, &rounded, sizeof rounded);
                std::memcpy (fromLibrary + first, &mayDiffer, sizeof mayDiffer);
            }
            else
            {
                for (auto j = 0; j < count; ++j)
                {
                    out[start + first + j] = rounded[j];
                    fromLibrary[first + j] = mayDiffer[j];
                }
            }
        }

        std::int64_t any = 0;

        for (auto j = 0; j < lanes; ++j)
            any |= anyFromLibrary[j];

        if (any < 0)
            for (auto i = 0; i < length; ++i)
                if (fromLibrary[i] < 0)
                    out[start + i] = libraryFunction (inputs[start + i]);
    }
}

// lane[i] = 1 - e^lane[i], the one-pole update's 1 - k from the exponent of k.
template <bool fused, int lanes>
ZM5_ALWAYS_INLINE void oneMinusExponential (float* __restrict lane, int numSamples) noexcept
{
    for (auto start = 0; start < numSamples; start += kernelRunLength)
    {
        const auto length = std::min (kernelRunLength, numSamples - start);
        alignas (64) float exponentials[kernelRunLength];
        roundLikeTheLibrary<fused, lanes> (
            lane + start,
            [] (Floats<lanes> x) ZM5_ALWAYS_INLINE_LAMBDA { return widened<lanes> (x); },
            [] (float x) { return std::exp (x); },
            exponentials,
            length);

        for (auto j = 0; j < length; ++j)
            lane[start + j] = 1.0f - exponentials[j];
    }
}
} // namespace SignalPath::LibraryExponentials
