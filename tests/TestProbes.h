#pragma once

#include "PluginProcessor.h"

#include <array>
#include <cmath>

// What the tests, the benchmarks and the fuzzers share: the pedal's settings, snapshots of
// the parameters' raw values and the check that every processed sample must pass. Free of
// the test framework, so that the fuzzers can use it as well.
namespace TestProbes
{
// The four knobs and the footswitch.
struct Settings
{
    float level = 0.5f;
    float tone = 0.5f;
    float attack = 0.5f;
    float sustain = 0.5f;
    bool bypassed = false;
};

// The five parameters' raw values, in the order in which the host lists them.
using RawValues = std::array<float, ParameterIds::all.size()>;

inline RawValues rawValues (Zm5Processor& processor)
{
    RawValues values {};

    for (size_t i = 0; i < ParameterIds::all.size(); ++i)
        values[i] = processor.apvts.getRawParameterValue (ParameterIds::all[i])->load();

    return values;
}

// Every sample that the pedal processes comes out finite and within full scale.
inline bool isFiniteWithinFullScale (float sample) noexcept
{
    return std::isfinite (sample) && std::abs (sample) <= 1.0f;
}
} // namespace TestProbes
