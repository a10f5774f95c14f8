#pragma once

#include "PluginProcessor.h"
#include "SavedState.h"
#include "TestProbes.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The invariants that the fuzzers hold the processor to after every call. A broken one
// prints what broke and aborts, which libFuzzer reports as a crash, keeping the input.
namespace FuzzChecks
{
using TestProbes::RawValues;
using TestProbes::rawValues;

[[noreturn]] inline void fail (const juce::String& what)
{
    std::fprintf (stderr, "Invariant broken: %s\n", what.toRawUTF8());
    std::abort();
}

// Takes a plain text: a check that holds builds no string, which in the per-sample and
// per-call checks would cost more than the processing checked.
inline void require (bool holds, const char* what)
{
    if (! holds)
        fail (what);
}

inline bool inUnitRange (float value)
{
    return std::isfinite (value) && value >= 0.0f && value <= 1.0f;
}

// Every range runs from 0 to 1, so the host's normalised values and the raw values
// must both lie in it.
inline void requireParametersInRange (Zm5Processor& processor)
{
    for (const auto* parameter : processor.getParameters())
        if (! inUnitRange (parameter->getValue()))
            fail (parameter->getName (32) + " is at " + juce::String (parameter->getValue()) + ", outside 0 to 1");

    const auto values = rawValues (processor);

    for (size_t i = 0; i < values.size(); ++i)
        if (! inUnitRange (values[i]))
            fail (juce::String (ParameterIds::all[i]) + "'s raw value is " + juce::String (values[i]));
}

inline juce::String describe (const RawValues& values)
{
    juce::StringArray texts;

    for (const auto value : values)
        texts.add (juce::String (value, 9));

    return texts.joinIntoString (", ");
}

// A saved block brings back exactly the values it was saved with, into the processor
// that saved it, which then saves the same bytes again.
inline void requireRestoresTo (Zm5Processor& processor, const juce::MemoryBlock& saved, const RawValues& expected)
{
    processor.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));

    if (rawValues (processor) != expected)
        fail ("a saved state restored " + describe (rawValues (processor)) + " instead of " + describe (expected));

    juce::MemoryBlock savedAgain;
    processor.getStateInformation (savedAgain);
    require (savedAgain == saved, "saving a restored state gave other bytes than were restored");
}

// The same for an instance that has never held another state: nothing a processor keeps
// from before may be needed to read a saved block.
inline void requireRestoresIntoFresh (Zm5Processor& fresh, const juce::MemoryBlock& saved, const RawValues& expected)
{
    fresh.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));

    if (rawValues (fresh) != expected)
        fail ("a saved state restored " + describe (rawValues (fresh)) + " into a fresh instance instead of " +
              describe (expected));

    juce::MemoryBlock savedAgain;
    fresh.getStateInformation (savedAgain);
    require (savedAgain == saved, "saving a state restored into a fresh instance gave other bytes");
}

// Whether an input runs the checks that cost most (a fresh instance, a second parse, audio),
// for one input in `every`. Decided by the input's bytes alone, so that replaying an input
// runs the same checks as the run that found it.
inline bool runsSlowChecks (const std::uint8_t* data, std::size_t size, std::uint32_t every)
{
    std::uint32_t hash = 2166136261u; // FNV-1a

    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 16777619u;

    return hash % every == 0;
}

// The rebuilt tree of any parsed state: one entry for each parameter, of the parameters
// only, each with a value in 0 to 1.
inline void requireRebuiltTreeIsClean (const juce::ValueTree& restored, Zm5Processor& processor)
{
    const auto rebuilt = SavedState::rebuiltEntries (restored, "PARAMS", processor.getParameters());

    if (rebuilt.getNumChildren() != static_cast<int> (ParameterIds::all.size()))
        fail ("the rebuilt tree holds " + juce::String (rebuilt.getNumChildren()) + " entries");

    for (const auto* id : ParameterIds::all)
    {
        const auto entry = rebuilt.getChildWithProperty ("id", id);

        if (! entry.isValid() || ! inUnitRange (static_cast<float> (entry["value"])))
            fail ("the rebuilt tree holds no entry with a value in range for " + juce::String (id));
    }
}

// Processes one block and checks it: a bypassed block and channels 2 and above come back
// bit for bit as they went in; the processed channels come back finite and within +-1.
inline void processAndCheck (Zm5Processor& processor, juce::AudioBuffer<float>& buffer)
{
    const auto bypassed = processor.apvts.getRawParameterValue (ParameterIds::bypass)->load() > 0.5f;
    const juce::AudioBuffer<float> input (buffer);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);

    const auto numSamples = static_cast<size_t> (buffer.getNumSamples());

    for (auto channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        const auto* samples = buffer.getReadPointer (channel);

        if (numSamples == 0)
            break;

        if (bypassed || channel >= 2)
        {
            require (std::memcmp (samples, input.getReadPointer (channel), numSamples * sizeof (float)) == 0,
                     bypassed ? "a bypassed block changed" : "a channel above the second changed");
            continue;
        }

        for (size_t i = 0; i < numSamples; ++i)
            require (TestProbes::isFiniteWithinFullScale (samples[i]),
                     "a processed sample is not finite or beyond full scale");
    }
}
} // namespace FuzzChecks
