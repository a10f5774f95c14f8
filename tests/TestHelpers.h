#pragma once

#include "Knobs.h"
#include "PluginProcessor.h"
#include "TestProbes.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

// Shared tools of the in-process tests: knobs, test signals and block-wise processing.
namespace TestHelpers
{
using TestProbes::rawValues;
using TestSignals::blockSizesAroundTheChunks;

// A framework assertion that a test provokes on purpose, as a host's junk would in the
// framework's debug builds. While the guard lives, what the framework, the tests' own or a
// loaded bundle's, writes to standard error is held back; when it ends, every line but the
// expected assertion goes on, so that any other assertion still fails the test (every test
// fails on the line "JUCE Assertion failure"). Single-threaded use only.
class ProvokedAssertion
{
public:
    explicit ProvokedAssertion (std::initializer_list<const char*> locations) :
        previous (std::cerr.rdbuf (held.rdbuf()))
    {
        for (const auto* location : locations)
            expectedLines.push_back (std::string ("JUCE Assertion failure in ") + location);
    }

    ~ProvokedAssertion()
    {
        std::cerr.rdbuf (previous);
        std::string line;

        while (std::getline (held, line))
            if (std::find (expectedLines.begin(), expectedLines.end(), line) == expectedLines.end())
                std::cerr << line << '\n';
    }

    ProvokedAssertion (const ProvokedAssertion&) = delete;
    ProvokedAssertion& operator= (const ProvokedAssertion&) = delete;

private:
    std::vector<std::string> expectedLines;
    std::stringstream held;
    std::streambuf* const previous;
};

// Where the framework's parameter ranges assert that the normalised value they are handed
// lies within 0 to 1: a host's NaN, which the framework's clamping lets through from the
// host's automation, reaches it before the plug-in's own handling does.
inline constexpr auto rangeAssertion = "juce_NormalisableRange.h:253";

// Where the framework's XML parser asserts that the attribute and element names it has read
// are valid XML names: a damaged state block from a host can hold names that the parser reads
// but does not accept, such as one that starts with a digit. The plug-in restores what the
// parsed tree names and ignores the rest.
inline constexpr auto attributeNameAssertion = "juce_XmlElement.cpp:72";
inline constexpr auto elementNameAssertion = "juce_XmlElement.cpp:103";

inline void setParameter (Zm5Processor& processor, const char* id, float normalisedValue)
{
    processor.apvts.getParameter (id)->setValueNotifyingHost (normalisedValue);
}

inline void applyKnobs (Zm5Processor& processor, const Knobs& knobs)
{
    for (const auto& knob : namedKnobs)
        setParameter (processor, knob.name, knobs.*knob.value);

    setParameter (processor, ParameterIds::bypass, knobs.bypassed ? 1.0f : 0.0f);
}

// The knobs and the footswitch that the processor's raw values hold.
inline Knobs knobsOf (Zm5Processor& processor)
{
    const auto values = rawValues (processor);
    return { values[0], values[1], values[2], values[3], footswitchIsOn (values[4]) };
}

// The processor's state with the knobs and the footswitch set.
inline juce::MemoryBlock stateWith (const Knobs& knobs)
{
    Zm5Processor processor;
    applyKnobs (processor, knobs);
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    return state;
}

// The knobs and the footswitch of a fresh processor that restores the state.
inline Knobs knobsRestoredFrom (const juce::MemoryBlock& state)
{
    Zm5Processor processor;
    processor.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    return knobsOf (processor);
}

// Runs the buffer through the processor in place, in blocks of at most blockSize samples.
inline void processInBlocks (juce::AudioProcessor& processor, juce::AudioBuffer<float>& buffer, int blockSize = 512)
{
    juce::MidiBuffer midi;

    for (auto start = 0; start < buffer.getNumSamples(); start += blockSize)
    {
        const auto length = std::min (blockSize, buffer.getNumSamples() - start);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, length);
        processor.processBlock (block, midi);
    }
}

inline juce::AudioBuffer<float> constantBuffer (int numChannels, int numSamples, float value)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);

    for (auto channel = 0; channel < numChannels; ++channel)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (channel), value, numSamples);

    return buffer;
}

// TestSignals::pluckedSample's phrase on each channel.
inline juce::AudioBuffer<float> pluckedSignal (int numChannels, int numSamples, double sampleRate)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);

    for (auto channel = 0; channel < numChannels; ++channel)
        for (auto i = 0; i < numSamples; ++i)
            buffer.setSample (channel, i, TestSignals::pluckedSample (channel, i, sampleRate));

    return buffer;
}

inline void expectIdentical (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected)
{
    ASSERT_EQ (actual.getNumChannels(), expected.getNumChannels());
    ASSERT_EQ (actual.getNumSamples(), expected.getNumSamples());

    for (auto channel = 0; channel < actual.getNumChannels(); ++channel)
        for (auto i = 0; i < actual.getNumSamples(); ++i)
            ASSERT_EQ (actual.getSample (channel, i), expected.getSample (channel, i))
                << "channel " << channel << ", sample " << i;
}

inline void expectFiniteAndBounded (const juce::AudioBuffer<float>& buffer, int numChannels)
{
    for (auto channel = 0; channel < numChannels; ++channel)
        for (auto i = 0; i < buffer.getNumSamples(); ++i)
            ASSERT_TRUE (TestProbes::isFiniteWithinFullScale (buffer.getSample (channel, i)))
                << buffer.getSample (channel, i) << " at channel " << channel << ", sample " << i;
}
} // namespace TestHelpers
