#include "Kernels.h"

#include "EnvelopeDetector.h"
#include "InputStage.h"
#include "OutputStage.h"
#include "ToneFilter.h"

#include <algorithm>
#include <atomic>

namespace SignalPath
{
namespace
{
// The one kernel that is more than a stage's own function: every stage's coefficients from
// the smoothed controls, in simple loops of one quantity each, so that every one of them runs
// vectorised. Each exponential fills a lane that the next loop reads: one exponential's chain
// of dependent steps is short enough for the processor to work on many samples at once, two
// in a row are not.
template <bool fused, int lanes>
ZM5_ALWAYS_INLINE void formCoefficients (const ControlLanes& controls,
                                         float sampleRate,
                                         const HeldCoefficients& held,
                                         const CoefficientLanes& out,
                                         int numSamples) noexcept
{
    if (held.attackHolds)
        std::fill_n (out.oneMinusAttack, numSamples, held.formed.oneMinusAttack.value);
    else
        EnvelopeDetector::formAttackCoefficients<fused, lanes> (
            controls[Control::attack], sampleRate, out.oneMinusAttack, numSamples);

    GainComputer::formCurves (controls[Control::sustain], out.curve, numSamples);

    if (held.toneHolds)
        std::fill_n (out.oneMinusPole, numSamples, held.formed.oneMinusPole.value);
    else
        ToneFilter::formPoleCoefficients<fused, lanes> (
            controls[Control::tone], sampleRate, out.oneMinusPole, numSamples);

    OutputStage::formFactors (controls[Control::level], out.outputFactor, numSamples);
}

// The gain computer with its fast logarithm and power, for one curve or a curve per sample.
template <typename Curve>
constexpr void (*applyFastGains) (const float*, const Curve&, float*, int) noexcept =
    GainComputer::apply<Decibels::Fast>;

// Each width's entry to a kernel: the body, a function given as a template argument, is
// inlined into it and so compiled for the width's instructions. The same operations on
// wider vectors give the same values. The exponentials work on vectors of the width's
// register size, in doubles.
struct Portable
{
    static constexpr bool fused = false;
    static constexpr int doublesPerVector = 2;

    template <auto body, typename... Arguments>
    static auto run (Arguments... arguments) noexcept
    {
        return body (arguments...);
    }
};

#if ZM5_HAS_WIDE_VECTORS
struct Avx2
{
    static constexpr bool fused = true;
    static constexpr int doublesPerVector = 4;

    template <auto body, typename... Arguments>
    ZM5_TARGET_AVX2 static auto run (Arguments... arguments) noexcept
    {
        return body (arguments...);
    }
};

struct Avx512
{
    static constexpr bool fused = true;
    static constexpr int doublesPerVector = 8;

    template <auto body, typename... Arguments>
    ZM5_TARGET_AVX512 static auto run (Arguments... arguments) noexcept
    {
        return body (arguments...);
    }
};
#endif

template <typename Width>
constexpr Kernels kernelsIn {
    Width::template run<InputStage::take, float*, float*, int>,
    Width::template run<formCoefficients<Width::fused, Width::doublesPerVector>,
                        const ControlLanes&,
                        float,
                        const HeldCoefficients&,
                        const CoefficientLanes&,
                        int>,
    Width::template run<applyFastGains<GainComputer::Curve>, const float*, const GainComputer::Curve&, float*, int>,
    Width::template run<applyFastGains<GainComputer::CurveLanes>,
                        const float*,
                        const GainComputer::CurveLanes&,
                        float*,
                        int>,
    Width::template run<OutputStage::applyLevel<Steady>, float*, Steady, int>,
    Width::template run<OutputStage::applyLevel<float*>, float*, float*, int>,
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
