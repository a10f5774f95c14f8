#pragma once

#include "VectorWidth.h"

#include <cmath>
#include <limits>

namespace SignalPath
{
// Where a sample enters the chain: a non-finite sample becomes silence, so that one bad
// sample cannot leave the detector or the filter stuck at NaN for the rest of the session,
// and the detector is handed each sample's magnitude:
//
//   x = isfinite (in) ? in : 0,   magnitude = |x|
struct InputStage
{
    // Returns how many samples lie beyond full scale.
    ZM5_ALWAYS_INLINE static int take (float* __restrict samples, float* __restrict magnitudes, int numSamples) noexcept
    {
        auto beyondFullScale = 0;

        for (auto i = 0; i < numSamples; ++i)
        {
            const auto magnitude = std::abs (samples[i]);
            const auto finite = magnitude <= std::numeric_limits<float>::max();
            samples[i] = finite ? samples[i] : 0.0f;
            magnitudes[i] = finite ? magnitude : 0.0f;
            beyondFullScale += finite && magnitude > 1.0f ? 1 : 0;
        }

        return beyondFullScale;
    }
};
} // namespace SignalPath
