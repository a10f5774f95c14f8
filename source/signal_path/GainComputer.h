#pragma once

#include "Decibels.h"

#include <algorithm>

namespace SignalPath
{
// Turns the detector's envelope into a gain, with a quadratic knee 6 dB wide centred on the
// threshold; Sustain sets the threshold, the ratio and the make-up gain together:
//
//   over = 20 log10 (max (e, 1e-6)) - threshold
//   reduction = 0 for over <= -3 dB; slope * over for over >= 3 dB;
//               slope * (over + 3)^2 / 12 in between
//   gain = 10^((make-up - reduction) / 20)
//   threshold = -6 - 30 * sustain dB,  slope = 1 - 1 / (1.5 + 8.5 * sustain),
//   make-up = 10.5 * sustain dB
struct GainComputer
{
    static constexpr float thresholdDbAtZero = -6.0f;
    static constexpr float thresholdDbPerSustain = -30.0f;
    static constexpr float ratioAtZero = 1.5f;
    static constexpr float ratioPerSustain = 8.5f;
    static constexpr float makeUpDbPerSustain = 10.5f;
    static constexpr float kneeWidthDb = 6.0f;
    static constexpr float halfKneeDb = kneeWidthDb / 2.0f;
    static constexpr float kneeDivisor = 2.0f * kneeWidthDb;
    static constexpr float detectorFloor = 1.0e-6f;

    // The curve's three values for one sustain setting.
    struct Curve
    {
        float thresholdDb;
        float slope;
        float makeUpDb;
    };

    // The same for each sample of a run, while the sustain control moves.
    struct CurveLanes
    {
        float* thresholdDb;
        float* slope;
        float* makeUpDb;
    };

    ZM5_ALWAYS_INLINE static void
    formCurves (const float* __restrict sustain, const CurveLanes& out, int numSamples) noexcept
    {
        float* __restrict thresholdDbs = out.thresholdDb;
        float* __restrict slopes = out.slope;
        float* __restrict makeUpDbs = out.makeUpDb;

        for (auto i = 0; i < numSamples; ++i)
        {
            thresholdDbs[i] = sustain[i] * thresholdDbPerSustain + thresholdDbAtZero;
            slopes[i] = 1.0f - 1.0f / (sustain[i] * ratioPerSustain + ratioAtZero);
            makeUpDbs[i] = sustain[i] * makeUpDbPerSustain;
        }
    }

    // Multiplies each sample by the gain of its envelope, with the logarithm and power of
    // Decibels::Fast or Decibels::Library. With the fast ones the gain is nearly always the
    // formula's own single-precision value and within 1.5e-6 of it otherwise; the library's
    // serve runs beyond full scale, where the signal would multiply such a difference.
    template <typename Functions>
    ZM5_ALWAYS_INLINE static void
    apply (const float* envelopes, const Curve& curve, float* samples, int numSamples) noexcept
    {
        applyWith<false, Functions> (envelopes, &curve.thresholdDb, &curve.slope, &curve.makeUpDb, samples, numSamples);
    }

    template <typename Functions>
    ZM5_ALWAYS_INLINE static void
    apply (const float* envelopes, const CurveLanes& curve, float* samples, int numSamples) noexcept
    {
        applyWith<true, Functions> (envelopes, curve.thresholdDb, curve.slope, curve.makeUpDb, samples, numSamples);
    }

private:
    // The formula's steps and roundings, in three passes over short runs: the levels in
    // decibels, the gains in decibels and the gains themselves. Each pass's chain of
    // dependent steps from one sample's input to its result is short enough for the
    // processor to work on many samples at once.
    template <bool perSample, typename Functions>
    ZM5_ALWAYS_INLINE static void applyWith (const float* __restrict envelope,
                                             const float* __restrict thresholdDb,
                                             const float* __restrict slope,
                                             const float* __restrict makeUpDb,
                                             float* __restrict samples,
                                             int numSamples) noexcept
    {
        for (auto start = 0; start < numSamples; start += kernelRunLength)
        {
            const auto length = std::min (kernelRunLength, numSamples - start);
            alignas (32) float levelsDb[kernelRunLength];
            alignas (32) float exponents[kernelRunLength];

            for (auto j = 0; j < length; ++j)
            {
                const auto level = envelope[start + j] > detectorFloor ? envelope[start + j] : detectorFloor;
                levelsDb[j] = 20.0f * Functions::logTen (level);
            }

            for (auto j = 0; j < length; ++j)
            {
                const auto at = perSample ? start + j : 0;
                const auto over = levelsDb[j] - thresholdDb[at];

                // All three pieces are formed and one is picked, so the loop runs branch-free.
                const auto aboveKnee = slope[at] * over;
                const auto inKnee = slope[at] * (over + halfKneeDb) * (over + halfKneeDb) / kneeDivisor;
                const auto reduction = over <= -halfKneeDb ? 0.0f : (over >= halfKneeDb ? aboveKnee : inKnee);
                exponents[j] = (makeUpDb[at] - reduction) / 20.0f;
            }

            for (auto j = 0; j < length; ++j)
                samples[start + j] *= Functions::powerOfTen (exponents[j]);
        }
    }
};
} // namespace SignalPath
