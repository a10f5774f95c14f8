/*
 * Drives whole chains with constants, plucked signals and bad samples, and compares the output
 * with levels and time constants worked out by hand or with a second run that must match exactly.
 * A chain keeps its detector, filter and smoothed controls from one call to the next, so the order
 * of calls is part of each test: prepare, settle on the knobs, bring the detector to a level, then
 * measure. Processing overwrites the channels it is given, hence the copies of inputs. The
 * measuring tests choose knobs at which all stages but one are constant, so that its behaviour can
 * be read off the output.
 */
#include "AtEveryWidth.h"
#include "SignalPathHarness.h"

#include <functional>
#include <limits>
#include <string>

// The chain as a whole, driven on plain float channels as the processor drives it: its
// measured levels and time constants, and what its block-wise running must leave alone.
namespace
{
using namespace SignalPathHarness;
using SignalPath::Chain;

// Some expected numbers below hold only at this rate: the smoothing coefficient 0.9954751 is e^(-1
// / 220.5), 5 ms being 220.5 samples, and the release's 0.99988663 is e^(-1 / 8820), 200 ms being
// 8820 samples.
constexpr double sampleRate = 44100.0;

// A chain prepared at the given rate whose smoothed controls have settled on the knobs
// (silence leaves detector and filter at zero meanwhile).
Chain settledChain (const Knobs& knobs, double rate = sampleRate)
{
    // One second is 200 of the smoother's 5 ms time constants, so a measurement that follows sees
    // no control still moving.
    Chain chain;
    chain.prepare (rate);
    auto silence = constantChannels (2, static_cast<int> (rate), 0.0f);
    processInBlocks (chain, silence, knobs);
    return chain;
}

// The chain is taken by reference and keeps its state, so a second call continues where the first
// ended. The input is copied into a single channel, which leaves the caller's vector as it was.
std::vector<float> respondTo (Chain& chain, const std::vector<float>& input, const Knobs& knobs)
{
    Channels channels { input };
    processInBlocks (chain, channels, knobs);
    return channels.front();
}

// The rate only turns seconds into a number of samples; the chain is not prepared here. A caller
// that prepared it at another rate must pass that rate too, or the response has the wrong length.
std::vector<float>
respondToConstant (Chain& chain, const Knobs& knobs, float value, double seconds, double rate = sampleRate)
{
    return respondTo (chain, std::vector<float> (static_cast<size_t> (seconds * rate), value), knobs);
}

TEST (SignalPath, LoudOnsetPassesWithFullMakeUpThenSettles)
{
    Chain chain;
    chain.prepare (sampleRate);
    const auto output = respondToConstant (chain, {}, 1.0f, 1.0);

    // After one sample the envelope is about 0.005, far below the threshold, so only the 5.25 dB
    // make-up acts: 1.830. The filter at tone 0.5 lets 0.553 of a first sample through, giving
    // 1.013, and the clipper bends that to 0.85 + 0.15 tanh (0.163 / 0.15) = 0.969.
    EXPECT_NEAR (output.front(), 0.969f, 0.001f);
    EXPECT_NEAR (output.back(), 0.2484f, 0.0005f);
}

TEST (SignalPath, SettlesAtTheGainComputersLevels)
{
    struct Case
    {
        const char* name;
        Knobs knobs;
        float input;
        float settled;
    };

    // The knobs are level, tone, attack and sustain in that order. In the knee: 0.1 is -20 dB, 1
    // dB above the -21 dB threshold, so the reduction is 0.826 * (1 + 3)^2 / 12 = 1.10 dB and the
    // gain 5.25 - 1.10 = 4.15 dB, or 0.1612. At level 1 the settled 0.2484 becomes 0.9936, which
    // the clipper bends to 0.9614.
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
        auto chain = settledChain (c.knobs);
        const auto output = respondToConstant (chain, c.knobs, c.input, 2.0);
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

    // 0.2125 lands exactly on the clipper's knee and must pass unbent. 0.25 becomes 1.0, one knee
    // width of 0.15 above it: 0.85 + 0.15 tanh (1) = 0.9642.
    const std::vector<Case> cases {
        { 0.2f, 0.8f }, { 0.2125f, 0.85f }, { 0.25f, 0.9642f }, { -0.25f, -0.9642f }, { -0.1f, -0.4f },
    };

    for (const auto& c : cases)
    {
        const Knobs knobs { 1.0f, 1.0f, 0.5f, 0.0f };
        auto chain = settledChain (knobs);
        const auto output = respondToConstant (chain, knobs, c.input, 0.5);
        EXPECT_NEAR (output.back(), c.output, 2.0e-4f) << c.input;
    }

    // Whatever goes in, nothing comes out beyond full scale.
    const Knobs loudest { 1.0f, 1.0f, 1.0f, 1.0f };
    auto chain = settledChain (loudest);
    auto loud = pluckedSignal (2, 44100, sampleRate);

    for (auto& channel : loud)
        for (auto& sample : channel)
            sample *= 40.0f;

    processInBlocks (chain, loud, loudest);
    expectFiniteAndBounded (loud);
    // The bound alone would also hold for a silent or quiet output; this shows that the signal
    // really reached the bent part of the clipper.
    EXPECT_GT (magnitudeOf (loud), 0.96f);
}

TEST (SignalPath, SilenceInGivesExactSilenceOut)
{
    for (const auto& knobs : { Knobs {},
                               Knobs { 1.0f, 1.0f, 1.0f, 1.0f },
                               Knobs { 0.0f, 0.0f, 0.0f, 0.0f },
                               Knobs { 1.0f, 0.0f, 1.0f, 0.0f } })
    {
        // A fresh chain, not a settled one: the controls are still on their way from the defaults
        // to the knobs while the silence passes, and even that must not produce a sound.
        Chain chain;
        chain.prepare (sampleRate);
        auto silence = constantChannels (2, 10000, 0.0f);
        processInBlocks (chain, silence, knobs, 333);
        EXPECT_EQ (magnitudeOf (silence), 0.0f);
    }
}

// Reads the smoothed level's coefficient off the first samples after a level step:
// with sustain 0 and a quiet input the gain is 1, so the output is 0.1 * (2 * level)^2.
TEST (SignalPath, ControlsMoveWithAFiveMillisecondTimeConstant)
{
    Knobs knobs { 0.5f, 1.0f, 0.5f, 0.0f };
    auto chain = settledChain (knobs);
    // Run for its effect on the chain: the filter settles on 0.1 at the old level, so that after
    // the step only the level moves.
    respondToConstant (chain, knobs, 0.1f, 0.5);
    knobs.level = 1.0f;
    const auto output = respondToConstant (chain, knobs, 0.1f, 0.5);

    // Inverts output = 0.4 * level^2. The output stays at or below 0.4, under the clipper's knee,
    // so the inversion is exact.
    const auto levelAt = [&] (size_t n) { return std::sqrt (static_cast<double> (output[n]) / 0.4); };
    // The first sample already includes one smoothing step, from 0.5 toward 1: level = 1 - 0.5 k,
    // hence k = 2 (1 - level).
    const auto kSmooth = 2.0 * (1.0 - levelAt (0));
    EXPECT_NEAR (kSmooth, 0.9954751, 2.0e-6);

    // About 63 % of the step after 5 ms.
    EXPECT_NEAR ((levelAt (220) - 0.5) / 0.5, 1.0 - std::exp (-1.0), 0.01);
    EXPECT_NEAR (levelAt (output.size() - 1), 1.0, 1.0e-4);
}

TEST (SignalPath, SmoothedControlsStartAtTheDefaultsAfterConstruction)
{
    // With level already at 1 the output factor moves from 1 toward 4. Below the knee
    // at the default sustain the gain is the 5.25 dB make-up alone.
    Chain chain;
    chain.prepare (sampleRate);
    const auto output = respondToConstant (chain, { 1.0f, 0.5f, 0.5f, 0.5f }, 0.05f, 0.2);
    // 0.05 is -26 dB, below the knee's lower end at -24 dB. Even at level 1 the output is only
    // about 0.37, so the clipper does not act either.
    const auto beforeLevel = 0.05 * std::pow (10.0, 5.25 / 20.0);

    // The first index is late enough for the filter, which starts from zero, to have caught up
    // with the constant input.
    for (const size_t n : { 100u, 441u, 2205u })
    {
        // Sample n comes after n + 1 smoothing steps, hence the exponent.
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
    // Solves gain = 10.5 - 0.9 (level + 36) for the level. It holds only with the level knob at
    // 0.5, where the output factor is 1, for an envelope above -33 dB, the knee's upper end, and
    // for an output the clipper leaves alone. Example: a gain of 1.52 dB gives 8.98 / 0.9 - 36 =
    // -26.02 dB, an envelope of 0.05.
    const auto gainDb = 20.0 * std::log10 (static_cast<double> (output) / static_cast<double> (input));
    const auto levelDb = (10.5 - gainDb) / 0.9 - 36.0;
    return std::pow (10.0, levelDb / 20.0);
}

// The per-sample coefficient of the detector's exponential approach to `target`,
// measured over `span` samples starting at `from`.
double measuredCoefficient (const std::vector<float>& output, float input, double target, size_t from, size_t span)
{
    // The distance to the target shrinks by the same factor k each sample, so the ratio over the
    // span is k^span and its root is k. A long span evens out rounding, but the envelope must not
    // yet be so near the target that the distance is lost in it.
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

    // Each measurement starts about 0.7 time constants in, when the envelope is near half of 0.05
    // and so above the 0.0224 (-33 dB) where the straight line begins. It ends between two and
    // three time constants in, while a clear distance to 0.05 remains.
    const std::vector<Case> cases {
        { 0.0f, 0.1, 44100.0, 3000, 8000 },
        { 0.5f, 0.1 * std::pow (0.002, 0.5), 48000.0, 150, 300 },
        { 1.0f, 0.0002, 96000.0, 14, 30 },
    };

    for (const auto& c : cases)
    {
        const Knobs knobs { 0.5f, 1.0f, c.attack, 1.0f };
        auto chain = settledChain (knobs, c.rate);
        const auto output = respondToConstant (chain, knobs, 0.05f, 0.5, c.rate);
        const auto coefficient = measuredCoefficient (output, 0.05f, 0.05, c.from, c.span);
        const auto timeConstant = -1.0 / (std::log (coefficient) * c.rate);
        EXPECT_NEAR (timeConstant / c.timeConstantSeconds, 1.0, 0.03) << "attack " << c.attack;
    }
}

TEST (SignalPath, DetectorReleasesWithAFixedTwoHundredMilliseconds)
{
    for (const auto attack : { 0.0f, 0.5f, 1.0f })
    {
        const Knobs knobs { 0.5f, 1.0f, attack, 1.0f };
        auto chain = settledChain (knobs);
        // Two seconds bring the envelope up to 0.5 even with the slowest attack of 100 ms, so the
        // drop to 0.05 that follows is a pure release.
        respondToConstant (chain, knobs, 0.5f, 2.0);
        const auto output = respondToConstant (chain, knobs, 0.05f, 0.5);
        // Skipping 100 samples keeps the filter's own response to the drop out of the measurement.
        // The envelope stays well above the knee throughout, falling only to about 0.33 by the end
        // of the span.
        const auto coefficient = measuredCoefficient (output, 0.05f, 0.05, 100, 4000);
        EXPECT_NEAR (coefficient, 0.99988663, 2.0e-7) << "attack " << attack;
    }
}

TEST (SignalPath, StereoChannelsHaveIndependentDetectors)
{
    auto withLoudLeft = pluckedSignal (2, 20000, sampleRate);
    withLoudLeft[0].assign (20000, 1.0f);
    withLoudLeft[1] = pluckedSignal (1, 20000, sampleRate)[0];

    // Both runs have the same right channel and differ only on the left, full scale against
    // silence. Were the detectors linked, the loud left would turn the right channel down.
    auto withSilentLeft = withLoudLeft;
    withSilentLeft[0].assign (20000, 0.0f);

    auto loudLeftChain = settledChain ({});
    auto silentLeftChain = settledChain ({});
    processInBlocks (loudLeftChain, withLoudLeft, {});
    processInBlocks (silentLeftChain, withSilentLeft, {});

    for (size_t i = 0; i < 20000; ++i)
        ASSERT_EQ (withLoudLeft[1][i], withSilentLeft[1][i]) << i;

    // Identical input on both channels gives identical output.
    const Knobs knobs { 0.7f, 0.2f, 0.9f, 0.8f };
    auto identical = pluckedSignal (2, 20000, sampleRate);
    identical[1] = identical[0];
    auto chain = settledChain (knobs);
    processInBlocks (chain, identical, knobs);

    for (size_t i = 0; i < 20000; ++i)
        ASSERT_EQ (identical[0][i], identical[1][i]) << i;
}

TEST (SignalPath, MonoBlocksLeaveTheSecondChannelsStateAlone)
{
    // These 3000 samples are more than thirteen smoothing time constants. The controls must have
    // stopped moving by the end of them, because the mono blocks would otherwise carry them
    // further in one run than in the other and change the second channel that way.
    const auto first = pluckedSignal (2, 3000, sampleRate);
    const auto mono = pluckedSignal (1, 5000, sampleRate);
    const auto last = pluckedSignal (2, 6000, sampleRate);
    const Knobs knobs { 0.6f, 0.4f, 0.8f, 0.9f };

    auto run = [&] (bool withMonoBlocks)
    {
        Chain chain;
        chain.prepare (sampleRate);
        auto a = first;
        processInBlocks (chain, a, knobs);

        if (withMonoBlocks)
        {
            auto m = mono;
            processInBlocks (chain, m, knobs);
        }

        auto b = last;
        processInBlocks (chain, b, knobs);
        return b;
    };

    const auto withMono = run (true);
    const auto withoutMono = run (false);

    // Only the second channel is compared; the first has processed the mono signal in one run and
    // not in the other.
    for (size_t i = 0; i < withMono[1].size(); ++i)
        ASSERT_EQ (withMono[1][i], withoutMono[1][i]) << i;
}

class SignalPathAtEveryWidth : public AtEveryWidth
{
};

ZM5_AT_EVERY_WIDTH (SignalPathAtEveryWidth);

TEST_P (SignalPathAtEveryWidth, BlockSizeDoesNotChangeTheResult)
{
    const Knobs knobs { 0.8f, 0.1f, 0.9f, 0.7f };
    auto whole = pluckedSignal (2, 5000, sampleRate);
    // Copied before the reference run overwrites the signal.
    const auto input = whole;
    auto wholeChain = settledChain (knobs);
    processInBlocks (wholeChain, whole, knobs, 5000);

    for (const auto blockSize : blockSizesAroundTheChunks)
    {
        SCOPED_TRACE (blockSize);
        auto blocks = input;
        // A new chain for each block size, since a used one would start from the state the
        // previous run left.
        auto chain = settledChain (knobs);
        processInBlocks (chain, blocks, knobs, blockSize);
        expectIdentical (blocks, whole);
    }
}

// Every width gives the portable version's output bit for bit, through the knobs moving
// every block, a signal beyond full scale and non-finite samples.
TEST_P (SignalPathAtEveryWidth, SoundsExactlyLikeThePortableVersion)
{
    auto input = pluckedSignal (2, 20000, sampleRate);

    for (size_t i = 7000; i < 9000; ++i)
        input[0][i] *= 20.0f;

    input[1][12345] = std::numeric_limits<float>::quiet_NaN();

    const auto render = [&input]
    {
        Chain chain;
        chain.prepare (sampleRate);
        auto output = input;

        for (auto start = 0, block = 0; start < numSamplesOf (output); start += 300, ++block)
        {
            // Runs from 0 to 1 over ten blocks and then jumps back. A block of 300 samples is
            // about 1.4 smoothing time constants, so the controls are still moving when the next
            // knobs arrive.
            const auto position = static_cast<float> (block % 10) / 9.0f;
            processBlock (chain,
                          output,
                          start,
                          std::min (300, numSamplesOf (output) - start),
                          { position, 1.0f - position, position, 0.3f + 0.7f * position });
        }

        return output;
    };

    // This render has to come before the switch, because the active width is set outside the chain
    // and applies to what is processed afterwards. Each render prepares its own chain, so no state
    // passes from one to the other.
    const auto atThisWidth = render();
    SignalPath::setActiveWidthForTests (SignalPath::VectorWidth::portable);
    expectIdentical (atThisWidth, render());
}

// Two chains brought to the same point by different histories sound alike from then on.
TEST (SignalPath, ChainsWithEquivalentHistoriesSoundIdentical)
{
    struct Case
    {
        const char* name;
        std::function<void (Chain&)> prepareOne;
        std::function<void (Chain&)> prepareOther;
    };

    const std::vector<Case> cases {
        { "prepared again after loud audio, and fresh: the detector and the filter are cleared, the "
          "controls kept",
          [] (Chain& chain)
          {
              chain.prepare (sampleRate);
              // Played at the default knobs, so the controls that survive the second prepare equal
              // those of a fresh chain.
              auto loud = constantChannels (2, 30000, 1.0f);
              processInBlocks (chain, loud, {});
              chain.prepare (sampleRate);
          },
          [] (Chain& chain) { chain.prepare (sampleRate); } },
        { "never prepared, and prepared at 44100 Hz: a block before any prepare runs at 44100 Hz from "
          "cleared state",
          [] (Chain&) {},
          [] (Chain& chain) { chain.prepare (44100.0); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Chain one, other;
        c.prepareOne (one);
        c.prepareOther (other);

        auto a = pluckedSignal (2, 9000, sampleRate);
        auto b = a;
        processInBlocks (one, a, {});
        processInBlocks (other, b, {});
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
        auto cleanOutput = poisoned;

        // The silenced copy has zeros exactly where the other has bad samples; the third copy
        // stays untouched as the reference for the second channel.
        for (size_t i = 0; i < badSamples.size(); ++i)
        {
            poisoned[0][3000 + i] = badSamples[i];
            silenced[0][3000 + i] = 0.0f;
        }

        for (auto* channels : { &poisoned, &silenced, &cleanOutput })
        {
            auto chain = settledChain ({});
            processInBlocks (chain, *channels, {});
        }

        // Detector and filter feed their last value into the next, so a single NaN that got into
        // either would stay there for all later samples, not just spoil its own.
        expectFiniteAndBounded (poisoned);
        expectIdentical (poisoned, silenced);

        // The other channel never notices.
        for (size_t i = 0; i < poisoned[1].size(); ++i)
            ASSERT_EQ (poisoned[1][i], cleanOutput[1][i]) << name << ' ' << i;
    }
}
} // namespace
