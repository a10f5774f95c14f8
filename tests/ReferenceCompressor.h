#pragma once

#include "Knobs.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

// Flushes denormal results and inputs to zero for as long as it lives, as the processor does
// around the chain on the audio thread: x86's FTZ and DAZ bits in MXCSR, aarch64's FZ bit in
// FPCR. The chain's and the reference's quiet tails end at zero only with it.
class ScopedFlushToZero
{
public:
    ScopedFlushToZero() noexcept
    {
#if defined(__x86_64__) || defined(__i386__)
        previous = _mm_getcsr();
        _mm_setcsr (previous | flushToZeroAndDenormalsAreZero);
#elif defined(__aarch64__)
        asm volatile("mrs %0, fpcr" : "=r"(previous));
        const auto flushing = previous | flushToZero;
        asm volatile("msr fpcr, %0" : : "ri"(flushing));
#endif
    }

    ~ScopedFlushToZero()
    {
#if defined(__x86_64__) || defined(__i386__)
        _mm_setcsr (previous);
#elif defined(__aarch64__)
        asm volatile("msr fpcr, %0" : : "ri"(previous));
#endif
    }

    ScopedFlushToZero (const ScopedFlushToZero&) = delete;
    ScopedFlushToZero& operator= (const ScopedFlushToZero&) = delete;

private:
#if defined(__x86_64__) || defined(__i386__)
    static constexpr unsigned int flushToZeroAndDenormalsAreZero = 0x8040;
    unsigned int previous = 0;
#elif defined(__aarch64__)
    static constexpr std::uint64_t flushToZero = std::uint64_t { 1 } << 24;
    std::uint64_t previous = 0;
#endif
};

// The compressor's signal path written out literally, one sample at a time with every
// coefficient formed afresh: the reference that the plug-in's optimised processing must
// match. Each formula is written here once, as a named function that the tests of single
// stages call as well. Knobs are given per block as the raw parameter values; a bypassed
// block is one that the caller does not hand over.
namespace ReferenceFormulas
{
// The controls move with a 5 ms time constant; the detector releases with 200 ms.
inline float smoothingCoefficient (float fs)
{
    return std::exp (-1.0f / (0.005f * fs));
}

inline float releaseCoefficient (float fs)
{
    return std::exp (-1.0f / (0.2f * fs));
}

// The detector's attack: 100 ms * 0.002^attack.
inline float attackCoefficient (float attack, float fs)
{
    const auto attackSeconds = std::pow (0.002f, attack) * 0.1f;
    return std::exp (-1.0f / (attackSeconds * fs));
}

inline float thresholdDb (float sustain)
{
    return sustain * -30.0f + -6.0f;
}

inline float slope (float sustain)
{
    const auto ratio = sustain * 8.5f + 1.5f;
    return 1.0f - 1.0f / ratio;
}

inline float makeUpDb (float sustain)
{
    return sustain * 10.5f;
}

// The gain for a detector envelope: a quadratic knee 6 dB wide around the threshold.
inline float gain (float envelope, float thresholdDb, float slope, float makeUpDb)
{
    const auto levelDb = 20.0f * std::log10 (std::max (envelope, 1.0e-6f));
    const auto over = levelDb - thresholdDb;
    auto reduction = 0.0f;

    if (over <= -3.0f)
        reduction = 0.0f;
    else if (over >= 3.0f)
        reduction = slope * over;
    else
        reduction = slope * (over + 3.0f) * (over + 3.0f) / 12.0f;

    return std::pow (10.0f, (makeUpDb - reduction) / 20.0f);
}

// The tone filter's pole: a cutoff of 2 kHz * 2^(3 * tone).
inline float poleCoefficient (float tone, float fs)
{
    const auto cutoffHz = std::exp2 (3.0f * tone) * 2000.0f;
    return std::exp (cutoffHz * -6.2831855f / fs);
}

inline float outputFactor (float level)
{
    return (level + level) * (level + level);
}

inline float softClip (float y)
{
    if (std::abs (y) > 0.85f)
        return std::copysign (0.85f + 0.15f * std::tanh ((std::abs (y) - 0.85f) / 0.15f), y);

    return y;
}
} // namespace ReferenceFormulas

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

    // The knobs, as the benchmarks name them; the reference leaves the footswitch to its
    // caller, which hands over no bypassed block.
    using Knobs = ::Knobs;

    // Processes the first numChannels (at most two) of the channels in place.
    void process (const std::array<float*, 2>& buffer, int numChannels, int numSamples, const Knobs& knobs)
    {
        using namespace ReferenceFormulas;
        const ScopedFlushToZero flushToZero;

        const std::array<float, 4> targets { knobs.level, knobs.tone, knobs.attack, knobs.sustain };
        const auto fs = static_cast<float> (sampleRateHz);
        const auto kSmooth = smoothingCoefficient (fs);
        const auto kRelease = releaseCoefficient (fs);

        for (size_t channel = 0; channel < static_cast<size_t> (std::min (numChannels, 2)); ++channel)
        {
            auto& state = channels[channel];
            auto* samples = buffer[channel];

            for (auto i = 0; i < numSamples; ++i)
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
                const auto k = r > state.envelope ? attackCoefficient (attack, fs) : kRelease;
                state.envelope = (r - state.envelope) * (1.0f - k) + state.envelope;

                const auto y = x * gain (state.envelope, thresholdDb (sustain), slope (sustain), makeUpDb (sustain));
                const auto p = poleCoefficient (tone, fs);
                state.toneState = (y - state.toneState) * (1.0f - p) + state.toneState;

                samples[i] = softClip (outputFactor (level) * state.toneState);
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
