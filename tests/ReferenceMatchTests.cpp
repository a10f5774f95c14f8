#include "ChainKernels.h"
#include "ReferenceCompressor.h"
#include "TestHelpers.h"

#include <random>

// The plug-in's block-wise processing against the literal one-sample-at-a-time chain:
// equal to within 1e-6 over signals, settings, automation, bypass and re-preparation.
namespace
{
using Controls = ReferenceCompressor::Controls;

constexpr float tolerance = 1.0e-6f;

void setRaw (Zm5Processor& processor, const Controls& controls)
{
    processor.apvts.getRawParameterValue (ParameterIds::level)->store (controls.level);
    processor.apvts.getRawParameterValue (ParameterIds::tone)->store (controls.tone);
    processor.apvts.getRawParameterValue (ParameterIds::attack)->store (controls.attack);
    processor.apvts.getRawParameterValue (ParameterIds::sustain)->store (controls.sustain);
    processor.apvts.getRawParameterValue (ParameterIds::bypass)->store (controls.bypassed ? 1.0f : 0.0f);
}

// Runs both through the same blocks; controlsForBlock gives each block's controls.
// Returns the largest difference seen.
float largestDifference (const juce::AudioBuffer<float>& input,
                         double sampleRate,
                         int blockSize,
                         const std::function<Controls (int)>& controlsForBlock,
                         const std::function<void (int, Zm5Processor&, ReferenceCompressor&)>& beforeBlock = {})
{
    Zm5Processor processor;
    ReferenceCompressor reference;
    processor.prepareToPlay (sampleRate, blockSize);
    reference.prepare (sampleRate);

    auto actual = input;
    auto expected = input;
    juce::MidiBuffer midi;
    auto worst = 0.0f;
    auto blockIndex = 0;

    for (auto start = 0; start < input.getNumSamples(); start += blockSize, ++blockIndex)
    {
        if (beforeBlock)
            beforeBlock (blockIndex, processor, reference);

        const auto length = std::min (blockSize, input.getNumSamples() - start);
        const auto controls = controlsForBlock (blockIndex);
        setRaw (processor, controls);

        juce::AudioBuffer<float> actualBlock (actual.getArrayOfWritePointers(), actual.getNumChannels(), start, length);
        juce::AudioBuffer<float> expectedBlock (
            expected.getArrayOfWritePointers(), expected.getNumChannels(), start, length);
        processor.processBlock (actualBlock, midi);
        reference.process (expectedBlock, controls);
    }

    for (auto channel = 0; channel < input.getNumChannels(); ++channel)
        for (auto i = 0; i < input.getNumSamples(); ++i)
        {
            const auto a = actual.getSample (channel, i);
            const auto e = expected.getSample (channel, i);

            if (std::isnan (a) || std::isnan (e))
                return std::numeric_limits<float>::infinity();

            worst = std::max (worst, std::abs (a - e));
        }

    return worst;
}

juce::AudioBuffer<float> noise (int numChannels, int numSamples, float peak, unsigned seed)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> distribution (-peak, peak);

    for (auto channel = 0; channel < numChannels; ++channel)
        for (auto i = 0; i < numSamples; ++i)
            buffer.setSample (channel, i, distribution (random));

    return buffer;
}

struct NamedSignal
{
    const char* name;
    juce::AudioBuffer<float> buffer;
};

std::vector<NamedSignal> signals (double sampleRate)
{
    const auto length = static_cast<int> (sampleRate * 0.75);
    auto loud = TestHelpers::pluckedSignal (2, length, sampleRate);
    loud.applyGain (8.0f);
    auto poisoned = noise (2, length, 0.5f, 7);

    for (auto i = 1000; i < length; i += 4000)
        poisoned.setSample (0, i, i % 8000 == 1000 ? std::numeric_limits<float>::quiet_NaN() : -HUGE_VALF);

    return {
        { "plucked phrase", TestHelpers::pluckedSignal (2, length, sampleRate) },
        { "noise at -6 dBFS", noise (2, length, 0.5f, 1) },
        { "quiet noise at -60 dBFS", noise (2, length, 0.001f, 2) },
        { "silence", juce::AudioBuffer<float> (2, length) },
        { "loud phrase into the clipper", std::move (loud) },
        { "noise with non-finite samples", std::move (poisoned) },
    };
}

