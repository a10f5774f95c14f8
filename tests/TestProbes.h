#pragma once

#include "PluginProcessor.h"

#include <array>
#include <atomic>
#include <cmath>

// What the tests, the benchmarks and the fuzzers share: snapshots of the parameters' raw
// values and the check that every processed sample must pass. Free of the test framework,
// so that the fuzzers can use it as well.
namespace TestProbes
{
// The five parameters' raw values, in the order in which the host lists them.
using RawValues = std::array<float, ParameterIds::all.size()>;

// The atomics that hold one processor's raw values, looked up by name once: a check that
// reads them after every host call would otherwise spend more on the lookups than on itself.
class RawValueReader
{
public:
    explicit RawValueReader (Zm5Processor& processor)
    {
        for (size_t i = 0; i < ParameterIds::all.size(); ++i)
            atomics[i] = processor.apvts.getRawParameterValue (ParameterIds::all[i]);
    }

    RawValues read() const noexcept
    {
        RawValues values {};

        for (size_t i = 0; i < atomics.size(); ++i)
            values[i] = atomics[i]->load();

        return values;
    }

private:
    std::array<const std::atomic<float>*, ParameterIds::all.size()> atomics {};
};

inline RawValues rawValues (Zm5Processor& processor)
{
    return RawValueReader (processor).read();
}

// Every sample that the pedal processes comes out finite and within full scale.
inline bool isFiniteWithinFullScale (float sample) noexcept
{
    return std::isfinite (sample) && std::abs (sample) <= 1.0f;
}
} // namespace TestProbes
