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
// What the smoothers glide over: each gliding smoother with the lanes that it writes, and
// the run's length, which is never 0 where any smoother glides.
template <size_t numGlides>
struct GlideRun
{
    std::array<ControlSmoother*, numGlides> smoothers;
    std::array<ControlLanes, numGlides> lanes;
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

template <size_t numGlides, size_t... g>
std::array<ControlSmoother::Glide, numGlides> startGlides ([[maybe_unused]] const GlideRun<numGlides>& glide,
                                                           [[maybe_unused]] float oneMinusSmoothing,
                                                           std::index_sequence<g...>) noexcept
{
    return { ControlSmoother::Glide (*glide.smoothers[g], oneMinusSmoothing, glide.lanes[g])... };
}

// Glides the smoothers over their run, runs each channel's detector over detectLength
// samples and its tone filter over filterLength.
template <size_t numChannels, size_t numGlides, typename AttackCoefficient, typename PoleCoefficient>
void run (const GlideRun<numGlides>& glide,
          const std::array<DetectorRun<AttackCoefficient>, numChannels>& detect,
          int detectLength,
          const std::array<ToneFilterRun<PoleCoefficient>, numChannels>& filter,
          int filterLength,
          float oneMinusSmoothing,
          float oneMinusRelease) noexcept
{
    // Local copies, which the writes to the samples, envelopes and lanes cannot change.
    auto glides = startGlides (glide, oneMinusSmoothing, std::make_index_sequence<numGlides>());
    const auto detectors = detect;
    const auto filters = filter;
    std::array<float, numChannels> envelopes, toneStates;

    for (size_t c = 0; c < numChannels; ++c)
    {
        envelopes[c] = detectors[c].detector->envelope;
        toneStates[c] = filters[c].filter->state;
    }

    // Inlined into each loop below, so that the chains' states stay in registers.
    const auto stepsAt = [&](int i, bool gliding, bool detecting, bool filtering) __attribute__ ((always_inline))
    {
        const auto index = static_cast<size_t> (i);

        if (gliding)
            for (auto& smoother : glides)
                smoother.step (i);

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

    // Until the shortest of the chains that run at all ends, which of them step is the same
    // at every step, so that part runs in a loop made for that set of chains, which tests
    // nothing; what is left of the longer chains takes the tests at every step. Where the
    // smoothers glide at all, they glide over the whole chunk.
    const auto longest = std::max ({ glide.length, detectLength, filterLength });
    auto together = longest;

    for (const auto length : { glide.length, detectLength, filterLength })
        together = length > 0 ? std::min (together, length) : together;

    auto i = 0;
    const auto runTogether = [&] (auto detecting, auto filtering)
    {
        for (; i < together; ++i)
            stepsAt (i, numGlides > 0, detecting, filtering);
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
        stepsAt (i, i < glide.length, i < detectLength, i < filterLength);

    for (auto& smoother : glides)
        smoother.finish();

    for (size_t c = 0; c < numChannels; ++c)
    {
        detectors[c].detector->envelope = envelopes[c];
        filters[c].filter->state = toneStates[c];
    }
}
} // namespace SignalPath::Recurrences
