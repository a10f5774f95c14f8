#pragma once

#include <array>
#include <cstddef>

namespace SignalPath
{
// The four knobs, in the order in which the chain keeps their values.
enum class Control : size_t
{
    level,
    tone,
    attack,
    sustain
};

inline constexpr size_t numControls = 4;

// Values of the four controls side by side, so that one four-wide operation can update
// them all.
struct Controls
{
    std::array<float, numControls> values;

    float& operator[] (Control control) noexcept
    {
        return values[static_cast<size_t> (control)];
    }

    float operator[] (Control control) const noexcept
    {
        return values[static_cast<size_t> (control)];
    }

    bool operator== (const Controls& other) const noexcept
    {
        return values == other.values;
    }

    bool operator!= (const Controls& other) const noexcept
    {
        return values != other.values;
    }
};

// Each control's value at each sample of a run: one lane of samples per control.
struct ControlLanes
{
    std::array<float*, numControls> lanes;

    float* operator[] (Control control) const noexcept
    {
        return lanes[static_cast<size_t> (control)];
    }
};

// A coefficient that holds for a whole run of samples, read like a lane of them
// (coefficient[i] for sample i), so that one loop serves both.
struct Steady
{
    float value;

    template <typename Index>
    float operator[] (Index) const noexcept
    {
        return value;
    }
};
} // namespace SignalPath
