#include "ChainKernels.h"

#include "PedalCurves.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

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
// and those without, were held against the correctly rounded results for every argument the
// chain gives them (every float from 0 down to -87 for expf, from 0 to 3 for exp2f, and
// powf (0.002f, a) for every float a from 0 to 1): wherever they differ, the exact value lies
// within 0.0017 of a unit of halfway. About 1 value in 170 is taken from the library. Of
// other libraries nothing is known, so there every value comes from the library.
#if defined(__GLIBC__)
constexpr bool libraryErrorIsKnown = true;
#else
constexpr bool libraryErrorIsKnown = false;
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

// Runs of samples short enough for their scratch to stay on the stack.
constexpr int runLength = 64;

// lane[i] = 1 - e^lane[i], the one-pole update's 1 - k from the exponent of k.
template <bool fused>
ZM5_ALWAYS_INLINE void oneMinusExponential (float* __restrict lane, int numSamples) noexcept
{
    for (auto start = 0; start < numSamples; start += runLength)
    {
        const auto length = std::min (runLength, numSamples - start);
        const float* __restrict arguments = lane + start;
        alignas (32) float exponentials[runLength];
        roundLikeTheLibrary<fused> ([=] (int i) { return static_cast<double> (arguments[i]); },
                                    [=] (int i) { return std::exp (arguments[i]); },
                                    exponentials,
                                    length);

        for (auto j = 0; j < length; ++j)
            lane[start + j] = 1.0f - exponentials[j];
    }
}

const double logOfAttackRange = std::log (static_cast<double> (PedalCurves::attackRange));
constexpr double logOfTwo = 0.69314718055994531;

template <bool fused>
ZM5_ALWAYS_INLINE void
computeCoefficientsOf (const ControlLanes& controls, float fs, const CoefficientLanes& out, int numSamples) noexcept
{
    using namespace PedalCurves;

    const float* __restrict level = controls.level;
    const float* __restrict tone = controls.tone;
    const float* __restrict attack = controls.attack;
    const float* __restrict sustain = controls.sustain;
    float* __restrict oneMinusAttack = out.oneMinusAttack;
    float* __restrict thresholdDbs = out.thresholdDb;
    float* __restrict slopes = out.slope;
    float* __restrict makeUpDbs = out.makeUpDb;
    float* __restrict oneMinusPole = out.oneMinusPole;
    float* __restrict outputFactors = out.outputFactor;
    const auto logOfRange = logOfAttackRange;

    // Simple loops, one quantity each, so that every one of them runs vectorised. Each
    // exponential fills a lane that the next loop reads: one exponential's chain of
    // dependent steps is short enough for the processor to work on many samples at once,
    // two in a row are not. The attack coefficient is e^(-1 / (attackRange^attack *
    // slowestAttackSeconds * fs)), its power first taken into the lane of the result.
    roundLikeTheLibrary<fused> ([=] (int i) { return static_cast<double> (attack[i]) * logOfRange; },
                                [=] (int i) { return std::pow (attackRange, attack[i]); },
                                oneMinusAttack,
                                numSamples);

    for (auto i = 0; i < numSamples; ++i)
        oneMinusAttack[i] = -1.0f / (oneMinusAttack[i] * slowestAttackSeconds * fs);

    oneMinusExponential<fused> (oneMinusAttack, numSamples);

    for (auto i = 0; i < numSamples; ++i)
    {
        thresholdDbs[i] = thresholdDb (sustain[i]);
        slopes[i] = slope (sustain[i]);
        makeUpDbs[i] = makeUpDb (sustain[i]);
    }

    // The tone filter's pole is e^(darkestCutoffHz * 2^(toneOctaves * tone) * minusTwoPi / fs).
    roundLikeTheLibrary<fused> ([=] (int i) { return static_cast<double> (toneOctaves * tone[i]) * logOfTwo; },
                                [=] (int i) { return std::exp2 (toneOctaves * tone[i]); },
                                oneMinusPole,
                                numSamples);

    for (auto i = 0; i < numSamples; ++i)
        oneMinusPole[i] = oneMinusPole[i] * darkestCutoffHz * minusTwoPi / fs;

    oneMinusExponential<fused> (oneMinusPole, numSamples);

    for (auto i = 0; i < numSamples; ++i)
        outputFactors[i] = outputFactor (level[i]);
}

