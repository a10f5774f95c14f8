#pragma once

#include "Knobs.h"
#include "ReferenceCompressor.h"
#include "TestSignals.h"
#include "signal_path/Chain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

// What the signal path's tests share: plain float channels, test signals, and the chain run
// block by block as the processor runs it, with no framework.
namespace SignalPathHarness
{
using TestSignals::blockSizesAroundTheChunks;

// One vector of samples per channel.
using Channels = std::vector<std::vector<float>>;

inline SignalPath::Controls controlsOf (const Knobs& knobs) noexcept
{
    using SignalPath::Control;
    SignalPath::Controls controls {};
    controls[Control::level] = knobs.level;
    controls[Control::tone] = knobs.tone;
    controls[Control::attack] = knobs.attack;
    controls[Control::sustain] = knobs.sustain;
    return controls;
}

// The first two channels' samples from start on, as the chain and the reference take them.
inline std::array<float*, 2> pointersFrom (Channels& channels, int start)
{
    std::array<float*, 2> pointers {};

    for (size_t c = 0; c < std::min<size_t> (channels.size(), 2); ++c)
        pointers[c] = channels[c].data() + start;

    return pointers;
}

inline int numChannelsOf (const Channels& channels)
{
    return static_cast<int> (std::min<size_t> (channels.size(), SignalPath::Chain::maxChannels));
}

inline int numSamplesOf (const Channels& channels)
{
    return channels.empty() ? 0 : static_cast<int> (channels.front().size());
}

// One block through the chain as the processor hands it over: denormals flushed to zero.
inline void processBlock (SignalPath::Chain& chain, Channels& channels, int start, int length, const Knobs& knobs)
{
    const ScopedFlushToZero flushToZero;
    chain.process (pointersFrom (channels, start), numChannelsOf (channels), length, controlsOf (knobs));
}

// Runs the channels through the chain in place, in blocks of at most blockSize samples.
inline void processInBlocks (SignalPath::Chain& chain, Channels& channels, const Knobs& knobs, int blockSize = 512)
{
    const auto numSamples = numSamplesOf (channels);

    for (auto start = 0; start < numSamples; start += blockSize)
        processBlock (chain, channels, start, std::min (blockSize, numSamples - start), knobs);
}

inline Channels constantChannels (int numChannels, int numSamples, float value)
{
    return Channels (static_cast<size_t> (numChannels), std::vector<float> (static_cast<size_t> (numSamples), value));
}

// TestSignals::pluckedSample's phrase on each channel.
inline Channels pluckedSignal (int numChannels, int numSamples, double sampleRate)
{
    auto channels = constantChannels (numChannels, numSamples, 0.0f);

    for (auto channel = 0; channel < numChannels; ++channel)
        for (auto i = 0; i < numSamples; ++i)
            channels[static_cast<size_t> (channel)][static_cast<size_t> (i)] =
                TestSignals::pluckedSample (channel, i, sampleRate);

    return channels;
}

inline float magnitudeOf (const Channels& channels)
{
    auto largest = 0.0f;

    for (const auto& channel : channels)
        for (const auto sample : channel)
            largest = std::max (largest, std::abs (sample));

    return largest;
}

inline void expectIdentical (const Channels& actual, const Channels& expected)
{
    ASSERT_EQ (actual.size(), expected.size());

    for (size_t channel = 0; channel < actual.size(); ++channel)
    {
        ASSERT_EQ (actual[channel].size(), expected[channel].size());

        for (size_t i = 0; i < actual[channel].size(); ++i)
            ASSERT_EQ (actual[channel][i], expected[channel][i]) << "channel " << channel << ", sample " << i;
    }
}

// Every sample comes out finite and within full scale.
inline void expectFiniteAndBounded (const Channels& channels)
{
    for (size_t channel = 0; channel < channels.size(); ++channel)
        for (size_t i = 0; i < channels[channel].size(); ++i)
            ASSERT_TRUE (std::isfinite (channels[channel][i]) && std::abs (channels[channel][i]) <= 1.0f)
                << "channel " << channel << ", sample " << i << ": " << channels[channel][i];
}
} // namespace SignalPathHarness
