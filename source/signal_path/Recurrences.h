#pragma once

#include "ControlSmoother.h"
#include "EnvelopeDetector.h"
#include "ToneFilter.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <type_traits>
#include <utility>

// The chain's three recurrences stepping together: the control smoothers, the envelope
// detectors and the tone filters of one or two channels in one loop. Each step waits for the
// one before it, but the chains do not wait for one another, so the processor overlaps
// their latencies instead of running one chain after the other. Each runs with exactly the
// arithmetic of its stage's step.
namespace SignalPath::Recurrences
{
// The smoothers that step over a run, each with the lanes that it writes, and the run's
// length, which is never 0 where any smoother steps.
template <size_t numSmoothers>
struct SmootherRun
{
    std::array<ControlSmoother*, numSmoothers> smoothers;
    std::array<ControlLanes, numSmoothers> lanes;
    int length;
};

// What one channel's detector reads and writes. A coefficient is read as coefficient[i]
// for sample i: a pointer to one per sample, or a Steady value for the whole run; passed by
// value, so that the compiler knows that writing the samples cannot change it.
template <typename Coefficient>
struct DetectorRun
{
    EnvelopeDetector* detector;
    const float* magnitudes;
    float* envelopes;
    Coefficient oneMinusAttack;
};

template <typename Coefficient>
DetectorRun (EnvelopeDetector*, const float*, float*, Coefficient) -> DetectorRun<Coefficient>;

// What one channel's tone filter filters in place.
template <typename Coefficient>
struct ToneFilterRun
{
    ToneFilter* filter;
    float* samples;
    Coefficient oneMinusPole;
};

template <typename Coefficient>
ToneFilterRun (ToneFilter*, float*, Coefficient) -> ToneFilterRun<Coefficient>;

template <size_t numSmoothers, size_t... s>
std::array<ControlSmoother::Stepper, numSmoothers>
startSmoothers ([[maybe_unused]] const SmootherRun<numSmoothers>& smooth,
                [[maybe_unused]] float oneMinusSmoothing,
                std::index_sequence<s...>) noexcept
{
    return { ControlSmoother::Stepper (*smooth.smoothers[s], oneMinusSmoothing, smooth.lanes[s])... };
}

// Steps the smoothers over their run, each channel's detector over detectLength samples and
// its tone filter over filterLength.
template <size_t numChannels, size_t numSmoothers, typename AttackCoefficient, typename PoleCoefficient>
void run (const SmootherRun<numSmoothers>& smooth,
          const std::array<DetectorRun<AttackCoefficient>, numChannels>& detect,
          int detectLength,
          const std::array<ToneFilterRun<PoleCoefficient>, numChannels>& filter,
          int filterLength,
          float oneMinusSmoothing,
          float oneMinusRelease) noexcept
{
    // Local copies, which the writes to the samples, envelopes and lanes cannot change.
    auto steppers = startSmoothers (smooth, oneMinusSmoothing, std::make_index_sequence<numSmoothers>());
    const auto detectors = detect;
    const auto filters = filter;
    std::array<float, numChannels> envelopes, toneStates;

    for (size_t c = 0; c < numChannels; ++c)
    {
        envelopes[c] = detectors[c].detector->envelope;
        toneStates[c] = filters[c].filter->state;
    }

    // Inlined into each loop below, so that the chains' states stay in registers.
    const auto stepsAt = [&](int i, bool smoothing, bool detecting, bool filtering) __attribute__ ((always_inline))
    {
        const auto index = static_cast<size_t> (i);

        if (smoothing)
            for (auto& stepper : steppers)
                stepper.step (i);

        if (detecting)
            for (size_t c = 0; c < numChannels; ++c)
            {
                envelopes[c] = EnvelopeDetector::step (
                    envelopes[c], detectors[c].magnitudes[i], detectors[c].oneMinusAttack[index], oneMinusRelease);
                detectors[c].envelopes[i] = envelopes[c];
            }

        if (filtering)
            for (size_t c = 0; c < numChannels; ++c)
            {
                toneStates[c] = ToneFilter::step (toneStates[c], filters[c].samples[i], filters[c].oneMinusPole[index]);
                filters[c].samples[i] = toneStates[c];
            }
    };

    // Up to the end of the shortest chain that runs at all, every running chain steps at
    // every sample: that stretch gets a loop of its own without a test per step. The longer
    // chains' remainder tests at each step which of them still run. Smoothers that step at
    // all step over the whole chunk.
    const auto longest = std::max ({ smooth.length, detectLength, filterLength });
    auto together = longest;

    for (const auto length : { smooth.length, detectLength, filterLength })
        together = length > 0 ? std::min (together, length) : together;

    auto i = 0;
    const auto runTogether = [&] (auto detecting, auto filtering)
    {
        for (; i < together; ++i)
            stepsAt (i, numSmoothers > 0, detecting, filtering);
    };

    if (detectLength > 0 && filterLength > 0)
        runTogether (std::true_type(), std::true_type());
    else if (detectLength > 0)
        runTogether (std::true_type(), std::false_type());
    else if (filterLength > 0)
        runTogether (std::false_type(), std::true_type());
    else
        runTogether (std::false_type(), std::false_type());

    for (; i < longest; ++i)
        stepsAt (i, i < smooth.length, i < detectLength, i < filterLength);

    for (auto& stepper : steppers)
        stepper.finish();

    for (size_t c = 0; c < numChannels; ++c)
    {
        detectors[c].detector->envelope = envelopes[c];
        filters[c].filter->state = toneStates[c];
    }
}
} // namespace SignalPath::Recurrences