TEST (ReferenceMatch, SteadySettingsAcrossSignalsAndRates)
{
    const std::vector<Controls> settings {
        {},
        { 1.0f, 1.0f, 1.0f, 1.0f },
        { 0.0f, 0.0f, 0.0f, 0.0f },
        { 1.0f, 0.0f, 0.0f, 1.0f },
        { 0.73f, 0.21f, 0.9f, 0.37f },
        { 0.5f, 0.5f, 0.0f, 0.5f },
    };

    for (const auto sampleRate : { 44100.0, 96000.0 })
        for (auto& [name, buffer] : signals (sampleRate))
            for (const auto& controls : settings)
                EXPECT_LE (largestDifference (buffer, sampleRate, 512, [&] (int) { return controls; }), tolerance)
                    << name << " at " << sampleRate << " Hz, level " << controls.level << " tone " << controls.tone
                    << " attack " << controls.attack << " sustain " << controls.sustain;
}

TEST (ReferenceMatch, AutomationOfEveryControlMidStream)
{
    std::mt19937 random (99);
    std::uniform_real_distribution<float> position (0.0f, 1.0f);
    std::vector<Controls> perBlock (400);

    for (auto& controls : perBlock)
        controls = { position (random), position (random), position (random), position (random), false };

    for (auto& [name, buffer] : signals (48000.0))
        for (const auto blockSize : { 37, 512 })
            EXPECT_LE (largestDifference (buffer,
                                          48000.0,
                                          blockSize,
                                          [&] (int block) { return perBlock[static_cast<size_t> (block) % 400]; }),
                       tolerance)
                << name << ", blocks of " << blockSize;
}

TEST (ReferenceMatch, SweepsBypassToggles)
{
    // Slow sweeps of one control at a time, with the bypass on for some blocks.
    for (size_t control = 0; control < 4; ++control)
    {
        const auto controlsForBlock = [control] (int block)
        {
            Controls controls;
            std::array<float*, 4> values { &controls.level, &controls.tone, &controls.attack, &controls.sustain };
            *values[control] = static_cast<float> (block % 100) / 99.0f;
            controls.bypassed = block % 17 == 5;
            return controls;
        };

        EXPECT_LE (largestDifference (TestHelpers::pluckedSignal (2, 44100, 44100.0), 44100.0, 256, controlsForBlock),
                   tolerance)
            << "control " << control;
    }
}

TEST (ReferenceMatch, RePreparationAtAnotherRateAndMonoStretches)
{
    const auto input = noise (2, 60000, 0.7f, 5);
    const auto beforeBlock = [] (int block, Zm5Processor& processor, ReferenceCompressor& reference)
    {
        if (block == 40)
        {
            processor.prepareToPlay (96000.0, 512);
            reference.prepare (96000.0);
        }
    };

    EXPECT_LE (largestDifference (
                   input,
                   48000.0,
                   500,
                   [] (int block) {
                       return Controls { 0.6f, 0.4f, 0.7f, 0.9f, block == 10 };
                   },
                   beforeBlock),
               tolerance);

    // Mono blocks in between stereo ones: the second channel's state waits.
    Zm5Processor processor;
    ReferenceCompressor reference;
    processor.prepareToPlay (44100.0, 512);
    reference.prepare (44100.0);
    const Controls controls { 0.8f, 0.3f, 0.6f, 0.7f };
    setRaw (processor, controls);
    juce::MidiBuffer midi;
    auto worst = 0.0f;

    for (const auto channels : { 2, 1, 1, 2, 1, 2 })
    {
        auto actual = noise (channels, 3000, 0.8f, static_cast<unsigned> (channels));
        auto expected = actual;
        processor.processBlock (actual, midi);
        reference.process (expected, controls);

        for (auto channel = 0; channel < channels; ++channel)
            for (auto i = 0; i < 3000; ++i)
                worst = std::max (worst, std::abs (actual.getSample (channel, i) - expected.getSample (channel, i)));
    }

    EXPECT_LE (worst, tolerance);
}

