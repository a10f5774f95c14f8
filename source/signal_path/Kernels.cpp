#include "Kernels.h"

#include "EnvelopeDetector.h"
#include "InputStage.h"
#include "OutputStage.h"
#include "ToneFilter.h"

#include <atomic>

namespace SignalPath
{
namespace
{
// The kernels' bodies, each written once: run<fused> with fused multiply-adds where the
// width has them.
struct TakeInput
{
    template <bool fused>
    ZM5_ALWAYS_INLINE static int run (float* samples, float* magnitudes, int numSamples) noexcept
    {
        return InputStage::take (samples, magnitudes, numSamples);
    }
};

// Simple loops, one quantity each, so that every one of them runs vectorised. Each
// exponential fills a lane that the next loop reads: one exponential's chain of dependent
// steps is short enough for the processor to work on many samples at once, two in a row
// are not.
struct FormCoefficients
{
    template <bool fused>
    ZM5_ALWAYS_INLINE static void
    run (const ControlLanes& controls, float sampleRate, const CoefficientLanes& out, int numSamples) noexcept
    {
        EnvelopeDetector::formAttackCoefficients<fused> (
            controls[Control::attack], sampleRate, out.oneMinusAttack, numSamples);
        GainComputer::formCurves (controls[Control::sustain], out.curve, numSamples);
        ToneFilter::formPoleCoefficients<fused> (controls[Control::tone], sampleRate, out.oneMinusPole, numSamples);
        OutputStage::formFactors (controls[Control::level], out.outputFactor, numSamples);
    }
};

struct ApplyGains
{
    template <bool fused, typename Curve>
    ZM5_ALWAYS_INLINE static void
    run (const float* envelopes, const Curve& curve, float* samples, int numSamples) noexcept
    {
        GainComputer::apply<Decibels::Fast> (envelopes, curve, samples, numSamples);
    }
};

struct ApplyLevel
{
    template <bool fused, typename Factors>
    ZM5_ALWAYS_INLINE static int run (float* samples, Factors factors, int numSamples) noexcept
    {
        return OutputStage::applyLevel (samples, factors, numSamples);
    }
};

// Each width's entry to a body: the body is inlined into it and so compiled for the width's
// instructions. The same operations on wider vectors give the same values.
struct Portable
{
    template <typename Body, typename... Arguments>
    static auto run (Arguments... arguments) noexcept
    {
        return Body::template run<false> (arguments...);
    }
};

#if ZM5_HAS_WIDE_VECTORS
struct Avx2
{
    template <typename Body, typename... Arguments>
    ZM5_TARGET_AVX2 static auto run (Arguments... arguments) noexcept
    {
        return Body::template run<true> (arguments...);
    }
};

struct Avx512
{
    template <typename Body, typename... Arguments>
    ZM5_TARGET_AVX512 static auto run (Arguments... arguments) noexcept
    {
        return Body::template run<true> (arguments...);
    }
};
#endif

template <typename Width>
constexpr Kernels kernelsIn {
    Width::template run<TakeInput, float*, float*, int>,
    Width::template run<FormCoefficients, const ControlLanes&, float, const CoefficientLanes&, int>,
    Width::template run<ApplyGains, const float*, const GainComputer::Curve&, float*, int>,
    Width::template run<ApplyGains, const float*, const GainComputer::CurveLanes&, float*, int>,
    Width::template run<ApplyLevel, float*, Steady, int>,
    Width::template run<ApplyLevel, float*, float*, int>,
};

VectorWidth widestOfThisProcessor() noexcept
{
#if ZM5_HAS_WIDE_VECTORS
    __builtin_cpu_init();

    if (! (__builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma")))
        return VectorWidth::portable;

    if (__builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512vl") &&
        __builtin_cpu_supports ("avx512dq"))
        return VectorWidth::avx512;

    return VectorWidth::avx2;
#else
    return VectorWidth::portable;
#endif
}

// Chosen once when the library loads, so that the audio thread only reads a value.
const VectorWidth widest = widestOfThisProcessor();
std::atomic<VectorWidth> active { widest };
} // namespace

const char* nameOf (VectorWidth width) noexcept
{
    switch (width)
    {
        case VectorWidth::avx512:
            return "avx512";
        case VectorWidth::avx2:
            return "avx2";
        case VectorWidth::portable:
            break;
    }

    return "portable";
}

std::vector<VectorWidth> widthsOfThisProcessor()
{
    std::vector<VectorWidth> widths { VectorWidth::portable };

    for (const auto width : { VectorWidth::avx2, VectorWidth::avx512 })
        if (widest >= width)
            widths.push_back (width);

    return widths;
}

const Kernels& kernelsOf (VectorWidth width) noexcept
{
    switch (width)
    {
#if ZM5_HAS_WIDE_VECTORS
        case VectorWidth::avx512:
            return kernelsIn<Avx512>;
        case VectorWidth::avx2:
            return kernelsIn<Avx2>;
#endif
        default:
            break;
    }

    return kernelsIn<Portable>;
}

VectorWidth activeWidth() noexcept
{
    return active.load (std::memory_order_relaxed);
}

void setActiveWidthForTests (VectorWidth width) noexcept
{
    active.store (width, std::memory_order_relaxed);
}
} // namespace SignalPath
