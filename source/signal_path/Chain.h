#pragma once

#include "Controls.h"

#include <array>
#include <memory>

namespace SignalPath
{
struct ChainState;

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

    Chain();
    ~Chain();
    Chain (Chain&&) noexcept;
    Chain& operator= (Chain&&) noexcept;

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
    // The stages with their state live in Chain.cpp, out of this header: a change to a stage
    // then rebuilds the signal path's own files and that stage's tests, not every file that
    // runs the chain.
    std::unique_ptr<ChainState> state;
};
} // namespace SignalPath