// The gain computer alone against the exact formula in double precision, for detector
// levels from -140 dBFS to full scale; the rounding of the dB values in single precision
// alone is of the order of the bound. Its portable and wide versions agree exactly.
TEST (ReferenceMatch, GainComputerFollowsTheExactCurve)
{
    constexpr auto count = 20000;
    std::vector<float> envelope (count), threshold (count), slope (count), makeUp (count);

    for (auto i = 0; i < count; ++i)
    {
        const auto sustain = static_cast<float> (i % 7) / 6.0f;
        envelope[static_cast<size_t> (i)] = std::pow (10.0f, -7.0f + 7.0f * static_cast<float> (i) / count);
        threshold[static_cast<size_t> (i)] = sustain * -30.0f + -6.0f;
        slope[static_cast<size_t> (i)] = 1.0f - 1.0f / (sustain * 8.5f + 1.5f);
        makeUp[static_cast<size_t> (i)] = sustain * 10.5f;
    }

    const ChainKernels::Curve curve { threshold.data(), slope.data(), makeUp.data() };
    std::vector<float> fastest (count, 1.0f), portable (count, 1.0f);
    ChainKernels::applyGains (envelope.data(), curve, fastest.data(), count);
    ChainKernels::applyGainsPortable (envelope.data(), curve, portable.data(), count);

    auto worst = 0.0;
    auto worstEnvelope = 0.0f;

    for (size_t i = 0; i < count; ++i)
    {
        ASSERT_EQ (fastest[i], portable[i]) << i;

        const auto levelDb = 20.0 * std::log10 (std::max (static_cast<double> (envelope[i]), 1.0e-6));
        const auto over = levelDb - static_cast<double> (threshold[i]);
        const auto s = static_cast<double> (slope[i]);
        const auto reduction = over <= -3.0 ? 0.0 : over >= 3.0 ? s * over : s * (over + 3.0) * (over + 3.0) / 12.0;
        const auto exact = std::pow (10.0, (static_cast<double> (makeUp[i]) - reduction) / 20.0);
        const auto error = std::abs (static_cast<double> (fastest[i]) / exact - 1.0);

        if (error > worst)
        {
            worst = error;
            worstEnvelope = envelope[i];
        }
    }

    EXPECT_LE (worst, 4.0e-7) << "at envelope " << worstEnvelope;

    // One setting for all samples gives exactly what the same setting given per sample does.
    const std::vector<float> sameThreshold (count, threshold[5]), sameSlope (count, slope[5]),
        sameMakeUp (count, makeUp[5]);
    std::vector<float> perSample (count, 1.0f), constant (count, 1.0f);
    ChainKernels::applyGains (
        envelope.data(), { sameThreshold.data(), sameSlope.data(), sameMakeUp.data() }, perSample.data(), count);
    ChainKernels::applyGains (envelope.data(), { &threshold[5], &slope[5], &makeUp[5], true }, constant.data(), count);
    EXPECT_EQ (constant, perSample);
}
} // namespace

namespace
{
// The coefficients from the smoothed controls, against the single-precision library
// functions the one-sample chain calls: equal but for rare last-bit differences where
// the library itself rounds the other way, and the same from both kernel versions.
TEST (ReferenceMatch, CoefficientsRoundLikeTheLibraryFunctions)
{
    constexpr auto count = 4096;
    constexpr auto fs = 48000.0f;
    std::vector<float> controls (count);

    for (size_t i = 0; i < count; ++i)
        controls[i] = static_cast<float> (i) / static_cast<float> (count - 1);

    using Table = std::array<std::vector<float>, 6>;
    const auto compute = [&] (auto kernel)
    {
        Table table;

        for (auto& column : table)
            column.resize (count);

        kernel (
            { controls.data(), controls.data(), controls.data(), controls.data() },
            fs,
            { table[0].data(), table[1].data(), table[2].data(), table[3].data(), table[4].data(), table[5].data() },
            count);
        return table;
    };

    const auto fastest = compute (ChainKernels::computeCoefficients);
    const auto portable = compute (ChainKernels::computeCoefficientsPortable);
    EXPECT_EQ (fastest, portable);

    auto lastBitDifferences = 0;

    for (size_t i = 0; i < count; ++i)
    {
        const auto value = controls[i];
        const auto attackSeconds = std::pow (0.002f, value) * 0.1f;
        const std::array<float, 6> expected {
            1.0f - std::exp (-1.0f / (attackSeconds * fs)),
            value * -30.0f + -6.0f,
            1.0f - 1.0f / (value * 8.5f + 1.5f),
            value * 10.5f,
            1.0f - std::exp (std::exp2 (3.0f * value) * 2000.0f * -6.2831855f / fs),
            (value + value) * (value + value),
        };

        for (size_t column = 0; column < expected.size(); ++column)
        {
            if (fastest[column][i] == expected[column])
                continue;

            // The attack and pole columns hold 1 - e^x: the last bit is that of e^x.
            const auto exponential = column == 0 || column == 4;
            const auto actual = exponential ? 1.0f - fastest[column][i] : fastest[column][i];
            const auto wanted = exponential ? 1.0f - expected[column] : expected[column];
            ++lastBitDifferences;
            EXPECT_EQ (std::nextafter (actual, wanted), wanted) << "column " << column << ", control " << value;
        }
    }

    EXPECT_LE (lastBitDifferences, count * 6 / 1000) << "more than one in a thousand coefficients differ";
}
} // namespace
