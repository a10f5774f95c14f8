// zm5-rounding-check: holds the signal path's exponentials (source/signal_path/
// LibraryExponentials.h) and the C library's single-precision powf, exp2f and expf against
// each other and against the correctly rounded values, for every float argument that the
// coefficient formulas can pass them. What it checks, and why these arguments, is in
// docs/exactness.md.
//
// Usage: zm5-rounding-check [--threads N] [--only powf|exp2f|expf] [--every N]
//   --threads  how many threads share the arguments (2 by default)
//   --only     one function's arguments alone
//   --every    one float in N of each range only: a quick look, not the whole proof
// Prints a summary per function and "N passed, N failed"; exits 1 if any check failed.

#include "signal_path/EnvelopeDetector.h"
#include "signal_path/LibraryExponentials.h"
#include "signal_path/ToneFilter.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#if defined(__GLIBC__)
#include <gnu/libc-version.h>
#endif

namespace
{
namespace Path = SignalPath;
namespace Exponentials = SignalPath::LibraryExponentials;

std::uint32_t bitsOf (float value) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &value, sizeof bits);
    return bits;
}

float floatOf (std::uint32_t bits) noexcept
{
    float value;
    std::memcpy (&value, &bits, sizeof value);
    return value;
}

//==============================================================================
// Double-double arithmetic: a value as the unevaluated sum hi + lo of two doubles. The error
// bounds are those proved by Joldes, Muller and Popescu ("Tight and rigorous error bounds for
// basic building blocks of double-word arithmetic", ACM TOMS 44 (2), 2017), in units of
// u^2 = 2^-106 of the result; each routine names the algorithm it is.
struct DoubleDouble
{
    double hi;
    double lo;
};

// a + b exactly (2Sum).
DoubleDouble twoSum (double a, double b) noexcept
{
    const auto sum = a + b;
    const auto bPart = sum - a;
    const auto aPart = sum - bPart;
    return { sum, (a - aPart) + (b - bPart) };
}

// a + b exactly, for |a| >= |b| (Fast2Sum).
DoubleDouble fastTwoSum (double a, double b) noexcept
{
    const auto sum = a + b;
    return { sum, b - (sum - a) };
}

// a * b exactly (2Prod with a fused multiply-add).
DoubleDouble twoProduct (double a, double b) noexcept
{
    const auto product = a * b;
    return { product, std::fma (a, b, -product) };
}

// AccurateDWPlusDW (algorithm 6): within 3u^2 + 13u^3.
DoubleDouble add (DoubleDouble x, DoubleDouble y) noexcept
{
    const auto s = twoSum (x.hi, y.hi);
    const auto t = twoSum (x.lo, y.lo);
    const auto v = fastTwoSum (s.hi, s.lo + t.hi);
    return fastTwoSum (v.hi, t.lo + v.lo);
}

DoubleDouble negate (DoubleDouble x) noexcept
{
    return { -x.hi, -x.lo };
}

// DWTimesFP3 (algorithm 9): within 2u^2.
DoubleDouble multiply (DoubleDouble x, double y) noexcept
{
    const auto c = twoProduct (x.hi, y);
    return fastTwoSum (c.hi, std::fma (x.lo, y, c.lo));
}

// DWTimesDW3 (algorithm 12): within 5u^2.
DoubleDouble multiply (DoubleDouble x, DoubleDouble y) noexcept
{
    const auto c = twoProduct (x.hi, y.hi);
    const auto low = std::fma (x.lo, y.hi, std::fma (x.hi, y.lo, x.lo * y.lo));
    return fastTwoSum (c.hi, c.lo + low);
}

// DWDivFP3 (algorithm 15): within 3u^2.
DoubleDouble divide (DoubleDouble x, double y) noexcept
{
    const auto quotient = x.hi / y;
    const auto p = twoProduct (quotient, y);
    const auto remainder = ((x.hi - p.hi) - p.lo) + x.lo;
    return fastTwoSum (quotient, remainder / y);
}

// DWDivDW2 (algorithm 17): within 15u^2 + 56u^3.
DoubleDouble divide (DoubleDouble x, DoubleDouble y) noexcept
{
    const auto quotient = x.hi / y.hi;
    const auto r = multiply (y, quotient);
    const auto remainder = (x.hi - r.hi) + (x.lo - r.lo);
    return fastTwoSum (quotient, remainder / y.hi);
}

//==============================================================================
// The exact values, to within 2^-85 of themselves: far closer than any float argument's
// exponential comes to halfway between two floats (a value closer than that is reported,
// not guessed).
//
// e^x for |x| < 200: x = k ln 2 + r with |r| <= ln 2 / 2 + 2^-50, and e^r by its Taylor
// series to the 24th power by Horner's rule. The terms left out come to less than
// 0.3467^25 / 25! e^0.3467 < 2^-121 of the value. Each Horner step (a multiplication within
// 5u^2 and an addition within 3u^2 + 13u^3) adds at most 9u^2 of its partial sum, and the
// partial sums that follow scale an earlier error by |r| < 0.35 against a sum of at least
// 1/n! (1 - 0.35): all steps together stay below 2^-99 of the value, and the inverse
// factorials (24 divisions within 3u^2 each) below 2^-99 too. ln 2 is held to within 2^-98
// (checked against its own series at start-up): with |k| <= 152 that puts r within 2^-90.5
// of its exact value, and the result within 2^-90 of itself.
constexpr int taylorDegree = 24;
constexpr double exactBound = 0x1p-85;

// ln 2 as a double-double, rounded to nearest.
constexpr DoubleDouble logOfTwo { 0x1.62e42fefa39efp-1, 0x1.abc9e3b39803fp-56 };

