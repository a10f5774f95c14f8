#pragma once

#include "VectorWidth.h"

#include <cmath>

namespace SignalPath
{
// The Level control's factor, then the soft clipper, which bounds the output to full scale:
//
//   y = (2 * level)^2 * x   (silent at 0, unity at 0.5, +12 dB at 1)
//   out = y while |y| <= 0.85, otherwise sign (y) * (0.85 + 0.15 * tanh ((|y| - 0.85) / 0.15)),
//   a curve that meets the straight line with the same slope
struct OutputStage
{
    static constexpr float clipKnee = 0.85f;
    static constexpr float clipSpan = 0.15f;

    ZM5_ALWAYS_INLINE static void
    formFactors (const float* __restrict level, float* __restrict factors, int numSamples) noexcept
    {
        for (auto i = 0; i < numSamples; ++i)
            factors[i] = (level[i] + level[i]) * (level[i] + level[i]);
    }

    // Multiplies each sample by its factor (a Steady one or one per sample) and returns how
    // many of the results lie beyond the clipper's knee.
    template <typename Factors>
    ZM5_ALWAYS_INLINE static int applyLevel (float* __restrict samples, Factors factors, int numSamples) noexcept
    {
        auto beyondKnee = 0;

        for (auto i = 0; i < numSamples; ++i)
        {
            samples[i] *= factors[i];
            beyondKnee += std::abs (samples[i]) > clipKnee ? 1 : 0;
        }

        return beyondKnee;
    }

    // Peaks above the clipper's knee are rare enough to take one at a time.
    static void clipPeaks (float* samples, int numSamples) noexcept
    {
        for (auto i = 0; i < numSamples; ++i)
            samples[i] = softClip (samples[i]);
    }

    static float softClip (float sample) noexcept
    {
        const auto magnitude = std::abs (sample);

        if (! (magnitude > clipKnee))
            return sample;

        return std::copysign (clipKnee + clipSpan * std::tanh ((magnitude - clipKnee) / clipSpan), sample);
    }
};
} // namespace SignalPath
