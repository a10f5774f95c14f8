#pragma once

#include "TestProbes.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cmath>

// The compressor's signal path written out literally, one sample at a time with every
// coefficient formed afresh: the reference that the plug-in's optimised processing
// must match. Controls are given per block as the raw parameter values.
class ReferenceCompressor
{
public:
    void prepare (double sampleRate)
    {
        sampleRateHz = sampleRate;

        for (auto& state : channels)
        {
            state.envelope = 0.0f;
            state.toneState = 0.0f;
            state.primed = true;
        }
    }

    void process (juce::AudioBuffer<float>& buffer, const TestProbes::Settings& controls)
    {
        const juce::ScopedNoDenormals noDenormals;

        if (controls.bypassed)
            return;

        const std::array<float, 4> targets { controls.level, controls.tone, controls.attack, controls.sustain };
        const auto numChannels = std::min (buffer.getNumChannels(), 2);
        const auto fs = static_cast<float> (sampleRateHz);
        const auto kSmooth = std::exp (-1.0f / (0.005f * fs));
        const auto kRelease = std::exp (-1.0f / (0.2f * fs));

        for (auto channel = 0; channel < numChannels; ++channel)
        {
            auto& state = channels[static_cast<size_t> (channel)];
            auto* samples = buffer.getWritePointer (channel);

            for (auto i = 0; i < buffer.getNumSamples(); ++i)
            {
                if (! state.primed)
                {
                    state.toneState = 0.0f;
                    state.envelope = 0.0f;
                    state.primed = true;
                }

                for (size_t p = 0; p < 4; ++p)
                    state.smoothed[p] = (targets[p] - state.smoothed[p]) * (1.0f - kSmooth) + state.smoothed[p];

                const auto level = state.smoothed[0];
                const auto tone = state.smoothed[1];
                const auto attack = state.smoothed[2];
                const auto sustain = state.smoothed[3];

                const auto x = std::isfinite (samples[i]) ? samples[i] : 0.0f;
                const auto r = std::abs (x);
                const auto attackSeconds = std::pow (0.002f, attack) * 0.1f;
                const auto k = r > state.envelope ? std::exp (-1.0f / (attackSeconds * fs)) : kRelease;
                state.envelope = (r - state.envelope) * (1.0f - k) + state.envelope;

                const auto levelDb = 20.0f * std::log10 (std::max (state.envelope, 1.0e-6f));
                const auto thresholdDb = sustain * -30.0f + -6.0f;
                const auto over = levelDb - thresholdDb;
                const auto ratio = sustain * 8.5f + 1.5f;
                const auto slope = 1.0f - 1.0f / ratio;
                auto reduction = 0.0f;

                if (over <= -3.0f)
                    reduction = 0.0f;
                else if (over >= 3.0f)
                    reduction = slope * over;
                else
                    reduction = slope * (over + 3.0f) * (over + 3.0f) / 12.0f;

                const auto gain = std::pow (10.0f, (sustain * 10.5f - reduction) / 20.0f);
                const auto y = x * gain;
                const auto cutoffHz = std::exp2 (3.0f * tone) * 2000.0f;
                const auto p = std::exp (cutoffHz * -6.2831855f / fs);
                state.toneState = (y - state.toneState) * (1.0f - p) + state.toneState;

                auto out = (level + level) * (level + level) * state.toneState;

                if (std::abs (out) > 0.85f)
                    out = std::copysign (0.85f + 0.15f * std::tanh ((std::abs (out) - 0.85f) / 0.15f), out);

                samples[i] = out;
            }
        }
    }

private:
    struct ChannelState
    {
        float envelope = 0.0f;
        float toneState = 0.0f;
        std::array<float, 4> smoothed { 0.5f, 0.5f, 0.5f, 0.5f };
        bool primed = false;
    };

    std::array<ChannelState, 2> channels {};
    double sampleRateHz = 44100.0;
};
