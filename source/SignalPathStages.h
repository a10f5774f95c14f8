#pragma once

#include "ChainKernels.h"
#include "PedalCurves.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <type_traits>
#include <utility>

// The stages of the compressor's chain, each with its own state, in the order in which a
// channel's samples pass them: the control smoother, the envelope detector, the gain
// computer, the tone filter and the output stage (level and soft clipper). The
// recurrences run sample by sample; everything else runs over whole runs of samples.
// A coefficient is read as coefficient[i] for sample i: a pointer to one per sample, or
// a Steady value that holds for the whole run. Coefficients are passed by value, so that
// the compiler knows that writing the samples cannot change them.
namespace SignalPathStages
{
// The four controls by name.
enum class Control : size_t
{
    level,
    tone,
    attack,
    sustain
};

// Values of the four controls side by side, so that one four-wide operation can update
// them all.
struct Controls
{
    std::array<float, 4> values;

    float& operator[] (Control control) noexcept
    {
        return values[static_cast<size_t> (control)];
    }

    float operator[] (Control control) const noexcept
    {
        return values[static_cast<size_t> (control)];
    }

    bool operator== (const Controls& other) const noexcept
    {
        return values == other.values;
    }

    bool operator!= (const Controls& other) const noexcept
    {
        return values != other.values;
    }
};

// A coefficient that holds for a whole run of samples, read like a per-sample one.
struct Steady
{
    float value;

    float operator[] (size_t) const noexcept
    {
        return value;
    }
};

// Where the smoother writes each sample's values of the four controls.
using ControlLanes = std::array<float*, 4>;

// Glides the controls toward their targets with one one-pole step per sample. Once a
// step would change nothing, the smoother has stalled: from then on its values, and the
// coefficients formed from them, hold until the targets or the sample rate change. That
// makes steady controls cost nothing per sample.
class ControlSmoother
{
public:
    // The smoothed values start at the controls' defaults and are never reset.
    Controls smoothed { { 0.5f, 0.5f, 0.5f, 0.5f } };

    void aimAt (const Controls& newTargets, float sampleRate) noexcept
    {
        if (newTargets == targets && sampleRate == targetSampleRate)
            return;

        targets = newTargets;
        targetSampleRate = sampleRate;
        stalled = false;
    }

    bool hasStalled() const noexcept
    {
        return stalled;
    }

    // Two smoothers that compare equal glide through the same values from here on.
    bool operator== (const ControlSmoother& other) const noexcept
    {
        return smoothed == other.smoothed && targets == other.targets && targetSampleRate == other.targetSampleRate &&
               stalled == other.stalled;
    }

    // A glide over one run of samples, one step at a time, so that its steps can share a
    // loop with the other recurrences. The four controls sit in one vector register and
    // take each step together. Where the glide ends, its values go back to the smoother.
    class Glide
    {
    public:
        Glide (ControlSmoother& smootherToMove, float oneMinusSmoothingToUse, const ControlLanes& lanesToWrite) noexcept
            :
            smoother (smootherToMove),
            lanes (lanesToWrite),
            oneMinusSmoothing (oneMinusSmoothingToUse)
        {
            std::memcpy (&values, smoother.smoothed.values.data(), sizeof values);
            std::memcpy (&goals, smoother.targets.values.data(), sizeof goals);
        }

        // Writes sample i's values.
        void step (int i) noexcept
        {
            values = nextValues();

            for (size_t c = 0; c < lanes.size(); ++c)
                lanes[c][i] = values[c];
        }

        // Each step depends only on the values before it, so once a step would change
        // nothing, no later step changes anything: the smoother has stalled.
        void finish() noexcept
        {
            smoother.smoothed = asControls (values);
            smoother.stalled = smoother.stalled || asControls (nextValues()) == smoother.smoothed;
        }

    private:
        using FourFloats = float __attribute__ ((vector_size (sizeof (Controls))));

        static Controls asControls (FourFloats fourValues) noexcept
        {
            Controls controls;
            std::memcpy (controls.values.data(), &fourValues, sizeof fourValues);
            return controls;
        }

        FourFloats nextValues() const noexcept
        {
            return (goals - values) * oneMinusSmoothing + values;
        }

        ControlSmoother& smoother;
        ControlLanes lanes;
        float oneMinusSmoothing;
        FourFloats values, goals;
    };

private:
    Controls targets {};
    float targetSampleRate = 0.0f;
    bool stalled = false;
};

// Follows the magnitudes of the samples: up with the attack's coefficient, down with
// the fixed release's, one step per sample.
struct EnvelopeDetector
{
    float envelope = 0.0f;

    // The step is (magnitude - envelope) * (1 - k) + envelope, with the attack's 1 - k while
    // the magnitude is above the envelope and the release's otherwise. The attack is never
    // slower than the release, so its 1 - k is never the smaller one: the step it gives has
    // the sign of magnitude - envelope and is at least as large. The step wanted is
    // therefore always the larger of the two, the same value the comparison would pick,
    // and the comparison stays off the chain from one envelope to the next.
    static float step (float envelope, float magnitude, float oneMinusAttack, float oneMinusRelease) noexcept
    {
        static_assert (PedalCurves::slowestAttackSeconds <= PedalCurves::releaseSeconds);
        const auto difference = magnitude - envelope;
        return std::max (difference * oneMinusAttack, difference * oneMinusRelease) + envelope;
    }
};

// Multiplies the samples by the gains that the curve gives their envelopes. A run that
// holds samples beyond full scale takes its gains from the library's functions, whose
// roundings the signal would otherwise multiply.
template <typename Curve>
void applyGains (
    const float* envelopes, const Curve& curve, float* samples, int numSamples, bool beyondFullScale) noexcept
{
    if (beyondFullScale)
        ChainKernels::applyGainsLiterally (envelopes, curve, samples, numSamples);
    else
        ChainKernels::applyGains (envelopes, curve, samples, numSamples);
}

// The tone control's one-pole low-pass.
struct ToneFilter
{
    float toneState = 0.0f;