struct InverseFactorials
{
    std::array<DoubleDouble, taylorDegree + 1> values {};

    InverseFactorials() noexcept
    {
        values[0] = { 1.0, 0.0 };
        for (size_t n = 1; n < values.size(); ++n)
            values[n] = divide (values[n - 1], static_cast<double> (n));
    }
};

const InverseFactorials inverseFactorials;

DoubleDouble exactExponential (DoubleDouble x) noexcept
{
    const auto k = std::nearbyint (x.hi / logOfTwo.hi);
    const auto r = add (x, negate (multiply (logOfTwo, k)));

    auto sum = inverseFactorials.values[taylorDegree];
    for (auto n = taylorDegree - 1; n >= 0; --n)
        sum = add (multiply (sum, r), inverseFactorials.values[static_cast<size_t> (n)]);

    // Exact: both parts stay normal doubles over the range used here.
    const auto exponent = static_cast<int> (k);
    return { std::ldexp (sum.hi, exponent), std::ldexp (sum.lo, exponent) };
}

// ln 2 = 2 atanh (1/3) = 2 sum 1 / ((2j + 1) 3^(2j + 1)), each term a ninth of the one
// before: 40 terms leave out less than 2^-120, and the 120 divisions and additions, each
// within a few u^2 of their partial results, stay below 2^-99.
DoubleDouble logOfTwoFromSeries() noexcept
{
    auto power = divide (DoubleDouble { 1.0, 0.0 }, 3.0);
    DoubleDouble sum { 0.0, 0.0 };

    for (auto j = 0; j < 40; ++j)
    {
        sum = add (sum, divide (power, static_cast<double> (2 * j + 1)));
        power = divide (power, 9.0);
    }

    return multiply (sum, 2.0);
}

// ln c for a positive float c, by one Newton step for e^L = c from the library's double
// logarithm (within 2^-50 of ln c): L + c e^-L - 1 lies within (2^-50)^2 / 2 of ln c, and
// the evaluation within about 2^-85 more.
DoubleDouble exactLogarithm (float c) noexcept
{
    const DoubleDouble start { std::log (static_cast<double> (c)), 0.0 };
    const auto ratio = divide (DoubleDouble { static_cast<double> (c), 0.0 }, exactExponential (start));
    return add (start, add (ratio, DoubleDouble { -1.0, 0.0 }));
}

//==============================================================================
// A quick e^x in double precision for the first look at each argument: within 2^-46.9 of
// the value for |x| < 105. x = k ln 2 + r, with x - k ln2High exact (ln2High has 32 bits and
// |k| <= 152; for k != 0 the two terms lie within a factor of two of each other), so r is
// within 2^-53 |r| + 2^-78 of x - k ln 2; e^r by its Taylor series to the 13th power, whose
// left-out terms come to less than 2^-56 of the value. Horner's rule in double precision
// errs by at most 26u times the sum of the terms' magnitudes, which is at most
// e^|r| <= 2 e^r: 2^-47.3 of the value; the coefficients' roundings add 2^-52.
double quickExponential (double x) noexcept
{
    constexpr auto roundingShift = 0x1.8p52;
    constexpr auto inverseLogOfTwo = 0x1.71547652b82fep0;
    constexpr auto ln2High = 0x1.62e42feep-1;
    constexpr auto ln2Low = 0x1.a39ef35793c76p-33;

    const auto k = (x * inverseLogOfTwo + roundingShift) - roundingShift;
    const auto r = (x - k * ln2High) - k * ln2Low;

    auto sum = 1.0 / 6227020800.0;
    constexpr std::array<double, 13> coefficients {
        1.0 / 479001600.0, 1.0 / 39916800.0, 1.0 / 3628800.0, 1.0 / 362880.0, 1.0 / 40320.0, 1.0 / 5040.0, 1.0 / 720.0,
        1.0 / 120.0,       1.0 / 24.0,       1.0 / 6.0,       1.0 / 2.0,      1.0,           1.0
    };
    for (const auto coefficient : coefficients)
        sum = sum * r + coefficient;

    // 2^k from its bits, as k + 1023 in the exponent field.
    const auto scaleBits = static_cast<std::uint64_t> (static_cast<std::int64_t> (k) + 1023) << 52;
    double scale;
    std::memcpy (&scale, &scaleBits, sizeof scale);
    return sum * scale;
}

// How far the quick value may lie from the exact one, relative to it: the 2^-46.9 above plus
// the argument's own rounding (2^-49.4 at most, for the power), with room to spare.
constexpr double quickBound = 0x1p-45;

//==============================================================================
// The functions and the arguments that the signal path gives them, as its call sites
// (EnvelopeDetector.h, ToneFilter.h, LibraryExponentials.h) form them.

// The exact ln of the attack's range, set at start-up.
DoubleDouble exactLogOfRange {};
// The signal path's own (EnvelopeDetector::logOfAttackRange).
double logOfRange = 0.0;

// The attack time's power: powf (0.002f, a) for the smoothed attack control a.
struct Power
{
    static constexpr const char* name = "powf";

    static float library (float a) noexcept
    {
        return std::pow (Path::EnvelopeDetector::attackRange, a);
    }

    template <int lanes>
    ZM5_ALWAYS_INLINE static Exponentials::Doubles<lanes> signalPathArguments (Exponentials::Floats<lanes> a) noexcept
    {
        return Exponentials::widened<lanes> (a) * logOfRange;
    }

