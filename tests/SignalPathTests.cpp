#include "AtEveryWidth.h"
#include "TestHelpers.h"

#include <functional>
#include <limits>

namespace
{
using namespace TestHelpers;

constexpr double sampleRate = 44100.0;

// A processor prepared at the given rate whose smoothed controls have settled on
// the settings (silence leaves detector and filter at zero meanwhile).
std::unique_ptr<Zm5Processor> settledProcessor (const Settings& settings, double rate = sampleRate)
{
    auto processor = std::make_unique<Zm5Processor>();
    applySettings (*processor, settings);
    processor->prepareToPlay (rate, 512);
    auto silence = constantBuffer (2, static_cast<int> (rate), 0.0f);
    processInBlocks (*processor, silence);
    return processor;
}

std::vector<float> respondTo (Zm5Processor& processor, const std::vector<float>& input)
{
    juce::AudioBuffer<float> buffer (1, static_cast<int> (input.size()));
    std::copy (input.begin(), input.end(), buffer.getWritePointer (0));
    processInBlocks (processor, buffer);
    return { buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples() };
}

std::vector<float> respondToConstant (Zm5Processor& processor, float value, double seconds, double rate = sampleRate)
{
    return respondTo (processor, std::vector<float> (static_cast<size_t> (seconds * rate), value));
}

TEST (SignalPath, LoudOnsetPassesWithFullMakeUpThenSettles)
{
    Zm5Processor processor;
    processor.prepareToPlay (sampleRate, 512);
    const auto output = respondToConstant (processor, 1.0f, 1.0);

    EXPECT_NEAR (output.front(), 0.969f, 0.001f);
    EXPECT_NEAR (output.back(), 0.2484f, 0.0005f);
}

TEST (SignalPath, SettlesAtTheGainComputersLevels)
{
    struct Case
    {
        const char* name;
        Settings settings;
        float input;
        float settled;
    };

    const std::vector<Case> cases {
        { "defaults, full scale: 17.35 dB reduction, 5.25 dB make-up", {}, 1.0f, 0.2484f },
        { "defaults, 1 dB into the knee", {}, 0.1f, 0.1612f },
        { "defaults, negative full scale", {}, -1.0f, -0.2484f },
        { "sustain 0, full scale: 1.5:1 above -6 dB", { 0.5f, 0.5f, 0.5f, 0.0f }, 1.0f, 0.7943f },
        { "sustain 0, below the knee: unity", { 0.5f, 0.5f, 0.5f, 0.0f }, 0.1f, 0.1f },
        { "level 1, into the clipper", { 1.0f, 0.5f, 0.5f, 0.5f }, 1.0f, 0.9614f },
        { "level 0: silence", { 0.0f, 0.5f, 0.5f, 0.5f }, 1.0f, 0.0f },
        { "tone does not change a constant", { 0.5f, 0.0f, 0.5f, 0.5f }, 1.0f, 0.2484f },
        { "attack does not change the settled level", { 0.5f, 0.5f, 1.0f, 0.5f }, 0.1f, 0.1612f },
    };

    for (const auto& c : cases)
    {
        auto processor = settledProcessor (c.settings);
        const auto output = respondToConstant (*processor, c.input, 2.0);
        EXPECT_NEAR (output.back(), c.settled, 5.0e-4f) << c.name;
    }
}

TEST (SignalPath, SoftClipperBoundsPeaksAboveTheKnee)
{
    // With sustain 0 and input below -9 dBFS the gain is exactly 1, so at level 1
    // the clipper sees four times the input.
    struct Case
    {
        float input;
        float output;
    };

    const std::vector<Case> cases {
        { 0.2f, 0.8f }, { 0.2125f, 0.85f }, { 0.25f, 0.9642f }, { -0.25f, -0.9642f }, { -0.1f, -0.4f },
    };

    for (const auto& c : cases)
    {
        auto processor = settledProcessor ({ 1.0f, 1.0f, 0.5f, 0.0f });
        const auto output = respondToConstant (*processor, c.input, 0.5);
        EXPECT_NEAR (output.back(), c.output, 2.0e-4f) << c.input;
    }

    // Whatever goes in, nothing comes out beyond full scale.
    auto processor = settledProcessor ({ 1.0f, 1.0f, 1.0f, 1.0f });
    auto loud = pluckedSignal (2, 44100, sampleRate);
    loud.applyGain (40.0f);
    processInBlocks (*processor, loud);
    expectFiniteAndBounded (loud, 2);
    EXPECT_GT (loud.getMagnitude (0, loud.getNumSamples()), 0.96f);
}

TEST (SignalPath, SilenceInGivesExactSilenceOut)
{
    for (const auto& settings : { Settings {},
                                  Settings { 1.0f, 1.0f, 1.0f, 1.0f },
                                  Settings { 0.0f, 0.0f, 0.0f, 0.0f },
                                  Settings { 1.0f, 0.0f, 1.0f, 0.0f } })
    {
        Zm5Processor processor;
        applySettings (processor, settings);
        processor.prepareToPlay (sampleRate, 512);
        auto buffer = constantBuffer (2, 10000, 0.0f);
        processInBlocks (processor, buffer, 333);
        EXPECT_EQ (buffer.getMagnitude (0, buffer.getNumSamples()), 0.0f);
    }
}

// Reads the smoothed level's coefficient off the first samples after a level step:
// with sustain 0 and a quiet input the gain is 1, so the output is 0.1 * (2 * level)^2.
TEST (SignalPath, ControlsGlideWithAFiveMillisecondTimeConstant)
{
    auto processor = settledProcessor ({ 0.5f, 1.0f, 0.5f, 0.0f });
    respondToConstant (*processor, 0.1f, 0.5);
    setParameter (*processor, ParameterIds::level, 1.0f);
    const auto output = respondToConstant (*processor, 0.1f, 0.5);

    const auto levelAt = [&] (size_t n) { return std::sqrt (static_cast<double> (output[n]) / 0.4); };
    const auto kSmooth = 2.0 * (1.0 - levelAt (0));
    EXPECT_NEAR (kSmooth, 0.9954751, 2.0e-6);

    // About 63 % of the step after 5 ms.
    EXPECT_NEAR ((levelAt (220) - 0.5) / 0.5, 1.0 - std::exp (-1.0), 0.01);
    EXPECT_NEAR (levelAt (output.size() - 1), 1.0, 1.0e-4);
}

TEST (SignalPath, SmoothedControlsStartAtTheDefaultsAfterConstruction)
{
    // With level already at 1 the output factor glides from 1 toward 4. Below the knee
    // at the default sustain the gain is the 5.25 dB make-up alone.
    Zm5Processor processor;
    setParameter (processor, ParameterIds::level, 1.0f);
    processor.prepareToPlay (sampleRate, 512);
    const auto output = respondToConstant (processor, 0.05f, 0.2);
    const auto beforeLevel = 0.05 * std::pow (10.0, 5.25 / 20.0);

    for (const size_t n : { 100u, 441u, 2205u })
    {
        const auto level = 1.0 - 0.5 * std::pow (0.9954751, static_cast<double> (n + 1));
        EXPECT_NEAR (static_cast<double> (output[n]) / beforeLevel, 4.0 * level * level, 1.0e-3) << n;
    }

    EXPECT_NEAR (static_cast<double> (output.back()) / beforeLevel, 4.0, 1.0e-3);
}

// With sustain 1 (threshold -36 dB, ratio 10:1, 10.5 dB make-up) and a level well above
// the knee, the gain in dB is a straight line of the detector level, so the detector's
// envelope can be read back from the output.
double envelopeFromOutput (float input, float output)
{
    const auto gainDb = 20.0 * std::log10 (static_cast<double> (output) / static_cast<double> (input));
    const auto levelDb = (10.5 - gainDb) / 0.9 - 36.0;
    return std::pow (10.0, levelDb / 20.0);
}

// The per-sample coefficient of the detector's exponential approach to `target`,
// measured over `span` samples starting at `from`.
double measuredCoefficient (const std::vector<float>& output, float input, double target, size_t from, size_t span)
{
    const auto distanceAt = [&] (size_t n) { return envelopeFromOutput (input, output[n]) - target; };
    return std::pow (distanceAt (from + span) / distanceAt (from), 1.0 / static_cast<double> (span));
}

TEST (SignalPath, DetectorAttackFollowsTheAttackControl)
{
    struct Case
    {
        float attack;
        double timeConstantSeconds;
        double rate;
        size_t from;
        size_t span;
    };

    const std::vector<Case> cases {
        { 0.0f, 0.1, 44100.0, 3000, 8000 },
        { 0.5f, 0.1 * std::pow (0.002, 0.5), 48000.0, 150, 300 },
        { 1.0f, 0.0002, 96000.0, 14, 30 },
    };

    for (const auto& c : cases)
    {
        auto processor = settledProcessor ({ 0.5f, 1.0f, c.attack, 1.0f }, c.rate);
        const auto output = respondToConstant (*processor, 0.05f, 0.5, c.rate);
        const auto coefficient = measuredCoefficient (output, 0.05f, 0.05, c.from, c.span);
        const auto timeConstant = -1.0 / (std::log (coefficient) * c.rate);
        EXPECT_NEAR (timeConstant / c.timeConstantSeconds, 1.0, 0.03) << "attack " << c.attack;
    }
}

TEST (SignalPath, DetectorReleasesWithAFixedTwoHundredMilliseconds)
{
    for (const auto attack : { 0.0f, 0.5f, 1.0f })
    {
        auto processor = settledProcessor ({ 0.5f, 1.0f, attack, 1.0f });
        respondToConstant (*processor, 0.5f, 2.0);
        const auto output = respondToConstant (*processor, 0.05f, 0.5);
        const auto coefficient = measuredCoefficient (output, 0.05f, 0.05, 100, 4000);
        EXPECT_NEAR (coefficient, 0.99988663, 2.0e-7) << "attack " << attack;
    }
}

TEST (SignalPath, StereoChannelsHaveIndependentDetectors)
{
    const auto right = pluckedSignal (1, 20000, sampleRate);

    auto withLoudLeft = pluckedSignal (2, 20000, sampleRate);
    juce::FloatVectorOperations::fill (withLoudLeft.getWritePointer (0), 1.0f, 20000);
    withLoudLeft.copyFrom (1, 0, right, 0, 0, 20000);

    auto withSilentLeft = withLoudLeft;
    withSilentLeft.clear (0, 0, 20000);

    processInBlocks (*settledProcessor ({}), withLoudLeft);
    processInBlocks (*settledProcessor ({}), withSilentLeft);

    for (auto i = 0; i < 20000; ++i)
        ASSERT_EQ (withLoudLeft.getSample (1, i), withSilentLeft.getSample (1, i)) << i;

    // Identical input on both channels gives identical output.
    auto identical = pluckedSignal (2, 20000, sampleRate);
    identical.copyFrom (1, 0, identical, 0, 0, 20000);
    processInBlocks (*settledProcessor ({ 0.7f, 0.2f, 0.9f, 0.8f }), identical);

    for (auto i = 0; i < 20000; ++i)
        ASSERT_EQ (identical.getSample (0, i), identical.getSample (1, i)) << i;
}

TEST (SignalPath, MonoBlocksLeaveTheSecondChannelsStateAlone)
{
    const auto first = pluckedSignal (2, 3000, sampleRate);
    const auto mono = pluckedSignal (1, 5000, sampleRate);
    const auto last = pluckedSignal (2, 6000, sampleRate);

    auto run = [&] (bool withMonoBlocks)
    {
        Zm5Processor processor;
        applySettings (processor, { 0.6f, 0.4f, 0.8f, 0.9f });
        processor.prepareToPlay (sampleRate, 512);
        auto a = first;
        processInBlocks (processor, a);

        if (withMonoBlocks)
        {
            auto m = mono;
            processInBlocks (processor, m);
        }

        auto b = last;
        processInBlocks (processor, b);
        return b;
    };

    const auto withMono = run (true);
    const auto withoutMono = run (false);

    for (auto i = 0; i < withMono.getNumSamples(); ++i)
        ASSERT_EQ (withMono.getSample (1, i), withoutMono.getSample (1, i)) << i;
}

TEST (SignalPath, ChannelsBeyondTheSecondPassUntouched)
{
    auto four = pluckedSignal (4, 8000, sampleRate);
    const auto original = four;
    juce::AudioBuffer<float> two (2, 8000);
    two.copyFrom (0, 0, four, 0, 0, 8000);
    two.copyFrom (1, 0, four, 1, 0, 8000);

    processInBlocks (*settledProcessor ({}), four);
    processInBlocks (*settledProcessor ({}), two);

    for (auto i = 0; i < 8000; ++i)
    {
        ASSERT_EQ (four.getSample (0, i), two.getSample (0, i)) << i;
        ASSERT_EQ (four.getSample (1, i), two.getSample (1, i)) << i;
        ASSERT_EQ (four.getSample (2, i), original.getSample (2, i)) << i;
        ASSERT_EQ (four.getSample (3, i), original.getSample (3, i)) << i;
    }
}

// Runs `first`, then `middle` (unless skipped) and returns the processed `last`.
juce::AudioBuffer<float>
runSequence (Zm5Processor& processor, const std::function<void (Zm5Processor&)>& middle, bool runMiddle)
{
    applySettings (processor, { 0.6f, 0.3f, 0.7f, 0.8f });
    processor.prepareToPlay (sampleRate, 512);
    auto first = pluckedSignal (2, 7000, sampleRate);
    processInBlocks (processor, first);

    if (runMiddle)
        middle (processor);

    auto last = pluckedSignal (2, 9000, sampleRate);
    last.applyGain (0.7f);
    processInBlocks (processor, last);
    return last;
}

void expectMiddleLeavesNoTrace (const std::function<void (Zm5Processor&)>& middle)
{
    Zm5Processor with, without;
    expectIdentical (runSequence (with, middle, true), runSequence (without, middle, false));
}

TEST (SignalPath, BypassPassesTheBufferAndFreezesAllState)
{
    expectMiddleLeavesNoTrace (
        [] (Zm5Processor& processor)
        {
            setParameter (processor, ParameterIds::bypass, 1.0f);
            auto buffer = pluckedSignal (2, 4000, sampleRate);
            const auto original = buffer;
            processInBlocks (processor, buffer);
            expectIdentical (buffer, original);
            setParameter (processor, ParameterIds::bypass, 0.0f);
        });

    // Exactly one half on the raw value is not bypassed.
    Zm5Processor processor;
    processor.prepareToPlay (sampleRate, 512);
    processor.apvts.getRawParameterValue (ParameterIds::bypass)->store (0.5f);
    auto buffer = constantBuffer (2, 100, 1.0f);
    processInBlocks (processor, buffer);
    EXPECT_NE (buffer.getSample (0, 99), 1.0f);
}

TEST (SignalPath, EmptyBlocksChangeNothing)
{
    expectMiddleLeavesNoTrace (
        [] (Zm5Processor& processor)
        {
            juce::MidiBuffer midi;
            juce::AudioBuffer<float> noSamples (2, 0);
            juce::AudioBuffer<float> noChannels (0, 64);
            processor.processBlock (noSamples, midi);
            processor.processBlock (noChannels, midi);
        });
}

class SignalPathAtEveryWidth : public AtEveryWidth
{
};

ZM5_AT_EVERY_WIDTH (SignalPathAtEveryWidth);

TEST_P (SignalPathAtEveryWidth, BlockSizeDoesNotChangeTheResult)
{
    const Settings settings { 0.8f, 0.1f, 0.9f, 0.7f };
    auto whole = pluckedSignal (2, 5000, sampleRate);
    const auto input = whole;
    processInBlocks (*settledProcessor (settings), whole, 5000);

    for (const auto blockSize : blockSizesAroundTheChunks)
    {
        SCOPED_TRACE (blockSize);
        auto blocks = input;
        processInBlocks (*settledProcessor (settings), blocks, blockSize);
        expectIdentical (blocks, whole);
    }
}

// Every width gives the portable version's output bit for bit, through the knobs moving
// every block, a signal beyond full scale and non-finite samples.
TEST_P (SignalPathAtEveryWidth, SoundsExactlyLikeThePortableVersion)
{
    auto input = pluckedSignal (2, 20000, sampleRate);

    for (auto i = 7000; i < 9000; ++i)
        input.setSample (0, i, input.getSample (0, i) * 20.0f);

    input.setSample (1, 12345, std::numeric_limits<float>::quiet_NaN());

    const auto render = [&input]
    {
        Zm5Processor processor;
        processor.prepareToPlay (sampleRate, 512);
        auto output = input;
        juce::MidiBuffer midi;

        for (auto start = 0, block = 0; start < output.getNumSamples(); start += 300, ++block)
        {
            const auto position = static_cast<float> (block % 10) / 9.0f;
            applySettings (processor, { position, 1.0f - position, position, 0.3f + 0.7f * position });
            juce::AudioBuffer<float> view (
                output.getArrayOfWritePointers(), 2, start, std::min (300, output.getNumSamples() - start));
            processor.processBlock (view, midi);
        }

        return output;
    };

    const auto atThisWidth = render();
    SignalPath::setActiveWidthForTests (SignalPath::VectorWidth::portable);
    expectIdentical (atThisWidth, render());
}

// Two processors brought to the same point by different histories sound alike from then on.
TEST (SignalPath, ProcessorsWithEquivalentHistoriesSoundIdentical)
{
    struct Case
    {
        const char* name;
        std::function<void (Zm5Processor&)> prepareOne;
        std::function<void (Zm5Processor&)> prepareOther;
    };

    const std::vector<Case> cases {
        { "prepared again after loud audio, and fresh: the detector and the filter are cleared, the "
          "controls kept",
          [] (Zm5Processor& processor)
          {
              processor.prepareToPlay (sampleRate, 512);
              auto loud = constantBuffer (2, 30000, 1.0f);
              processInBlocks (processor, loud);
              processor.prepareToPlay (sampleRate, 512);
          },
          [] (Zm5Processor& processor) { processor.prepareToPlay (sampleRate, 512); } },
        { "never prepared, and prepared at 44100 Hz: a block before any prepare runs at 44100 Hz from "
          "cleared state",
          [] (Zm5Processor&) {},
          [] (Zm5Processor& processor) { processor.prepareToPlay (44100.0, 512); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Zm5Processor one, other;
        c.prepareOne (one);
        c.prepareOther (other);

        auto a = pluckedSignal (2, 9000, sampleRate);
        auto b = a;
        processInBlocks (one, a);
        processInBlocks (other, b);
        expectIdentical (a, b);
    }
}

TEST (SignalPath, NonFiniteSamplesAreProcessedAsSilence)
{
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<float>::infinity();

    const std::vector<std::pair<const char*, std::vector<float>>> cases {
        { "NaN", { nan } },
        { "+Inf", { inf } },
        { "-Inf", { -inf } },
        { "a burst", { nan, inf, -inf, nan, nan, inf, inf, -inf, nan, inf, -inf, nan, nan, nan, nan, inf } },
    };

    for (const auto& [name, badSamples] : cases)
    {
        auto poisoned = pluckedSignal (2, 12000, sampleRate);
        auto silenced = poisoned;
        const auto clean = poisoned;

        for (size_t i = 0; i < badSamples.size(); ++i)
        {
            poisoned.setSample (0, 3000 + static_cast<int> (i), badSamples[i]);
            silenced.setSample (0, 3000 + static_cast<int> (i), 0.0f);
        }

        auto cleanOutput = clean;
        processInBlocks (*settledProcessor ({}), poisoned);
        processInBlocks (*settledProcessor ({}), silenced);
        processInBlocks (*settledProcessor ({}), cleanOutput);

        expectFiniteAndBounded (poisoned, 2);
        expectIdentical (poisoned, silenced);

        // The other channel never notices.
        for (auto i = 0; i < poisoned.getNumSamples(); ++i)
            ASSERT_EQ (poisoned.getSample (1, i), cleanOutput.getSample (1, i)) << name << ' ' << i;
    }
}
} // namespace
