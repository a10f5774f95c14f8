#pragma once

#include <array>

// The pedal's four knobs as raw parameter values from 0 to 1, and its footswitch: what the
// tests set, render, save and compare, in the signal path's tests as in the framework's.
struct Knobs
{
    float level = 0.5f;
    float tone = 0.5f;
    float attack = 0.5f;
    float sustain = 0.5f;
    bool bypassed = false;
};

// The four knobs by the one name that their parameters, their LV2 control ports and the
// programs' command lines give them.
struct NamedKnob
{
    const char* name;
    float Knobs::*value;
};

inline constexpr std::array<NamedKnob, 4> namedKnobs { {
    { "level", &Knobs::level },
    { "tone", &Knobs::tone },
    { "attack", &Knobs::attack },
    { "sustain", &Knobs::sustain },
} };