    // The exact value is e^(a ln 0.002f).
    static double exponent (float a) noexcept
    {
        return static_cast<double> (a) * exactLogOfRange.hi;
    }

    static DoubleDouble exactExponent (float a) noexcept
    {
        return multiply (exactLogOfRange, static_cast<double> (a));
    }
};

// The tone's power of two: exp2f (y) for y = 3 * tone, with ToneFilter's double ln 2.
struct PowerOfTwo
{
    static constexpr const char* name = "exp2f";

    static float library (float y) noexcept
    {
        return std::exp2 (y);
    }

    template <int lanes>
    ZM5_ALWAYS_INLINE static Exponentials::Doubles<lanes> signalPathArguments (Exponentials::Floats<lanes> y) noexcept
    {
        constexpr double signalPathLogOfTwo = 0.69314718055994531;
        return Exponentials::widened<lanes> (y) * signalPathLogOfTwo;
    }

    static double exponent (float y) noexcept
    {
        return static_cast<double> (y) * logOfTwo.hi;
    }

    static DoubleDouble exactExponent (float y) noexcept
    {
        return multiply (logOfTwo, static_cast<double> (y));
    }
};

// The one-pole coefficients' exponential: expf (x) for the attack's and the tone pole's
// arguments (oneMinusExponential).
struct Exponential
{
    static constexpr const char* name = "expf";

    static float library (float x) noexcept
    {
        return std::exp (x);
    }

    template <int lanes>
    ZM5_ALWAYS_INLINE static Exponentials::Doubles<lanes> signalPathArguments (Exponentials::Floats<lanes> x) noexcept
    {
        return Exponentials::widened<lanes> (x);
    }

    static double exponent (float x) noexcept
    {
        return static_cast<double> (x);
    }

    static DoubleDouble exactExponent (float x) noexcept
    {
        return { static_cast<double> (x), 0.0 };
    }
};

// At or below this argument e^x < e^-104 < 2^-150, halfway between 0 and the smallest
// float (ln 2^-150 = -103.97), by at least 0.013 of that float: the correctly rounded
// value is 0 (checked at start-up).
constexpr float underflowArgument = -104.0f;

// The band around halfway, in a float's last unit, where the signal path is sure to take the
// library's value: 2^-9 of the unit (LibraryExponentials::libraryRoundingMayDiffer) less the
// 2^-15 of it that its own exponential may be off (2^-39 of the value), 0.00192.
constexpr double guardedBand = 0x1p-9 - 0x1p-15;

//==============================================================================
// Where a value lies between the two floats around it.
struct Bracket
{
    float below;
    float above;
    double halfway;
    double unit;
};

// For a value of at least 0 and below the largest float.
Bracket bracketOf (double value) noexcept
{
    const auto nearest = static_cast<float> (value);
    const auto below = static_cast<double> (nearest) <= value ? nearest : floatOf (bitsOf (nearest) - 1u);
    const auto above = floatOf (bitsOf (below) + 1u);
    const auto unit = static_cast<double> (above) - static_cast<double> (below);
    return { below, above, static_cast<double> (below) + 0.5 * unit, unit };
}

std::string describe (float value)
{
    std::array<char, 96> text {};
    std::snprintf (text.data(), text.size(), "%a (%.9g)", static_cast<double> (value), static_cast<double> (value));
    return text.data();
}

// What one function's arguments came to.
struct Tally
{
    std::uint64_t arguments = 0;
    std::uint64_t fromLibrary = 0;              // values that the signal path takes from the library
    std::uint64_t differing = 0;                // the library's value is not the correctly rounded one
    std::uint64_t secondLooks = 0;              // the quick value lay too close to halfway to decide
    std::uint64_t undecided = 0;                // even the exact value did
    std::uint64_t beyondOneStep = 0;            // the library's value is neither float around the value
    std::uint64_t outsideBand = 0;              // differs farther from halfway than the guarded band
    std::array<std::uint64_t, 2> mismatches {}; // the signal path's float is not the library's
    std::uint64_t flushedArguments = 0;
    std::array<std::uint64_t, 2> flushedMismatches {};
    // Among the differing values: the farthest from halfway, in ulp, and the nearest the
    // guarded band's edge (the largest share of the band that its distance takes up).
    double largestDistance = -1.0;
    float largestDistanceAt = 0.0f;
    double bandAtLargestDistance = 0.0;
    double largestShare = -1.0;
    float largestShareAt = 0.0f;
    double distanceAtLargestShare = 0.0;
    double bandAtLargestShare = 0.0;
    std::vector<std::string> failures; // the first few, for the report

    void fail (std::string text)
    {
        if (failures.size() < 8)
            failures.push_back (std::move (text));
    }

    void merge (const Tally& other)
    {
        arguments += other.arguments;
        fromLibrary += other.fromLibrary;
        differing += other.differing;
        secondLooks += other.secondLooks;
        undecided += other.undecided;
        beyondOneStep += other.beyondOneStep;
        outsideBand += other.outsideBand;
        flushedArguments += other.flushedArguments;
        for (size_t v = 0; v < 2; ++v)
        {
            mismatches[v] += other.mismatches[v];
            flushedMismatches[v] += other.flushedMismatches[v];
        }
        if (other.largestDistance > largestDistance)
        {
            largestDistance = other.largestDistance;
            largestDistanceAt = other.largestDistanceAt;
            bandAtLargestDistance = other.bandAtLargestDistance;
        }
        if (other.largestShare > largestShare)
        {
            largestShare = other.largestShare;
            largestShareAt = other.largestShareAt;
            distanceAtLargestShare = other.distanceAtLargestShare;
            bandAtLargestShare = other.bandAtLargestShare;
        }
        for (const auto& failure : other.failures)
            fail (failure);
    }
};

