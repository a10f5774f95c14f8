#include "AtEveryWidth.h"
#include "SignalPathHarness.h"
#include "signal_path/Kernels.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <numeric>
#include <random>

// The chain's block-wise processing against the literal one-sample-at-a-time chain, at every
// vector width: equal to within 1e-6 over signals, settings, automation and re-preparation.
// And the kernels of every width against the literal formulas.
namespace
{
using namespace SignalPathHarness;
using SignalPath::Chain;

class SignalPathReference : public AtEveryWidth
{
};

ZM5_AT_EVERY_WIDTH (SignalPathReference);

constexpr float tolerance = 1.0e-6f;

// Runs both through the same blocks; knobsForBlock gives each block's knobs. Returns the
// largest difference seen.
float largestDifference (const Channels& input,
                         double sampleRate,
                         int blockSize,
                         const std::function<Knobs (int)>& knobsForBlock,
                         const std::function<void (int, Chain&, ReferenceCompressor&)>& beforeBlock = {})
{
    Chain chain;
    ReferenceCompressor reference;
    chain.prepare (sampleRate);
    reference.prepare (sampleRate);

    auto actual = input;
    auto expected = input;
    auto worst = 0.0f;
    auto blockIndex = 0;
    const auto numSamples = numSamplesOf (input);

    for (auto start = 0; start < numSamples; start += blockSize, ++blockIndex)
    {
        if (beforeBlock)
            beforeBlock (blockIndex, chain, reference);

        const auto length = std::min (blockSize, numSamples - start);
        const auto knobs = knobsForBlock (blockIndex);
        processBlock (chain, actual, start, length, knobs);
        reference.process (pointersFrom (expected, start), numChannelsOf (expected), length, knobs);
    }

    for (size_t channel = 0; channel < input.size(); ++channel)
        for (size_t i = 0; i < input[channel].size(); ++i)
        {
            const auto a = actual[channel][i];
            const auto e = expected[channel][i];

            if (! std::isfinite (a) || ! std::isfinite (e))
                return std::numeric_limits<float>::infinity();

            worst = std::max (worst, std::abs (a - e));
        }

    return worst;
}

Channels noise (int numChannels, int numSamples, float peak, unsigned seed)
{
    auto channels = constantChannels (numChannels, numSamples, 0.0f);
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> distribution (-peak, peak);

    for (auto& channel : channels)
        for (auto& sample : channel)
            sample = distribution (random);

    return channels;
}

struct NamedSignal
{
    const char* name;
    Channels channels;
};

// Test signals of 0.75 s at the given rate, but of at least 4096 and at most 24000 samples.
std::vector<NamedSignal> signals (double sampleRate)
{
    const auto length = std::clamp (static_cast<int> (sampleRate * 0.75), 4096, 24000);
    const auto contentRate = std::max (sampleRate, 8000.0);
    auto loud = pluckedSignal (2, length, contentRate);

    for (auto& channel : loud)
        for (auto& sample : channel)
            sample *= 8.0f;

    auto poisoned = noise (2, length, 0.5f, 7);

    for (auto i = 1000; i < length; i += 4000)
        poisoned[0][static_cast<size_t> (i)] = i % 8000 == 1000 ? std::numeric_limits<float>::quiet_NaN() : -HUGE_VALF;

    // A burst of samples next to the largest float, then ordinary noise again.
    auto nearLargest = noise (2, length, 0.5f, 8);

    for (auto& channel : nearLargest)
        for (auto i = 600; i < 700; ++i)
            channel[static_cast<size_t> (i)] =
                (i % 3 == 0 ? -1.0f : 1.0f) * std::numeric_limits<float>::max() / static_cast<float> (1 + i % 5);

    return {
        { "plucked phrase", pluckedSignal (2, length, contentRate) },
        { "noise at -6 dBFS", noise (2, length, 0.5f, 1) },
        { "quiet noise at -60 dBFS", noise (2, length, 0.001f, 2) },
        { "silence", constantChannels (2, length, 0.0f) },
        { "loud phrase into the clipper", std::move (loud) },
        { "noise with non-finite samples", std::move (poisoned) },
        { "hot noise at 0 dBFS", noise (2, length, 1.0f, 3) },
        { "hot noise at +12 dBFS", noise (2, length, 3.98f, 4) },
        { "hot noise at +40 dBFS", noise (2, length, 100.0f, 6) },
        { "samples next to the largest float", std::move (nearLargest) },
    };
}

TEST_P (SignalPathReference, SteadySettingsAcrossSignalsAndRates)
{
    const std::vector<Knobs> settings {
        {},
        { 1.0f, 1.0f, 1.0f, 1.0f },
        { 0.0f, 0.0f, 0.0f, 0.0f },
        { 1.0f, 0.0f, 0.0f, 1.0f },
        { 0.73f, 0.21f, 0.9f, 0.37f },
        { 0.5f, 0.5f, 0.0f, 0.5f },
        { 0.9f, 0.5f, 0.5f, 0.9f },
        { 0.92f, 0.8f, 0.7f, 0.88f },
    };

    // Every rate a host can give, from none at all up to the highest that hosts offer: at
    // tiny rates the exponentials of the coefficients fall below the smallest float.
    for (const auto sampleRate : { 0.0, 200.0, 1000.0, 8000.0, 44100.0, 96000.0, 384000.0, 768000.0 })
        for (auto& [name, channels] : signals (sampleRate))
            for (const auto& knobs : settings)
                EXPECT_LE (largestDifference (channels, sampleRate, 512, [&] (int) { return knobs; }), tolerance)
                    << name << " at " << sampleRate << " Hz, level " << knobs.level << " tone " << knobs.tone
                    << " attack " << knobs.attack << " sustain " << knobs.sustain;
}

TEST_P (SignalPathReference, AutomationOfEveryControlMidStream)
{
    std::mt19937 random (99);
    std::uniform_real_distribution<float> position (0.0f, 1.0f);
    std::vector<Knobs> perBlock (400);

    for (auto& knobs : perBlock)
        knobs = { position (random), position (random), position (random), position (random) };

    for (auto& [name, channels] : signals (48000.0))
        for (const auto blockSize : blockSizesAroundTheChunks)
            EXPECT_LE (largestDifference (channels,
                                          48000.0,
                                          blockSize,
                                          [&] (int block) { return perBlock[static_cast<size_t> (block) % 400]; }),
                       tolerance)
                << name << ", blocks of " << blockSize;
}

TEST_P (SignalPathReference, SlowSweepsOfOneControlAtATime)
{
    for (size_t control = 0; control < 4; ++control)
    {
        const auto knobsForBlock = [control] (int block)
        {
            Knobs knobs;
            std::array<float*, 4> values { &knobs.level, &knobs.tone, &knobs.attack, &knobs.sustain };
            *values[control] = static_cast<float> (block % 100) / 99.0f;
            return knobs;
        };

        EXPECT_LE (largestDifference (pluckedSignal (2, 44100, 44100.0), 44100.0, 256, knobsForBlock), tolerance)
            << "control " << control;
    }
}

TEST_P (SignalPathReference, RePreparationAtAnotherRateAndMonoStretches)
{
    const auto input = noise (2, 60000, 0.7f, 5);
    const auto beforeBlock = [] (int block, Chain& chain, ReferenceCompressor& reference)
    {
        if (block == 40)
        {
            chain.prepare (96000.0);
            reference.prepare (96000.0);
        }
    };

    EXPECT_LE (largestDifference (
                   input,
                   48000.0,
                   500,
                   [] (int) {
                       return Knobs { 0.6f, 0.4f, 0.7f, 0.9f };
                   },
                   beforeBlock),
               tolerance);

    // Mono blocks in between stereo ones: the second channel's state waits.
    Chain chain;
    ReferenceCompressor reference;
    chain.prepare (44100.0);
    reference.prepare (44100.0);
    const Knobs knobs { 0.8f, 0.3f, 0.6f, 0.7f };
    auto worst = 0.0f;

    for (const auto numChannels : { 2, 1, 1, 2, 1, 2 })
    {
        auto actual = noise (numChannels, 3000, 0.8f, static_cast<unsigned> (numChannels));
        auto expected = actual;
        processInBlocks (chain, actual, knobs, 3000);
        reference.process (pointersFrom (expected, 0), numChannels, 3000, knobs);

        for (size_t channel = 0; channel < actual.size(); ++channel)
            for (size_t i = 0; i < 3000; ++i)
                worst = std::max (worst, std::abs (actual[channel][i] - expected[channel][i]));
    }

    EXPECT_LE (worst, tolerance);
}

// The gain computer alone against its literal single-precision formula, with the library's
// logarithm and power, for detector levels from -140 dBFS up to the largest float: the same
// value nearly always, and never further off than the one-rounding differences of the
// library's logarithm can carry through the steps that follow. Every width agrees exactly,
// and one curve for all samples gives exactly what the same curve given per sample does.
TEST (SignalPathKernels, GainComputerFollowsTheLiteralFormula)
{
    constexpr auto count = 40000;
    std::vector<float> envelope (count), threshold (count), slope (count), makeUp (count);

    for (auto i = 0; i < count; ++i)
    {
        const auto sustain = static_cast<float> (i % 7) / 6.0f;
        const auto decibels = -140.0f + 910.0f * static_cast<float> (i) / count;
        envelope[static_cast<size_t> (i)] =
            std::min (std::pow (10.0f, decibels / 20.0f), std::numeric_limits<float>::max());
        threshold[static_cast<size_t> (i)] = ReferenceFormulas::thresholdDb (sustain);
        slope[static_cast<size_t> (i)] = ReferenceFormulas::slope (sustain);
        makeUp[static_cast<size_t> (i)] = ReferenceFormulas::makeUpDb (sustain);
    }

    const SignalPath::GainComputer::CurveLanes curve { threshold.data(), slope.data(), makeUp.data() };
    const auto gainsAt = [&] (SignalPath::VectorWidth width)
    {
        std::vector<float> gains (count, 1.0f);
        SignalPath::kernelsOf (width).applyGainsPerSample (envelope.data(), curve, gains.data(), count);
        return gains;
    };
    const auto portable = gainsAt (SignalPath::VectorWidth::portable);

    for (const auto width : SignalPath::widthsOfThisProcessor())
        ASSERT_EQ (gainsAt (width), portable) << SignalPath::nameOf (width);

    auto worst = 0.0;
    auto worstEnvelope = 0.0f;
    auto identical = 0;

    for (size_t i = 0; i < count; ++i)
    {
        const auto literal = ReferenceFormulas::gain (envelope[i], threshold[i], slope[i], makeUp[i]);
        const auto error = std::abs (static_cast<double> (portable[i]) / static_cast<double> (literal) - 1.0);
        identical += portable[i] == literal ? 1 : 0;

        if (error > worst)
        {
            worst = error;
            worstEnvelope = envelope[i];
        }
    }

    EXPECT_LE (worst, 1.5e-6) << "at envelope " << worstEnvelope;
    EXPECT_GE (identical, count * 3 / 4);

    std::vector<float> sameThreshold (count, threshold[5]), sameSlope (count, slope[5]), sameMakeUp (count, makeUp[5]);
    const SignalPath::GainComputer::CurveLanes sameCurve { sameThreshold.data(), sameSlope.data(), sameMakeUp.data() };

    for (const auto width : SignalPath::widthsOfThisProcessor())
    {
        std::vector<float> perSample (count, 1.0f), constant (count, 1.0f);
        SignalPath::kernelsOf (width).applyGainsPerSample (envelope.data(), sameCurve, perSample.data(), count);
        SignalPath::kernelsOf (width).applyGains (
            envelope.data(), { threshold[5], slope[5], makeUp[5] }, constant.data(), count);
        EXPECT_EQ (constant, perSample) << SignalPath::nameOf (width);
    }
}
} // namespace

