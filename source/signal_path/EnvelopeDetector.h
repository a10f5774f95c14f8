#pragma once

#include "LibraryExponentials.h"

#include <algorithm>
#include <cmath>

namespace SignalPath
{
// Follows the magnitudes of the samples, up with the attack's time constant and down with
// the fixed release's:
//
//   e[n] = e[n-1] + (1 - k) * (|x[n]| - e[n-1]),   k = e^(-1 / (tau * fs))
//   tau = 100 ms * 0.002^attack while |x[n]| > e[n-1] (100 ms at 0, 4.47 ms at 0.5,
//         0.2 ms at 1), otherwise 200 ms
struct EnvelopeDetector
{
    static constexpr float releaseSeconds = 0.2f;
    static constexpr float slowestAttackSeconds = 0.1f;
    static constexpr float attackRange = 0.002f;

    float envelope = 0.0f;

    // The release's 1 - k at the sample rate.
    static float oneMinusRelease (float sampleRate) noexcept
    {
        return 1.0f - std::exp (-1.0f / (releaseSeconds * sampleRate));
    }

    // The attack's 1 - k for each sample's attack control, equal to what the library's
    // single-precision powf and expf give bit for bit: a last-bit difference in k would be
    // multiplied by about 1 / (1 - k) as the envelope climbs slowly. The power is first
    // taken into the lane of the result.
    template <bool fused, int lanes>
    ZM5_ALWAYS_INLINE static void formAttackCoefficients (const float* __restrict attack,
                                                          float sampleRate,
                                                          float* __restrict oneMinusAttack,
                                                          int numSamples) noexcept
    {
        const auto logOfRange = logOfAttackRange;
        LibraryExponentials::roundLikeTheLibrary<fused, lanes> (
            attack,
            [=] (LibraryExponentials::Floats<lanes> a) ZM5_ALWAYS_INLINE_LAMBDA
            { return LibraryExponentials::widened<lanes> (a) * logOfRange; },
            [] (float a) { return std::pow (attackRange, a); },
            oneMinusAttack,
            numSamples);

        for (auto i = 0; i < numSamples; ++i)
            oneMinusAttack[i] = -1.0f / (oneMinusAttack[i] * slowestAttackSeconds * sampleRate);

        LibraryExponentials::oneMinusExponential<fused, lanes> (oneMinusAttack, numSamples);
    }

    // The attack is never slower than the release, so its 1 - k is never the smaller one:
    // the step it gives has the sign of |x| - e and is at least as large. The step wanted is
    // therefore always the larger of the two, the same value that comparing |x| with e would
    // pick, and the comparison stays off the chain from one envelope to the next.
    static float step (float envelope, float magnitude, float oneMinusAttack, float oneMinusRelease) noexcept
    {
        static_assert (slowestAttackSeconds <= releaseSeconds);
        const auto difference = magnitude - envelope;
        return std::max (difference * oneMinusAttack, difference * oneMinusRelease) + envelope;
    }

private:
    static inline const double logOfAttackRange = std::log (static_cast<double> (attackRange));
};
} // namespace SignalPath