// The library's value against the correctly rounded one; where they differ, how far the
// exact value lies from halfway.
template <typename Function>
void compareWithCorrectRounding (float argument, float libraryValue, Tally& tally)
{
    if (argument <= underflowArgument)
    {
        if (libraryValue != 0.0f)
        {
            ++tally.differing;
            ++tally.outsideBand;
            tally.fail (std::string (Function::name) + " (" + describe (argument) + ") = " + describe (libraryValue) +
                        ", not 0");
        }
        return;
    }

    // Within 2^-27 of 0 the exponent leaves e^x within 2^-27 of 1, at least 0.37 ulp from
    // halfway to the floats beside 1: the correctly rounded value is 1.
    const auto exponent = Function::exponent (argument);
    if (std::fabs (exponent) <= 0x1p-27 && libraryValue == 1.0f)
        return;

    const auto quick = quickExponential (exponent);
    const auto bracket = bracketOf (quick);
    const auto quickDistance = quick - bracket.halfway;
    auto correct = quickDistance > 0.0 ? bracket.above : bracket.below;
    const auto decided = std::fabs (quickDistance) > quickBound * quick;

    if (decided && bitsOf (libraryValue) == bitsOf (correct))
        return;

    if (! decided)
        ++tally.secondLooks;

    const auto exact = exactExponential (Function::exactExponent (argument));
    const auto fromHalfway = add (exact, DoubleDouble { -bracket.halfway, 0.0 });

    if (std::fabs (fromHalfway.hi) <= exactBound * exact.hi)
    {
        ++tally.undecided;
        tally.fail (std::string (Function::name) + " (" + describe (argument) +
                    "): too close to halfway to decide its rounding");
        return;
    }

    const auto exactSide = fromHalfway.hi > 0.0 ? bracket.above : bracket.below;
    if (decided && bitsOf (exactSide) != bitsOf (correct))
    {
        ++tally.undecided;
        tally.fail (std::string (Function::name) + " (" + describe (argument) +
                    "): the quick and the exact value disagree on the rounding");
        return;
    }
    correct = exactSide;

    if (bitsOf (libraryValue) == bitsOf (correct))
        return;

    ++tally.differing;
    const auto distance = std::fabs (fromHalfway.hi) / bracket.unit;
    const auto band = guardedBand;

    if (bitsOf (libraryValue) != bitsOf (bracket.below) && bitsOf (libraryValue) != bitsOf (bracket.above))
    {
        ++tally.beyondOneStep;
        tally.fail (std::string (Function::name) + " (" + describe (argument) + ") = " + describe (libraryValue) +
                    ", more than one step from the correctly rounded " + describe (correct));
    }
    else if (! (distance < band))
    {
        ++tally.outsideBand;
        std::array<char, 160> text {};
        std::snprintf (text.data(),
                       text.size(),
                       ": differs from correct rounding %.6f ulp from halfway, outside the guarded %.6f ulp",
                       distance,
                       band);
        tally.fail (std::string (Function::name) + " (" + describe (argument) + ")" + text.data());
    }

    if (distance > tally.largestDistance)
    {
        tally.largestDistance = distance;
        tally.largestDistanceAt = argument;
        tally.bandAtLargestDistance = band;
    }
    if (distance / band > tally.largestShare)
    {
        tally.largestShare = distance / band;
        tally.largestShareAt = argument;
        tally.distanceAtLargestShare = distance;
        tally.bandAtLargestShare = band;
    }
}

//==============================================================================
// The signal path's values: roundLikeTheLibrary with the call sites' arguments, portable
// (plain multiplications and additions) and, on x86-64, fused as the AVX2 and AVX-512
// kernels compile it.
template <typename Function, bool fused, int lanes>
ZM5_ALWAYS_INLINE void signalPathValues (const float* arguments, float* out, int count, std::uint64_t& fromLibrary)
{
    Exponentials::roundLikeTheLibrary<fused, lanes> (
        arguments,
        [] (Exponentials::Floats<lanes> inputs) ZM5_ALWAYS_INLINE_LAMBDA
        { return Function::template signalPathArguments<lanes> (inputs); },
        [&fromLibrary] (float argument)
        {
            ++fromLibrary;
            return Function::library (argument);
        },
        out,
        count);
}

template <typename Function>
void portableValues (const float* arguments, float* out, int count, std::uint64_t& fromLibrary)
{
    signalPathValues<Function, false, 2> (arguments, out, count, fromLibrary);
}

#if ZM5_HAS_WIDE_VECTORS
template <typename Function>
ZM5_TARGET_AVX2 void fusedValues (const float* arguments, float* out, int count, std::uint64_t& fromLibrary)
{
    signalPathValues<Function, true, 4> (arguments, out, count, fromLibrary);
}

bool processorFuses() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
}
#else
bool processorFuses() noexcept
{
    return false;
}
#endif

const bool fusedVariant = processorFuses();
constexpr std::array<const char*, 2> variantNames { "portable", "fused" };

// Flush-to-zero (and denormals-are-zero on x86), as the plug-in's processBlock runs.
class FlushDenormals
{
public:
    FlushDenormals() noexcept
    {
#if defined(__x86_64__) || defined(__i386__)
        previous = _mm_getcsr();
        _mm_setcsr (previous | 0x8040u);
#elif defined(__aarch64__)
        asm volatile("mrs %0, fpcr" : "=r"(previous));
        const std::uint64_t flushed = previous | (std::uint64_t { 1 } << 24);
        asm volatile("msr fpcr, %0" : : "r"(flushed));
#endif
    }

