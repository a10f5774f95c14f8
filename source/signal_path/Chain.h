#pragma once

#include "ControlSmoother.h"
#include "EnvelopeDetector.h"
#include "Kernels.h"
#include "ToneFilter.h"

#include <array>

namespace SignalPath
{
// The compressor's chain for one or two channels, each channel with stages of its own:
//
//   control smoother -> input -> envelope detector -> gain computer -> tone filter -> output
//
// It runs over chunks of samples with the arithmetic of the one-sample-at-a-time chain: the
// recurrences sample by sample, everything else many samples at once in the kernels of the
// active vector width.
class Chain
{
public:
    static constexpr int maxChannels = 2;

    // Sets the sample rate and clears the detectors and the tone filters; the smoothed
    // controls carry on from where they are.
    void prepare (double sampleRate) noexcept;

    // Processes the first numChannels (1 or 2) of the channels in place, the smoothed
    // controls moving toward the targets.
    void process (const std::array<float*, maxChannels>& channels,
                  int numChannels,
                  int numSamples,
                  const Controls& targets) noexcept;

private:
    // One channel's stages with their state, and the coefficients of its smoothed controls'
    // latest values, which hold while its smoother has stalled.
    struct ChannelState
    {
        ControlSmoother smoother;
        EnvelopeDetector detector;
        ToneFilter toneFilter;
        SteadyCoefficients steadyCoefficients {};
    };

    // The coefficients that depend only on the sample rate.
    struct RateCoefficients
    {
        float sampleRate;
        float oneMinusSmoothing;
        float oneMinusRelease;

        static RateCoefficients at (double sampleRate) noexcept;
    };

    // Runs one block of numChannels channels through the chain, pass by pass.
    template <size_t numChannels>
    class Block;

    std::array<ChannelState, maxChannels> channels {};
    // Hosts prepare before they process; until then, the framework's default rate.
    RateCoefficients rate = RateCoefficients::at (44100.0);
};
} // namespace SignalPath