ZM5_ALWAYS_INLINE int takeInputOf (float* __restrict samples, float* __restrict magnitudes, int numSamples) noexcept
{
    auto beyondFullScale = 0;

    for (auto i = 0; i < numSamples; ++i)
    {
        const auto magnitude = std::abs (samples[i]);
        const auto finite = magnitude <= std::numeric_limits<float>::max();
        samples[i] = finite ? samples[i] : 0.0f;
        magnitudes[i] = finite ? magnitude : 0.0f;
        beyondFullScale += finite && magnitude > 1.0f ? 1 : 0;
    }

    return beyondFullScale;
}

// One factor for all samples, read like one per sample.
struct SameFactor
{
    float value;

    float operator[] (int) const noexcept
    {
        return value;
    }
};

template <typename Factors>
ZM5_ALWAYS_INLINE int applyLevelOf (float* __restrict samples, Factors factors, int numSamples) noexcept
{
    auto beyondKnee = 0;

    for (auto i = 0; i < numSamples; ++i)
    {
        samples[i] *= factors[i];
        beyondKnee += std::abs (samples[i]) > PedalCurves::clipKnee ? 1 : 0;
    }

    return beyondKnee;
}

// The logarithm and power that the fast gain computer uses, and the library's own.
struct FastFunctions
{
    static float logTen (float x) noexcept
    {
        return ChainKernels::logTen (x);
    }
    static float powerOfTen (float x) noexcept
    {
        return ChainKernels::powerOfTen (x);
    }
};

struct LibraryFunctions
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

// The steps and roundings of the gain computer's single-precision formula, for one curve
// setting or one per sample. With the fast functions the values are nearly always the
// same: at a high detector level a different rounding early on would grow through the
// steps that follow.
template <bool perSample, typename Functions>
ZM5_ALWAYS_INLINE void applyGainsWith (const float* __restrict envelope,
                                       const float* __restrict thresholdDb,
                                       const float* __restrict slope,
                                       const float* __restrict makeUpDb,
                                       float* __restrict samples,
                                       int numSamples) noexcept
{
    using namespace PedalCurves;

    // Three passes over short runs, the levels in decibels, the gains in decibels and the
    // gains themselves: each pass's
    // chain of dependent steps from one sample's input to its result is short enough for
    // the processor to work on many samples at once.
    for (auto start = 0; start < numSamples; start += runLength)
    {
        const auto length = std::min (runLength, numSamples - start);
        alignas (32) float levelsDb[runLength];
        alignas (32) float exponents[runLength];

        for (auto j = 0; j < length; ++j)
        {
            const auto level = envelope[start + j] > detectorFloor ? envelope[start + j] : detectorFloor;
            levelsDb[j] = 20.0f * Functions::logTen (level);
        }

        for (auto j = 0; j < length; ++j)
        {
            const auto at = perSample ? start + j : 0;
            const auto over = levelsDb[j] - thresholdDb[at];

            // All three pieces are formed and one is picked, so the loop runs branch-free.
            const auto aboveKnee = slope[at] * over;
            const auto inKnee = slope[at] * (over + halfKneeDb) * (over + halfKneeDb) / kneeDivisor;
            const auto reduction = over <= -halfKneeDb ? 0.0f : (over >= halfKneeDb ? aboveKnee : inKnee);
            exponents[j] = (makeUpDb[at] - reduction) / 20.0f;
        }

        for (auto j = 0; j < length; ++j)
            samples[start + j] *= Functions::powerOfTen (exponents[j]);
    }
}

template <typename Functions>
ZM5_ALWAYS_INLINE void
applyGainsTo (const float* envelope, const CurveSetting& curve, float* samples, int numSamples) noexcept
{
    applyGainsWith<false, Functions> (envelope, &curve.thresholdDb, &curve.slope, &curve.makeUpDb, samples, numSamples);
}