    ~FlushDenormals()
    {
#if defined(__x86_64__) || defined(__i386__)
        _mm_setcsr (previous);
#elif defined(__aarch64__)
        asm volatile("msr fpcr, %0" : : "r"(previous));
#endif
    }

    FlushDenormals (const FlushDenormals&) = delete;
    FlushDenormals& operator= (const FlushDenormals&) = delete;

private:
#if defined(__x86_64__) || defined(__i386__)
    unsigned int previous = 0;
#elif defined(__aarch64__)
    std::uint64_t previous = 0;
#endif
};

// A run of floats of one sign, by their bit patterns: count of them from first on, every
// step-th.
struct Range
{
    std::uint32_t first;
    std::uint32_t count;
    std::uint32_t step;
    bool flushed; // under flush-to-zero, the signal path against the library alone
};

template <typename Function>
void checkRange (Range range, Tally& tally)
{
    constexpr std::uint32_t blockLength = 1024;
    alignas (64) std::array<float, blockLength> arguments;
    alignas (64) std::array<float, blockLength> library;
    alignas (64) std::array<std::array<float, blockLength>, 2> own;
    std::uint64_t fromLibrary = 0;

    for (std::uint32_t start = 0; start < range.count; start += blockLength)
    {
        const auto length = std::min (blockLength, range.count - start);
        const auto count = static_cast<int> (length);

        for (std::uint32_t i = 0; i < length; ++i)
        {
            arguments[i] = floatOf (range.first + (start + i) * range.step);
            library[i] = Function::library (arguments[i]);
        }

        portableValues<Function> (arguments.data(), own[0].data(), count, fromLibrary);
#if ZM5_HAS_WIDE_VECTORS
        std::uint64_t fromLibraryFused = 0;
        if (fusedVariant)
            fusedValues<Function> (arguments.data(), own[1].data(), count, fromLibraryFused);
#endif

        for (std::uint32_t i = 0; i < length; ++i)
        {
            for (size_t v = 0; v < (fusedVariant ? 2u : 1u); ++v)
                if (bitsOf (own[v][i]) != bitsOf (library[i]))
                {
                    ++(range.flushed ? tally.flushedMismatches : tally.mismatches)[v];
                    tally.fail (std::string (Function::name) + " (" + describe (arguments[i]) + "): signal path (" +
                                variantNames[v] + (range.flushed ? ", flushing denormals" : "") + ") gives " +
                                describe (own[v][i]) + ", the library " + describe (library[i]));
                }

            if (! range.flushed)
                compareWithCorrectRounding<Function> (arguments[i], library[i], tally);
        }
    }

    if (range.flushed)
        tally.flushedArguments += range.count;
    else
    {
        tally.arguments += range.count;
        tally.fromLibrary += fromLibrary;
    }
}

//==============================================================================
// The coefficient formulas themselves (EnvelopeDetector::formAttackCoefficients and
// ToneFilter::formPoleCoefficients) against the one-sample chain's library formulas, over a
// grid of control values and sample rates: ties the arguments above to the stages' code.
struct StageCheck
{
    std::uint64_t values = 0;
    std::uint64_t mismatches = 0;
    std::vector<std::string> failures;
};

template <bool fused, int lanes>
ZM5_ALWAYS_INLINE void formBoth (const float* controls, float sampleRate, float* attack, float* pole, int count)
{
    Path::EnvelopeDetector::formAttackCoefficients<fused, lanes> (controls, sampleRate, attack, count);
    Path::ToneFilter::formPoleCoefficients<fused, lanes> (controls, sampleRate, pole, count);
}

void formPortable (const float* controls, float sampleRate, float* attack, float* pole, int count)
{
    formBoth<false, 2> (controls, sampleRate, attack, pole, count);
}

#if ZM5_HAS_WIDE_VECTORS
ZM5_TARGET_AVX2 void formFused (const float* controls, float sampleRate, float* attack, float* pole, int count)
{
    formBoth<true, 4> (controls, sampleRate, attack, pole, count);
}
#endif

float libraryAttack (float attack, float sampleRate)
{
    using Detector = Path::EnvelopeDetector;
    return 1.0f -
           std::exp (-1.0f / (std::pow (Detector::attackRange, attack) * Detector::slowestAttackSeconds * sampleRate));
}

float libraryPole (float tone, float sampleRate)
{
    using Filter = Path::ToneFilter;
    return 1.0f - std::exp (std::exp2 (Filter::toneOctaves * tone) * Filter::darkestCutoffHz * Filter::minusTwoPi /
                            sampleRate);
}