namespace
{
// Signals of constant stretches, each given as its length and its value.
Channels stretches (std::initializer_list<std::pair<int, float>> parts)
{
    Channels channels (1);

    for (const auto& [count, value] : parts)
        channels.front().insert (channels.front().end(), static_cast<size_t> (count), value);

    return channels;
}

// Settings at which the detector, climbing slowly from silence, multiplies a difference in
// the last bit of its attack coefficient by about 1 / (1 - k): the chain forms that
// coefficient exactly as the library's single-precision functions round it, steady and
// moving. The controls change from one setting to the next at the block given.
TEST_P (SignalPathReference, SlowAttacksAfterSilenceWhereTheCoefficientsRoundingShows)
{
    struct Case
    {
        const char* name;
        double sampleRate;
        int blockSize;
        Knobs before;
        Knobs after;
        int changeAtBlock;
        Channels input;
    };

    const std::vector<Case> cases {
        { "88.2 kHz, attack 0 then 0.456",
          88200.0,
          64,
          { 0.5f, 0.5f, 0.0f, 1.0f },
          { 0.5f, 0.5f, 0.456f, 1.0f },
          100,
          stretches ({ { 17640, 0.0f }, { 200, 0.5f } }) },
        { "96 kHz, attack 1 then 0.669",
          96000.0,
          64,
          { 0.5f, 0.5f, 1.0f, 1.0f },
          { 0.5f, 0.5f, 0.669f, 1.0f },
          150,
          stretches ({ { 19200, 0.0f }, { 200, 0.5f } }) },
        { "48 kHz, attack gliding to 0.643, tone 1, one hot sample",
          48000.0,
          64,
          { 0.5f, 1.0f, 0.643f, 1.0f },
          { 0.5f, 1.0f, 0.643f, 1.0f },
          0,
          stretches ({ { 848, 0.0f }, { 1, 2.0f }, { 100, 0.0f } }) },
        { "176.4 kHz, attack 0.949",
          176400.0,
          512,
          { 0.5f, 0.5f, 0.949f, 0.5f },
          { 0.5f, 0.5f, 0.949f, 0.5f },
          0,
          stretches ({ { 17640, 0.0f }, { 2000, 0.5f } }) },
    };

    for (const auto& c : cases)
        EXPECT_LE (largestDifference (c.input,
                                      c.sampleRate,
                                      c.blockSize,
                                      [&c] (int block) { return block < c.changeAtBlock ? c.before : c.after; }),
                   tolerance)
            << c.name;
}

// The coefficients from the smoothed controls equal, bit for bit, what the one-sample chain
// computes with the library's single-precision functions, from every kernel version that the
// processor can run: for every value on the knobs' 0.001 grid, where steady controls come to
// rest, and for values between, which moving controls pass, at the usual sample rates.
TEST (SignalPathKernels, CoefficientsEqualTheLibraryFunctionsBitForBit)
{
    std::vector<float> onTheGrid;

    for (auto step = 0; step <= 1000; ++step)
        onTheGrid.push_back (0.001f * static_cast<float> (step));

    // Values at which glibc's single-precision functions round the attack or pole
    // coefficient otherwise than the exact value would round at one of the rates below.
    std::vector<float> between { 0x1.95dc14p-7f, 0x1.a2fe78p-5f, 0x1.ada064p-3f, 0x1.87492cp-2f, 0x1.a4bedep-7f,
                                 0x1.460d0ep-5f, 0x1.a9af9ep-2f, 0x1.f89e68p-2f, 0x1.3c4b4cp-7f, 0x1.56102p-7f,
                                 0x1.712506p-2f, 0x1.2626fp-1f,  0x1.394abcp-7f, 0x1.402bdp-1f,  0x1.57b038p-1f,
                                 0x1.6b3416p-7f, 0x1.7f77e2p-7f, 0x1.09b1a4p-2f, 0x1.35e9e4p-1f, 0x1.5a20dap-6f,
                                 0x1.ac904cp-6f, 0x1.472d2p-1f,  0x1.7054d6p-1f, 0x1.e32a9p-7f,  0x1.2b07fep-5f,
                                 0x1.fd7f52p-2f, 0x1.456cccp-1f };
    std::mt19937 random (2024);
    std::uniform_real_distribution<float> anywhere (0.0f, 1.0f);

    for (auto i = 0; i < 20000; ++i)
        between.push_back (anywhere (random));

    using Table = std::array<std::vector<float>, 6>;
    const auto compute = [] (SignalPath::VectorWidth width, std::vector<float> controls, float fs)
    {
        Table table;

        for (auto& column : table)
            column.resize (controls.size());

        const ScopedFlushToZero flushToZero;
        SignalPath::kernelsOf (width).formCoefficients (
            SignalPath::ControlLanes { { controls.data(), controls.data(), controls.data(), controls.data() } },
            fs,
            SignalPath::HeldCoefficients {},
            SignalPath::CoefficientLanes { table[0].data(),
                                           { table[1].data(), table[2].data(), table[3].data() },
                                           table[4].data(),
                                           table[5].data() },
            static_cast<int> (controls.size()));
        return table;
    };

    const auto literal = [] (const std::vector<float>& controls, float fs)
    {
        using namespace ReferenceFormulas;
        Table table;
        const ScopedFlushToZero flushToZero;

        for (const auto value : controls)
        {
            table[0].push_back (1.0f - attackCoefficient (value, fs));
            table[1].push_back (thresholdDb (value));
            table[2].push_back (slope (value));
            table[3].push_back (makeUpDb (value));
            table[4].push_back (1.0f - poleCoefficient (value, fs));
            table[5].push_back (outputFactor (value));
        }

        return table;
    };

    constexpr std::array<const char*, 6> columnNames { "attack", "threshold", "slope", "make-up", "pole", "level" };

    for (const auto fs : { 22050.0f, 44100.0f, 48000.0f, 88200.0f, 96000.0f, 176400.0f, 192000.0f })
        for (const auto* controls : { &onTheGrid, &between })
        {
            const auto expected = literal (*controls, fs);

            for (const auto width : SignalPath::widthsOfThisProcessor())
            {
                const auto actual = compute (width, *controls, fs);

                for (size_t column = 0; column < expected.size(); ++column)
                {
                    const auto firstDifference =
                        std::mismatch (actual[column].begin(), actual[column].end(), expected[column].begin());
                    const auto differences = std::inner_product (actual[column].begin(),
                                                                 actual[column].end(),
                                                                 expected[column].begin(),
                                                                 0,
                                                                 std::plus<>(),
                                                                 std::not_equal_to<>());
                    EXPECT_EQ (differences, 0)
                        << columnNames[column] << " coefficient at " << SignalPath::nameOf (width) << ", " << fs
                        << " Hz, first at control "
                        << (firstDifference.first == actual[column].end()
                                ? -1.0f
                                : (*controls)[static_cast<size_t> (firstDifference.first - actual[column].begin())]);
                }
            }
        }
}
} // namespace