template <typename Functions>
ZM5_ALWAYS_INLINE void
applyGainsTo (const float* envelope, const CurveLanes& curve, float* samples, int numSamples) noexcept
{
    applyGainsWith<true, Functions> (envelope, curve.thresholdDb, curve.slope, curve.makeUpDb, samples, numSamples);
}

#if defined(__GNUC__) && defined(__x86_64__)
#define ZM5_WIDE_VECTORS __attribute__ ((target ("avx2,fma")))
#if defined(__clang__)
#define ZM5_WIDEST_VECTORS __attribute__ ((target ("avx512f,avx512vl,avx512dq,avx2,fma")))
#else
#define ZM5_WIDEST_VECTORS __attribute__ ((target ("avx512f,avx512vl,avx512dq,avx2,fma,prefer-vector-width=512")))
#endif
#else
#define ZM5_WIDE_VECTORS
#define ZM5_WIDEST_VECTORS
#endif

template <typename Curve>
ZM5_WIDE_VECTORS void
applyGainsWide (const float* envelope, const Curve& curve, float* samples, int numSamples) noexcept
{
    applyGainsTo<FastFunctions> (envelope, curve, samples, numSamples);
}

template <typename Curve>
ZM5_WIDEST_VECTORS void
applyGainsWidest (const float* envelope, const Curve& curve, float* samples, int numSamples) noexcept
{
    applyGainsTo<FastFunctions> (envelope, curve, samples, numSamples);
}

ZM5_WIDE_VECTORS void computeCoefficientsWide (const ControlLanes& controls,
                                               float sampleRate,
                                               const CoefficientLanes& out,
                                               int numSamples) noexcept
{
    computeCoefficientsOf<true> (controls, sampleRate, out, numSamples);
}

// The coefficients' exponentials in double precision and the gain computer run faster on
// twice as wide vectors; the input pass gains nothing from them. The same operations on
// wider vectors give the same values.
ZM5_WIDEST_VECTORS void computeCoefficientsWidest (const ControlLanes& controls,
                                                   float sampleRate,
                                                   const CoefficientLanes& out,
                                                   int numSamples) noexcept
{
    computeCoefficientsOf<true> (controls, sampleRate, out, numSamples);
}

ZM5_WIDE_VECTORS int takeInputWide (float* samples, float* magnitudes, int numSamples) noexcept
{
    return takeInputOf (samples, magnitudes, numSamples);
}

template <typename Factors>
ZM5_WIDE_VECTORS int applyLevelWide (float* samples, Factors factors, int numSamples) noexcept
{
    return applyLevelOf (samples, factors, numSamples);
}

template <typename Factors>
int applyLevelPortable (float* samples, Factors factors, int numSamples) noexcept
{
    return applyLevelOf (samples, factors, numSamples);
}

enum class VectorWidth
{
    portable,
    wide,
    widest
};