StageCheck formAndCompare()
{
    constexpr std::array<float, 20> sampleRates { 0.0f,      1.0f,      200.0f,    1000.0f,   8000.0f,
                                                  11025.0f,  16000.0f,  22050.0f,  32000.0f,  44100.0f,
                                                  48000.0f,  88200.0f,  96000.0f,  176400.0f, 192000.0f,
                                                  352800.0f, 384000.0f, 705600.0f, 768000.0f, 12345.678f };
    // Every multiple of 2^-14 in [0, 1], and as many floats between, spread by their bits.
    std::vector<float> controls;
    for (auto k = 0; k <= 16384; ++k)
        controls.push_back (static_cast<float> (k) / 16384.0f);
    for (std::uint32_t bits = 0x3a800000u; bits < 0x3f800000u; bits += 5113u)
        controls.push_back (floatOf (bits));

    StageCheck check;
    constexpr size_t runLength = 96;
    std::array<float, runLength> attack {}, pole {};

    for (const auto sampleRate : sampleRates)
        for (size_t start = 0; start < controls.size(); start += runLength)
        {
            const auto length = std::min (controls.size() - start, runLength);
            for (size_t v = 0; v < (fusedVariant ? 2u : 1u); ++v)
            {
#if ZM5_HAS_WIDE_VECTORS
                if (v == 1)
                    formFused (
                        controls.data() + start, sampleRate, attack.data(), pole.data(), static_cast<int> (length));
                else
#endif
                    formPortable (
                        controls.data() + start, sampleRate, attack.data(), pole.data(), static_cast<int> (length));

                for (size_t i = 0; i < length; ++i)
                {
                    const auto control = controls[start + i];
                    const std::array<std::tuple<const char*, float, float>, 2> coefficients {
                        std::make_tuple ("attack", attack[i], libraryAttack (control, sampleRate)),
                        std::make_tuple ("tone pole", pole[i], libraryPole (control, sampleRate))
                    };
                    for (const auto& [name, got, wanted] : coefficients)
                    {
                        ++check.values;
                        if (bitsOf (got) == bitsOf (wanted))
                            continue;
                        ++check.mismatches;
                        if (check.failures.size() < 8)
                            check.failures.push_back (std::string (name) + " coefficient (" + variantNames[v] +
                                                      ") at " + describe (control) + ", " + describe (sampleRate) +
                                                      " Hz: " + describe (got) + ", the library's formula " +
                                                      describe (wanted));
                    }
                }
            }
        }

    return check;
}

StageCheck checkStages (bool flushed)
{
    if (! flushed)
        return formAndCompare();

    const FlushDenormals flush;
    return formAndCompare();
}

//==============================================================================
// The report: each check passes or fails, with its numbers.
struct Report
{
    int passed = 0;
    int failed = 0;

    void check (bool holds, const std::string& what)
    {
        ++(holds ? passed : failed);
        std::printf ("  [%s] %s\n", holds ? "ok" : "FAILED", what.c_str());
    }
};

std::string format (const char* pattern, ...) __attribute__ ((format (printf, 1, 2)));

std::string format (const char* pattern, ...)
{
    std::array<char, 512> text {};
    va_list arguments;
    va_start (arguments, pattern);
    std::vsnprintf (text.data(), text.size(), pattern, arguments);
    va_end (arguments);
    return text.data();
}

double relativeDifference (DoubleDouble value, DoubleDouble reference) noexcept
{
    const auto difference = add (value, negate (reference));
    return std::fabs (difference.hi) / std::fabs (reference.hi);
}

// The reference arithmetic against values it does not compute from itself.
void checkReference (Report& report, float highestArgument)
{
    std::printf ("The exact values (double-double, within 2^-85):\n");

    const auto fromSeries = logOfTwoFromSeries();
    const auto logError = std::fabs (add (logOfTwo, negate (fromSeries)).hi);
    report.check (logError <= 0x1p-99, format ("ln 2 agrees with its series: %.3g apart (at most 2^-99)", logError));

    // e = sum 1/n! to n = 30, whose left-out terms come to less than 2^-112.
    DoubleDouble e { 1.0, 0.0 };
    DoubleDouble term { 1.0, 0.0 };
    for (auto n = 1; n <= 30; ++n)
    {
        term = divide (term, static_cast<double> (n));
        e = add (e, term);
    }
    const auto eError = relativeDifference (exactExponential ({ 1.0, 0.0 }), e);
    report.check (eError <= exactBound, format ("e^1 agrees with the series for e: %.3g of it apart", eError));

    auto worstProduct = 0.0;
    for (const auto x : { 0.3, 1.7, 6.2, 20.5, 87.3, 103.9 })
    {
        const auto product = multiply (exactExponential ({ x, 0.0 }), exactExponential ({ -x, 0.0 }));
        worstProduct = std::max (worstProduct, relativeDifference (product, { 1.0, 0.0 }));
    }
    report.check (worstProduct <= exactBound,
                  format ("e^x e^-x = 1 for x from 0.3 to 103.9: %.3g from 1 at most", worstProduct));

    const auto range = static_cast<double> (Path::EnvelopeDetector::attackRange);
    const auto rangeError = relativeDifference (exactExponential (exactLogOfRange), { range, 0.0 });
    report.check (rangeError <= exactBound,
                  format ("e^(ln 0.002f) = 0.002f: %.3g of it apart; ln 0.002f = %a + %a",
                          rangeError,
                          exactLogOfRange.hi,
                          exactLogOfRange.lo));

    const auto atUnderflow = exactExponential ({ static_cast<double> (underflowArgument), 0.0 });
    const auto belowHalfway = (0x1p-150 - atUnderflow.hi) / 0x1p-149;
    report.check (belowHalfway >= 0.013,
                  format ("e^%g lies %.4f ulp below halfway between 0 and the smallest float",
                          static_cast<double> (underflowArgument),
                          belowHalfway));

    // The quick exponential against the exact one across each function's arguments.
    auto worstQuick = 0.0;
    std::uint32_t state = 12345u;
    const auto nextFraction = [&state]
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<double> (state >> 8) / 16777216.0;
    };
    for (auto i = 0; i < 100000; ++i)
    {
        const auto a = static_cast<float> (nextFraction());
        const auto y = static_cast<float> (3.0 * nextFraction());
        const auto x = static_cast<float> (static_cast<double> (highestArgument) -
                                           nextFraction() * (104.0 + static_cast<double> (highestArgument)));
        const std::array<double, 3> quick { quickExponential (Power::exponent (a)),
                                            quickExponential (PowerOfTwo::exponent (y)),
                                            quickExponential (Exponential::exponent (x)) };
        const std::array<DoubleDouble, 3> exact { exactExponential (Power::exactExponent (a)),
                                                  exactExponential (PowerOfTwo::exactExponent (y)),
                                                  exactExponential (Exponential::exactExponent (x)) };
        for (size_t f = 0; f < quick.size(); ++f)
            worstQuick = std::max (worstQuick, relativeDifference ({ quick[f], 0.0 }, exact[f]));
    }
    report.check (worstQuick <= quickBound / 4,
                  format ("the quick exponential within %.3g of the exact one on 300000 arguments (bound %.3g)",
                          worstQuick,
                          quickBound));
}