    static float step (float state, float sample, float oneMinusPole) noexcept
    {
        return (sample - state) * oneMinusPole + state;
    }
};

// Level, then the soft clipper: above the knee a tanh curve fills the span up to full
// scale, meeting the straight line with the same slope.
struct OutputStage
{
    static float softClip (float sample) noexcept
    {
        using namespace PedalCurves;
        const auto magnitude = std::abs (sample);

        if (! (magnitude > clipKnee))
            return sample;

        return std::copysign (clipKnee + clipSpan * std::tanh ((magnitude - clipKnee) / clipSpan), sample);
    }

    static void process (float* samples, int numSamples, Steady outputFactor) noexcept
    {
        clipPeaks (samples, numSamples, ChainKernels::applyLevel (samples, outputFactor.value, numSamples));
    }

    static void process (float* samples, int numSamples, const float* outputFactors) noexcept
    {
        clipPeaks (samples, numSamples, ChainKernels::applyLevel (samples, outputFactors, numSamples));
    }

private:
    // Peaks above the clipper's knee are rare enough to take one at a time.
    static void clipPeaks (float* samples, int numSamples, int beyondKnee) noexcept
    {
        if (beyondKnee > 0)
            for (auto i = 0; i < numSamples; ++i)
                samples[i] = softClip (samples[i]);
    }
};
// Every coefficient of the chain for a run of samples: one value each while the controls
// hold still, one per sample while they glide.
template <typename Coefficient, typename Curve>
struct ChainCoefficients
{
    Coefficient oneMinusAttack;
    Curve curve;
    Coefficient oneMinusPole;
    Coefficient outputFactor;
};

using SteadyCoefficients = ChainCoefficients<Steady, ChainKernels::CurveSetting>;
using GlidingCoefficients = ChainCoefficients<const float*, ChainKernels::CurveLanes>;

// One processed channel's stages with their state, and the coefficients of its
// smoother's values once the smoother has stalled.
struct ChannelState
{
    ControlSmoother smoother;
    EnvelopeDetector detector;
    ToneFilter toneFilter;
    SteadyCoefficients steadyCoefficients {};
};

// The recurrences' coefficients that depend only on the sample rate.
struct RecurrenceCoefficients
{
    float oneMinusSmoothing;
    float oneMinusRelease;
};

// What a channel's detector reads and writes over one chunk.
template <typename Coefficient>
struct DetectorPass
{
    const float* magnitudes;
    float* envelopes;
    Coefficient oneMinusAttack;
};

// What a channel's tone filter filters in place over one chunk.
template <typename Coefficient>
struct TonePass
{
    float* samples;
    Coefficient oneMinusPole;
};

// What the smoothers glide over one chunk: each gliding smoother with the lanes it writes,
// and the chunk's length, which is never 0 where any smoother glides.
template <size_t numGlides>
struct GlidePass
{
    std::array<ControlSmoother*, numGlides> smoothers;
    std::array<ControlLanes, numGlides> lanes;
    int length;
};

template <size_t numGlides, size_t... g>
std::array<ControlSmoother::Glide, numGlides> startGlides ([[maybe_unused]] const GlidePass<numGlides>& pass,
                                                           [[maybe_unused]] float oneMinusSmoothing,
                                                           std::index_sequence<g...>) noexcept
{
    return { ControlSmoother::Glide (*pass.smoothers[g], oneMinusSmoothing, pass.lanes[g])... };
}

// The chain's recurrences, for one or two channels in one loop: the smoothers glide over
// the chunk after the newest, each channel's detector runs over the newest chunk, and its
// tone filter over an earlier chunk, whose gains have been applied by then. Each step
// waits for the one before it, but the chains do not wait for one another, so the
// processor overlaps their latencies instead of running one chain after the other.
template <size_t numChannels, size_t numGlides, typename AttackCoefficient, typename PoleCoefficient>
void runRecurrences (const std::array<ChannelState*, numChannels>& channels,
                     const GlidePass<numGlides>& glide,
                     const std::array<DetectorPass<AttackCoefficient>, numChannels>& detect,
                     int detectLength,
                     const std::array<TonePass<PoleCoefficient>, numChannels>& filter,
                     int filterLength,
                     const RecurrenceCoefficients& fixed) noexcept
{
    // Local copies, which the writes to the samples, envelopes and lanes cannot change.
    auto glides = startGlides (glide, fixed.oneMinusSmoothing, std::make_index_sequence<numGlides>());
    const auto detectors = detect;
    const auto filters = filter;
    std::array<float, numChannels> envelopes, toneStates;

    for (size_t c = 0; c < numChannels; ++c)
    {
        envelopes[c] = channels[c]->detector.envelope;
        toneStates[c] = channels[c]->toneFilter.toneState;
    }

    const auto oneMinusRelease = fixed.oneMinusRelease;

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
        channels[c]->detector.envelope = envelopes[c];
        channels[c]->toneFilter.toneState = toneStates[c];
    }
}
} // namespace SignalPathStages