VectorWidth widestSupported() noexcept
{
#if defined(__GNUC__) && defined(__x86_64__)
    __builtin_cpu_init();

    if (! (__builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma")))
        return VectorWidth::portable;

    if (__builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512vl") &&
        __builtin_cpu_supports ("avx512dq"))
        return VectorWidth::widest;

    return VectorWidth::wide;
#else
    return VectorWidth::portable;
#endif
}

// Chosen once when the library loads, so that the audio thread only tests a value.
const VectorWidth vectorWidth = widestSupported();
const bool useWideVectors = vectorWidth != VectorWidth::portable;

// The portable, wide and widest versions of one kernel.
template <auto portable, auto wide, auto widest>
struct KernelVersions
{
    // Runs the widest version that this processor runs.
    template <typename... Arguments>
    static void runFastest (Arguments&&... arguments) noexcept
    {
        switch (vectorWidth)
        {
            case VectorWidth::widest:
                return widest (std::forward<Arguments> (arguments)...);
            case VectorWidth::wide:
                return wide (std::forward<Arguments> (arguments)...);
            case VectorWidth::portable:
                break;
        }

        portable (std::forward<Arguments> (arguments)...);
    }

    // Every version that this processor runs, the portable one first.
    template <typename Kernel>
    static std::vector<Kernel> ofThisProcessor()
    {
        std::vector<Kernel> kernels { portable };

        if (vectorWidth != VectorWidth::portable)
            kernels.push_back (wide);

        if (vectorWidth == VectorWidth::widest)
            kernels.push_back (widest);

        return kernels;
    }
};
} // namespace

int takeInputPortable (float* samples, float* magnitudes, int numSamples) noexcept
{
    return takeInputOf (samples, magnitudes, numSamples);
}

int takeInput (float* samples, float* magnitudes, int numSamples) noexcept
{
    return useWideVectors ? takeInputWide (samples, magnitudes, numSamples)
                          : takeInputPortable (samples, magnitudes, numSamples);
}

int applyLevel (float* samples, float factor, int numSamples) noexcept
{
    return useWideVectors ? applyLevelWide (samples, SameFactor { factor }, numSamples)
                          : applyLevelPortable (samples, SameFactor { factor }, numSamples);
}

int applyLevel (float* samples, const float* factors, int numSamples) noexcept
{
    return useWideVectors ? applyLevelWide (samples, factors, numSamples)
                          : applyLevelPortable (samples, factors, numSamples);
}

template <typename Curve>
void applyGainsPortable (const float* envelope, const Curve& curve, float* samples, int numSamples) noexcept
{
    applyGainsTo<FastFunctions> (envelope, curve, samples, numSamples);
}

template <typename Curve>
void applyGainsLiterally (const float* envelope, const Curve& curve, float* samples, int numSamples) noexcept
{
    applyGainsTo<LibraryFunctions> (envelope, curve, samples, numSamples);
}

template <typename Curve>
using GainKernelVersions = KernelVersions<applyGainsPortable<Curve>, applyGainsWide<Curve>, applyGainsWidest<Curve>>;

template <typename Curve>
void applyGains (const float* envelope, const Curve& curve, float* samples, int numSamples) noexcept
{
    GainKernelVersions<Curve>::runFastest (envelope, curve, samples, numSamples);
}

template <typename Curve>
std::vector<GainKernel<Curve>> gainKernelsOfThisProcessor()
{
    return GainKernelVersions<Curve>::template ofThisProcessor<GainKernel<Curve>>();
}

// The two kinds of curve that the chain hands over.
template void applyGains (const float*, const CurveSetting&, float*, int) noexcept;
template void applyGains (const float*, const CurveLanes&, float*, int) noexcept;
template void applyGainsPortable (const float*, const CurveSetting&, float*, int) noexcept;
template void applyGainsPortable (const float*, const CurveLanes&, float*, int) noexcept;
template void applyGainsLiterally (const float*, const CurveSetting&, float*, int) noexcept;
template void applyGainsLiterally (const float*, const CurveLanes&, float*, int) noexcept;
template std::vector<GainKernel<CurveSetting>> gainKernelsOfThisProcessor();
template std::vector<GainKernel<CurveLanes>> gainKernelsOfThisProcessor();

void computeCoefficientsPortable (const ControlLanes& controls,
                                  float sampleRate,
                                  const CoefficientLanes& out,
                                  int numSamples) noexcept
{
    computeCoefficientsOf<false> (controls, sampleRate, out, numSamples);
}

using CoefficientKernelVersions =
    KernelVersions<computeCoefficientsPortable, computeCoefficientsWide, computeCoefficientsWidest>;

void computeCoefficients (const ControlLanes& controls,
                          float sampleRate,
                          const CoefficientLanes& out,
                          int numSamples) noexcept
{
    CoefficientKernelVersions::runFastest (controls, sampleRate, out, numSamples);
}

std::vector<CoefficientKernel> coefficientKernelsOfThisProcessor()
{
    return CoefficientKernelVersions::ofThisProcessor<CoefficientKernel>();
}
} // namespace ChainKernels
