#pragma once

#include "PluginProcessor.h"
#include "TestProbes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

// Shared tools of the in-process tests: settings, test signals and block-wise processing.
namespace TestHelpers
{
using TestProbes::rawValues;
using TestProbes::Settings;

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

inline void applySettings (Zm5Processor& processor, const Settings& settings)
{
    setParameter (processor, ParameterIds::level, settings.level);
    setParameter (processor, ParameterIds::tone, settings.tone);
    setParameter (processor, ParameterIds::attack, settings.attack);
    setParameter (processor, ParameterIds::sustain, settings.sustain);
    setParameter (processor, ParameterIds::bypass, settings.bypassed ? 1.0f : 0.0f);
}

// Block sizes that start and end the chain's chunks of 64 samples everywhere: one sample,
// one chunk and a sample either side of one, two and three chunks, and sizes of their own.
inline constexpr std::array<int, 11> blockSizesAroundTheChunks { 1, 37, 63, 64, 65, 127, 128, 129, 191, 193, 512 };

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

// A plucked-string-like test signal: notes of decaying harmonics at changing pitch and
// loudness, from loud attacks down to quiet tails. Each channel gets its own phrase.
inline juce::AudioBuffer<float> pluckedSignal (int numChannels, int numSamples, double sampleRate)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    const auto noteLength = static_cast<int> (sampleRate * 0.3);

    for (auto channel = 0; channel < numChannels; ++channel)
    {
        auto* samples = buffer.getWritePointer (channel);

        for (auto i = 0; i < numSamples; ++i)
        {
            const auto note = i / noteLength;
            const auto t = static_cast<double> (i % noteLength) / sampleRate;
            const auto frequency = 82.41 * std::pow (2.0, static_cast<double> ((note * 5 + channel * 7) % 24) / 12.0);
            const auto loudness = 0.9 / (1.0 + static_cast<double> ((note + channel) % 4));
            auto value = 0.0;

            for (auto harmonic = 1; harmonic <= 6; ++harmonic)
                value += std::sin (2.0 * juce::MathConstants<double>::pi * frequency * harmonic * t) *
                         std::exp (-t * (3.0 + 2.0 * harmonic)) / harmonic;

            samples[i] = static_cast<float> (loudness * value * 0.6);
        }
    }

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
