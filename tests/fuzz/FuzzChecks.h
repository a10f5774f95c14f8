#pragma once

#include "PluginProcessor.h"
#include "SavedState.h"
#include "TestProbes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// For the harness's loops that run once per sample: a coverage counter and a traced
// comparison on every sample cost more than the loop's own work and guide nothing, as the
// plug-in's own coverage already tells what the samples did. Kept out of line, because a
// function inlined into an instrumented one is instrumented with it.
#define ZM5_FUZZ_SAMPLE_LOOP [[clang::no_sanitize ("coverage"), gnu::noinline]]

// The invariants that the fuzzers hold the processor to after every call. A broken one
// prints what broke and aborts, which libFuzzer reports as a crash, keeping the input.
namespace FuzzChecks
{
using TestProbes::RawValueReader;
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
inline void requireParametersInRange (Zm5Processor& processor, const RawValueReader& raw)
{
    for (const auto* parameter : processor.getParameters())
        if (! inUnitRange (parameter->getValue()))
            fail (parameter->getName (32) + " is at " + juce::String (parameter->getValue()) + ", outside 0 to 1");

    const auto values = raw.read();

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
inline void requireRestoresTo (Zm5Processor& processor,
                               const RawValueReader& raw,
                               const juce::MemoryBlock& saved,
                               const RawValues& expected)
{
    processor.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));

    if (const auto restored = raw.read(); restored != expected)
        fail ("a saved state restored " + describe (restored) + " instead of " + describe (expected));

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

ZM5_FUZZ_SAMPLE_LOOP inline bool allFiniteWithinFullScale (const float* samples, size_t numSamples)
{
    return std::all_of (samples, samples + numSamples, TestProbes::isFiniteWithinFullScale);
}

// Processes one block and checks it: a bypassed block and channels 2 and above come back
// bit for bit as they went in; the processed channels come back finite and within +-1.
// Only the channels that must come back unchanged are copied beforehand.
inline void processAndCheck (Zm5Processor& processor, const RawValueReader& raw, juce::AudioBuffer<float>& buffer)
{
    static_assert (ParameterIds::all.back() == ParameterIds::bypass);
    const auto bypassed = footswitchIsOn (raw.read().back());
    constexpr auto processedChannels = 2;
    const auto firstUnchanged = bypassed ? 0 : processedChannels;
    const auto numChannels = buffer.getNumChannels();
    const auto numSamples = static_cast<size_t> (buffer.getNumSamples());
    std::vector<float> unchanged;
    unchanged.reserve (static_cast<size_t> (std::max (0, numChannels - firstUnchanged)) * numSamples);

    for (auto channel = firstUnchanged; channel < numChannels; ++channel)
        unchanged.insert (
            unchanged.end(), buffer.getReadPointer (channel), buffer.getReadPointer (channel) + numSamples);

    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);

    for (auto channel = 0; channel < numChannels && numSamples > 0; ++channel)
    {
        const auto* samples = buffer.getReadPointer (channel);

        if (channel >= firstUnchanged)
        {
            const auto* before = unchanged.data() + static_cast<size_t> (channel - firstUnchanged) * numSamples;
            require (std::memcmp (samples, before, numSamples * sizeof (float)) == 0,
                     bypassed ? "a bypassed block changed" : "a channel above the second changed");
        }
        else
        {
            require (allFiniteWithinFullScale (samples, numSamples),
                     "a processed sample is not finite or beyond full scale");
        }
    }
}
} // namespace FuzzChecks