struct Options
{
    unsigned threads = 2;
    std::string only;
    std::uint32_t every = 1;
};

// Cuts the ranges into pieces for the threads to share.
struct Work
{
    int function;
    Range range;
};

void addWork (std::vector<Work>& work, int function, const std::vector<Range>& ranges)
{
    constexpr std::uint32_t pieceLength = 1u << 20;
    for (const auto& range : ranges)
        for (std::uint32_t start = 0; start < range.count; start += pieceLength)
            work.push_back ({ function,
                              { range.first + start * range.step,
                                std::min (pieceLength, range.count - start),
                                range.step,
                                range.flushed } });
}

// The floats from first to last (their magnitudes), both included, every step-th.
Range rangeOf (float first, float last, std::uint32_t step, bool flushed = false)
{
    return { bitsOf (first), (bitsOf (last) - bitsOf (first)) / step + 1u, step, flushed };
}

Range negativeRangeOf (float smallestMagnitude, float largestMagnitude, std::uint32_t step, bool flushed = false)
{
    auto range = rangeOf (smallestMagnitude, largestMagnitude, step, flushed);
    range.first |= 0x80000000u;
    return range;
}

void reportFunction (Report& report, const char* description, const Tally& tally)
{
    std::printf ("\n%s: %llu arguments\n", description, static_cast<unsigned long long> (tally.arguments));
    std::printf ("  taken from the library by the signal path: %llu (1 in %.0f)\n",
                 static_cast<unsigned long long> (tally.fromLibrary),
                 tally.fromLibrary > 0 ? static_cast<double> (tally.arguments) / static_cast<double> (tally.fromLibrary)
                                       : 0.0);
    std::printf ("  the library differs from correct rounding: %llu (second looks at the exact value: %llu)\n",
                 static_cast<unsigned long long> (tally.differing),
                 static_cast<unsigned long long> (tally.secondLooks));
    if (tally.largestDistance >= 0.0)
    {
        std::printf ("  farthest from halfway among those: %.6f ulp (guarded band %.6f ulp there), at %s\n",
                     tally.largestDistance,
                     tally.bandAtLargestDistance,
                     describe (tally.largestDistanceAt).c_str());
        std::printf ("  smallest margin: %.3g ulp from halfway in a band of %.3g ulp (%.0f %% of it, %.3g ulp to "
                     "spare), at %s\n",
                     tally.distanceAtLargestShare,
                     tally.bandAtLargestShare,
                     100.0 * tally.largestShare,
                     tally.bandAtLargestShare - tally.distanceAtLargestShare,
                     describe (tally.largestShareAt).c_str());
    }

    report.check (tally.undecided == 0 && tally.beyondOneStep == 0 && tally.outsideBand == 0,
                  format ("every difference from correct rounding within the guarded band (outside: %llu, more than "
                          "one step off: %llu, undecided: %llu)",
                          static_cast<unsigned long long> (tally.outsideBand),
                          static_cast<unsigned long long> (tally.beyondOneStep),
                          static_cast<unsigned long long> (tally.undecided)));
    for (size_t v = 0; v < (fusedVariant ? 2u : 1u); ++v)
    {
        report.check (tally.mismatches[v] == 0,
                      format ("signal path (%s) equals the library: %llu differ",
                              variantNames[v],
                              static_cast<unsigned long long> (tally.mismatches[v])));
        report.check (tally.flushedMismatches[v] == 0,
                      format ("and flushing denormals, on %llu arguments: %llu differ",
                              static_cast<unsigned long long> (tally.flushedArguments),
                              static_cast<unsigned long long> (tally.flushedMismatches[v])));
    }
    for (const auto& failure : tally.failures)
        std::printf ("    %s\n", failure.c_str());
}

Options parseOptions (int argc, char** argv)
{
    Options options;
    for (auto i = 1; i < argc; ++i)
    {
        const std::string option = argv[i];
        if (option == "--threads" && i + 1 < argc)
            options.threads = static_cast<unsigned> (std::max (1, std::atoi (argv[++i])));
        else if (option == "--only" && i + 1 < argc)
            options.only = argv[++i];
        else if (option == "--every" && i + 1 < argc)
            options.every = static_cast<std::uint32_t> (std::max (1, std::atoi (argv[++i])));
        else
        {
            std::fprintf (stderr, "Usage: %s [--threads N] [--only powf|exp2f|expf] [--every N]\n", argv[0]);
            std::exit (2);
        }
    }
    return options;
}
// The highest sample rate that the plug-in is made and tested for.
constexpr float highestSampleRate = 768000.0f;

