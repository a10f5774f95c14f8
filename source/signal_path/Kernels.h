#pragma once

#include "Controls.h"
#include "GainComputer.h"
#include "VectorWidth.h"

namespace SignalPath
{
// Every coefficient of the chain for a run of samples, in the order in which a sample meets
// them: one value each while the controls hold still, one per sample while they move.
template <typename Coefficient, typename Curve>
struct ChainCoefficients
{
    Coefficient oneMinusAttack;
    Curve curve;
    Coefficient oneMinusPole;
    Coefficient outputFactor;
};

using SteadyCoefficients = ChainCoefficients<Steady, GainComputer::Curve>;
using CoefficientLanes = ChainCoefficients<float*, GainComputer::CurveLanes>;

// The coefficients of controls that hold their values through a run: the run's first sample
// has the same value as the sample before it, whose coefficients were formed already.
struct HeldCoefficients
{
    bool attackHolds;
    bool toneHolds;
    SteadyCoefficients formed;
};

// The chain's stages that sit on no recurrence, each run over many samples at once: one
// vector width's versions, all compiled from the stages' own code.
struct Kernels
{
    // InputStage: non-finite samples to silence, magnitudes for the detector; returns how
    // many samples lie beyond full scale.
    int (*takeInput) (float* samples, float* magnitudes, int numSamples) noexcept;

    // The coefficients of every stage from the smoothed controls. Where the attack or the tone
    // control holds its value, its coefficient lane is filled with the held coefficient
    // instead of being formed again.
    void (*formCoefficients) (const ControlLanes& controls,
                              float sampleRate,
                              const HeldCoefficients& held,
                              const CoefficientLanes& out,
                              int numSamples) noexcept;

    // The gain computer with its fast logarithm and power, one curve for all samples or one
    // per sample.
    void (*applyGains) (const float* envelopes,
                        const GainComputer::Curve& curve,
                        float* samples,
                        int numSamples) noexcept;
    void (*applyGainsPerSample) (const float* envelopes,
                                 const GainComputer::CurveLanes& curve,
                                 float* samples,
                                 int numSamples) noexcept;

    // The output level, one factor for all samples or one per sample; returns how many
    // results lie beyond the clipper's knee.
    int (*applyLevel) (float* samples, Steady factor, int numSamples) noexcept;
    int (*applyLevelPerSample) (float* samples, float* factors, int numSamples) noexcept;
};

const Kernels& kernelsOf (VectorWidth width) noexcept;
} // namespace SignalPath
