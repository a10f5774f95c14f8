#pragma once

#include "LibraryExponentials.h"

#include <cmath>

namespace SignalPath
{
// The Tone control's one-pole low-pass, from 2 kHz at 0 to 16 kHz at 1:
//
//   y[n] = y[n-1] + (1 - p) * (x[n] - y[n-1]),   p = e^(-2 pi * fc / fs),
//   fc = 2 kHz * 2^(3 * tone)
struct ToneFilter
{
    static constexpr float darkestCutoffHz = 2000.0f;
    static constexpr float toneOctaves = 3.0f;
    static constexpr float minusTwoPi = -6.2831855f;

    float state = 0.0f;

    // 1 - p for each sample's tone control, equal to what the library's single-precision
    // exp2f and expf give bit for bit. The power of two is first taken into the lane of the
    // result.
    template <bool fused, int lanes>
    ZM5_ALWAYS_INLINE static void formPoleCoefficients (const float* __restrict tone,
                                                        float sampleRate,
                                                        float* __restrict oneMinusPole,
                                                        int numSamples) noexcept
    {
        constexpr double logOfTwo = 0.69314718055994531;
        LibraryExponentials::roundLikeTheLibrary<fused, lanes> (
            tone,
            [] (LibraryExponentials::Floats<lanes> t) ZM5_ALWAYS_INLINE_LAMBDA
            { return LibraryExponentials::widened<lanes> (toneOctaves * t) * logOfTwo; },
            [] (float t) { return std::exp2 (toneOctaves * t); },
            oneMinusPole,
            numSamples);

        for (auto i = 0; i < numSamples; ++i)
            oneMinusPole[i] = oneMinusPole[i] * darkestCutoffHz * minusTwoPi / sampleRate;

        LibraryExponentials::oneMinusExponential<fused, lanes> (oneMinusPole, numSamples);
    }

    static float step (float state, float sample, float oneMinusPole) noexcept
    {
        return (sample - state) * oneMinusPole + state;
    }
};
} // namespace SignalPath