// The largest (nearest 0) argument that the coefficient formulas give expf: the attack's
// -1 / (t * 0.1 s * fs) at t = powf (0.002f, 0) = 1, and the tone pole's p * 2 kHz * -2 pi / fs
// at p = exp2f (0) = 1, each at the highest rate. Every rounding on the way is monotonic, so
// every other power, rate or control gives an argument at or below these, down to -infinity
// at a rate of 0.
float highestExponentialArgument() noexcept
{
    using Detector = Path::EnvelopeDetector;
    using Filter = Path::ToneFilter;
    const auto attack = -1.0f / (1.0f * Detector::slowestAttackSeconds * highestSampleRate);
    const auto pole = 1.0f * Filter::darkestCutoffHz * Filter::minusTwoPi / highestSampleRate;
    return std::max (attack, pole);
}

void runThreads (const Options& options, const std::vector<Work>& work, std::array<Tally, 3>& tallies)
{
    std::atomic<size_t> next { 0 };
    std::mutex merging;

    const auto worker = [&]
    {
        std::array<Tally, 3> own;
        for (auto index = next++; index < work.size(); index = next++)
        {
            const auto& piece = work[index];
            const auto check = [&]
            {
                switch (piece.function)
                {
                    case 0:
                        checkRange<Power> (piece.range, own[0]);
                        break;
                    case 1:
                        checkRange<PowerOfTwo> (piece.range, own[1]);
                        break;
                    default:
                        checkRange<Exponential> (piece.range, own[2]);
                        break;
                }
            };
            if (piece.range.flushed)
            {
                const FlushDenormals flush;
                check();
            }
            else
                check();
        }

        const std::lock_guard<std::mutex> lock (merging);
        for (size_t f = 0; f < tallies.size(); ++f)
            tallies[f].merge (own[f]);
    };

    std::vector<std::thread> threads;
    for (unsigned t = 0; t < options.threads; ++t)
        threads.emplace_back (worker);
    for (auto& thread : threads)
        thread.join();
}
} // namespace

int main (int argc, char** argv)
{
    const auto options = parseOptions (argc, argv);
    using Detector = Path::EnvelopeDetector;

    logOfRange = std::log (static_cast<double> (Detector::attackRange));
    exactLogOfRange = exactLogarithm (Detector::attackRange);
    const auto highestArgument = highestExponentialArgument();

#if defined(__GLIBC__)
    const char* library = gnu_get_libc_version();
#else
    const char* library = "not glibc";
#endif
#if defined(__x86_64__)
    const char* machine = "x86-64";
#elif defined(__aarch64__)
    const char* machine = "aarch64";
#else
    const char* machine = "another processor";
#endif
    const char* tunables = std::getenv ("GLIBC_TUNABLES");
    std::printf ("zm5-rounding-check: %s, C library glibc %s%s%s; the signal path %s; %u threads\n",
                 machine,
                 library,
                 tunables != nullptr ? ", GLIBC_TUNABLES=" : "",
                 tunables != nullptr ? tunables : "",
                 fusedVariant ? "portable and fused" : "portable",
                 options.threads);
    if (! Exponentials::libraryErrorIsKnown)
        std::printf ("Note: not glibc, so the signal path takes every value from the library.\n");

    Report report;
    checkReference (report, highestArgument);

    const auto smallestNormal = std::numeric_limits<float>::min();
    const auto infinity = std::numeric_limits<float>::infinity();
    const auto sampled = options.every == 1 ? std::string() : format (", one in %u of them", options.every);
    const std::array<std::string, 3> descriptions {
        format ("powf (0.002f, a) for every float a in [0, 1]%s", sampled.c_str()),
        format ("exp2f (y) for every float y in [0, %g]%s",
                static_cast<double> (Path::ToneFilter::toneOctaves),
                sampled.c_str()),
        format ("expf (x) for every float x from %a (%.8g) down to -infinity%s",
                static_cast<double> (highestArgument),
                static_cast<double> (highestArgument),
                sampled.c_str())
    };
    const auto step = options.every;
    const std::array<std::vector<Range>, 3> ranges {
        std::vector<Range> { rangeOf (0.0f, 1.0f, step), rangeOf (0.0f, 2.0f * smallestNormal, step, true) },
        std::vector<Range> { rangeOf (0.0f, Path::ToneFilter::toneOctaves, step),
                             rangeOf (0.0f, 2.0f * smallestNormal, step, true) },
        std::vector<Range> { negativeRangeOf (-highestArgument, infinity, step),
                             negativeRangeOf (86.0f, 105.0f, step, true),
                             negativeRangeOf (infinity, infinity, 1, true) }
    };
    const std::array<const char*, 3> names { Power::name, PowerOfTwo::name, Exponential::name };

    std::vector<Work> work;
    for (size_t f = 0; f < ranges.size(); ++f)
        if (options.only.empty() || options.only == names[f])
            addWork (work, static_cast<int> (f), ranges[f]);

    std::array<Tally, 3> tallies;
    runThreads (options, work, tallies);

    for (size_t f = 0; f < ranges.size(); ++f)
        if (options.only.empty() || options.only == names[f])
            reportFunction (report, descriptions[f].c_str(), tallies[f]);

    std::printf ("\nThe stages' coefficient formulas against the library's formulas:\n");
    for (const auto flushed : { false, true })
    {
        const auto stages = checkStages (flushed);
        report.check (stages.mismatches == 0,
                      format ("attack and tone pole coefficients%s at 20 sample rates: %llu values, %llu differ",
                              flushed ? ", flushing denormals," : "",
                              static_cast<unsigned long long> (stages.values),
                              static_cast<unsigned long long> (stages.mismatches)));
        for (const auto& failure : stages.failures)
            std::printf ("    %s\n", failure.c_str());
    }

    std::printf ("\n%d passed, %d failed\n", report.passed, report.failed);
    return report.failed == 0 ? 0 : 1;
}
