/*
 * Pins down what a host sees and hears of a Zm5Processor: its fixed answers, its buses, its
 * parameters, and how it handles blocks around the compressor chain. The parameter tests set
 * values through the calls a host uses and read them back from the raw values in apvts, the
 * numbers that audio processing works from. The audio tests prepare a processor, pass it buffers
 * in blocks and compare the result with the untouched input, a second processor or
 * ReferenceCompressor. Each test builds its own processors, so state carries over just within a
 * test, and the freezing tests depend on that.
 */
#include "AtEveryWidth.h"
#include "ReferenceCompressor.h"
#include "TestHelpers.h"

#include <functional>
#include <limits>

namespace
{
using juce::AudioChannelSet;

TEST (Processor, GivesItsFixedAnswers)
{
    Zm5Processor processor;

    EXPECT_EQ (processor.getName(), "ZM-5 Compressor");
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "Default");

    // The caller owns the editor that createEditor returns. Declared after the processor, it is
    // destroyed first, as it must be, since it holds a reference to the processor.
    const std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (&editor->processor, &processor);
}

// There is a single program, so -1, 1 and 7 lie outside the valid indices. The processor has to
// accept them without changing the current program, the program count or the name.
TEST (Processor, ProgramCallsChangeNothing)
{
    Zm5Processor processor;

    for (const auto index : { -1, 0, 1, 7 })
    {
        processor.setCurrentProgram (index);
        processor.changeProgramName (index, "Renamed");
        EXPECT_EQ (processor.getCurrentProgram(), 0);
        EXPECT_EQ (processor.getNumPrograms(), 1);
    }

    EXPECT_EQ (processor.getProgramName (0), "Default");
    // placeholder
    EXPECT_EQ (processor.getProgramName (1), "");
}

// Both buses are fixed: a host can neither add an input nor remove the output. Code that relies on
// one main bus each way depends on this.
TEST (Processor, DeclaresStereoBusesAndNoLatency)
{
    Zm5Processor processor;

    ASSERT_EQ (processor.getBusCount (true), 1);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getMainBusNumInputChannels(), 2);
    EXPECT_EQ (processor.getMainBusNumOutputChannels(), 2);
    EXPECT_FALSE (processor.canAddBus (true));
    EXPECT_FALSE (processor.canRemoveBus (false));

    // The latency is read after preparing, so that a value reported from prepareToPlay would be
    // caught as well.
    processor.prepareToPlay (48000.0, 256);
    EXPECT_EQ (processor.getLatencySamples(), 0);
}

// One bus layout offered to the processor and the verdict expected. An empty array means no bus at
// all on that side, which differs from a bus that is present but disabled.
struct LayoutCase
{
    const char* name;
    juce::Array<AudioChannelSet> inputs;
    juce::Array<AudioChannelSet> outputs;
    bool accepted;
};

// The channel sets themselves must match, not just their counts: two discrete channels are as many
// as stereo, yet they are refused. Matching input to output is not enough either, as the 5.1 and
// disabled cases show.
TEST (Processor, AcceptsOnlyMonoToMonoAndStereoToStereo)
{
    const std::vector<LayoutCase> cases {
        { "mono to mono", { AudioChannelSet::mono() }, { AudioChannelSet::mono() }, true },
        { "stereo to stereo", { AudioChannelSet::stereo() }, { AudioChannelSet::stereo() }, true },
        { "mono to stereo", { AudioChannelSet::mono() }, { AudioChannelSet::stereo() }, false },
        { "stereo to mono", { AudioChannelSet::stereo() }, { AudioChannelSet::mono() }, false },
        { "both disabled", { AudioChannelSet::disabled() }, { AudioChannelSet::disabled() }, false },
        { "no input bus", {}, { AudioChannelSet::stereo() }, false },
        { "no buses at all", {}, {}, false },
        { "5.1 to 5.1", { AudioChannelSet::create5point1() }, { AudioChannelSet::create5point1() }, false },
        { "two discrete channels",
          { AudioChannelSet::discreteChannels (2) },
          { AudioChannelSet::discreteChannels (2) },
          false },
    };

    Zm5Processor processor;

    for (const auto& layoutCase : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses = layoutCase.inputs;
        layout.outputBuses = layoutCase.outputs;
        // This call only asks about a layout and leaves the processor's own unchanged, so one
        // processor can serve all the cases. The case name tells which one failed.
        EXPECT_EQ (processor.isBusesLayoutSupported (layout), layoutCase.accepted) << layoutCase.name;
    }

    // The framework applies an accepted layout and refuses the others.
    EXPECT_TRUE (processor.setBusesLayout ({ { AudioChannelSet::mono() }, { AudioChannelSet::mono() } }));
    EXPECT_EQ (processor.getTotalNumInputChannels(), 1);
    EXPECT_FALSE (processor.setBusesLayout ({ { AudioChannelSet::mono() }, { AudioChannelSet::stereo() } }));
    // Still one output: the refused mono to stereo layout has left the mono layout from before in
    // place.
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 1);
}

// Hosts may address parameters by index and saved state is keyed by id, so a changed order or id
// can break existing sessions. The table therefore fixes both, along with the texts shown for the
// defaults.
TEST (Parameters, AreListedInOrderWithTheirIdsNamesAndDefaults)
{
    struct Expected
    {
        const char* id;
        const char* name;
        float defaultValue;
        const char* defaultText;
    };

    const std::vector<Expected> expected {
        { "level", "Level", 0.5f, "0.500" },   { "tone", "Tone", 0.5f, "0.500" },
        { "attack", "Attack", 0.5f, "0.500" }, { "sustain", "Sustain", 0.5f, "0.500" },
        { "bypass", "Bypass", 0.0f, "Off" },
    };

    Zm5Processor processor;
    const auto& parameters = processor.getParameters();
    // A fatal check, because the loop below indexes the parameter list by the size of the table.
    ASSERT_EQ (static_cast<size_t> (parameters.size()), expected.size());

    for (size_t index = 0; index < expected.size(); ++index)
    {
        const auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters[static_cast<int> (index)]);
        ASSERT_NE (parameter, nullptr);
        const auto& want = expected[index];

        EXPECT_EQ (parameter->getParameterID(), want.id);
        EXPECT_EQ (parameter->getName (64), want.name);
        EXPECT_EQ (parameter->getVersionHint(), 1);
        EXPECT_EQ (parameter->getDefaultValue(), want.defaultValue);
        EXPECT_EQ (parameter->getCurrentValueAsText(), want.defaultText);
        EXPECT_EQ (parameter->getLabel(), "");
        EXPECT_TRUE (parameter->isAutomatable());
        EXPECT_FALSE (parameter->isMetaParameter());
        // The raw value is in the parameter's own units while getDefaultValue is normalised. The
        // two can be compared directly because the ranges here run from 0 to 1.
        EXPECT_EQ (processor.apvts.getRawParameterValue (want.id)->load(), want.defaultValue) << want.id;
    }

    // The loop treats all parameters alike, so the type of the switch is checked separately. It
    // has to remain a bool parameter, which hosts can show as a toggle.
    EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (processor.apvts.getParameter (ParameterIds::bypass)), nullptr);
}

// With a skew of 1 the normalised and the actual value coincide, apart from snapping to steps of
// 0.001. Tests that pass the same number to both sides rely on that.
TEST (Parameters, ContinuousControlsShareOneLinearRange)
{
    Zm5Processor processor;

    for (const auto* id : { ParameterIds::level, ParameterIds::tone, ParameterIds::attack, ParameterIds::sustain })
    {
        const auto* parameter = dynamic_cast<juce::AudioParameterFloat*> (processor.apvts.getParameter (id));
        ASSERT_NE (parameter, nullptr) << id;
        const auto& range = parameter->getNormalisableRange();
        EXPECT_EQ (range.start, 0.0f);
        EXPECT_EQ (range.end, 1.0f);
        EXPECT_EQ (range.interval, 0.001f);
        EXPECT_EQ (range.skew, 1.0f);
        EXPECT_FALSE (range.symmetricSkew);
    }
}

TEST (Parameters, HostValuesSnapToTheStepAndStayInRange)
{
    struct Case
    {
        float set;
        float readBack;
    };

    // Snapping goes to the nearest multiple of 0.001: 0.12345 is 123.45 steps, which becomes 123
    // and reads 0.123, while 0.9996 is 999.6 steps and becomes 1.0. Values outside the range end
    // at the nearer limit.
    const std::vector<Case> cases {
        { 0.0f, 0.0f },      { 1.0f, 1.0f },       { 0.0004f, 0.0f }, { 0.0005f, 0.001f }, // halfway rounds up
        { 0.0006f, 0.001f }, { 0.12345f, 0.123f }, { 0.9996f, 1.0f }, { 0.9994f, 0.999f },
        { -0.25f, 0.0f },    { 1.75f, 1.0f },
    };

    Zm5Processor processor;

    for (const auto* id : { ParameterIds::level, ParameterIds::tone, ParameterIds::attack, ParameterIds::sustain })
        for (const auto& c : cases)
        {
            TestHelpers::setParameter (processor, id, c.set);
            // The comparison allows a few units of rounding, since a step count multiplied by
            // 0.001f need not give exactly the float written in the table.
            EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue (id)->load(), c.readBack) << id << " set " << c.set;
        }
}

// The switch reads exactly off or on, switching at one half, whatever number a host sends:
// the framework's own switch would keep and report back NaN or values far outside 0 to 1.
TEST (Parameters, BypassSwitchesAtOneHalfWhateverTheHostSends)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto infinity = std::numeric_limits<float>::infinity();
    const auto largest = std::numeric_limits<float>::max();

    // 0.4999 and 0.5 enclose the switching point, and one half itself counts as on. NaN has to
    // become a real 0, because NaN equals nothing and would fail the comparisons below.
    for (const auto& [set, expected] : std::vector<std::pair<float, float>> { { nan, 0.0f },
                                                                              { -largest, 0.0f },
                                                                              { -infinity, 0.0f },
                                                                              { -1.0f, 0.0f },
                                                                              { 0.0f, 0.0f },
                                                                              { 0.49f, 0.0f },
                                                                              { 0.4999f, 0.0f },
                                                                              { 0.5f, 1.0f },
                                                                              { 1.0f, 1.0f },
                                                                              { 7.0f, 1.0f },
                                                                              { largest, 1.0f },
                                                                              { infinity, 1.0f } })
    {
        // Only a change the host is told of reaches the raw value.
        Zm5Processor processor;
        auto* bypass = processor.apvts.getParameter (ParameterIds::bypass);
        // Set without notification first, so that the parameter's own conversion is checked apart
        // from the path that carries the value on to the raw value.
        bypass->setValue (set);
        EXPECT_EQ (bypass->getValue(), expected) << set;

        bypass->setValueNotifyingHost (set);
        EXPECT_EQ (bypass->getValue(), expected) << set;
        EXPECT_EQ (processor.apvts.getRawParameterValue (ParameterIds::bypass)->load(), expected) << set;
        EXPECT_EQ (bypass->getCurrentValueAsText(), expected > 0.5f ? "On" : "Off") << set;
    }
}

// A NaN from the host would pass the framework's clamping and reach the raw values, and
// from them the audio. Whether the host notifies itself or not, it ends at the lower
// end of each parameter, from wherever the parameter was (the switch: off).
TEST (Parameters, ANonNumberFromTheHostEndsAtTheLowerEnd)
{
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();

    for (const auto notifyingHost : { true, false })
    {
        Zm5Processor processor;

        for (auto* parameter : processor.getParameters())
        {
            // Starting from the upper end makes the fall to 0 visible. It also puts 1 in the raw
            // value, which is what must remain there when the host is not notified.
            parameter->setValueNotifyingHost (1.0f);

            {
                // The inner braces end this object's life straight after the NaN call, so an
                // assertion raised by the later checks or by the processing is not covered by it.
                const TestHelpers::ProvokedAssertion nanReachesTheRange { TestHelpers::rangeAssertion };
                notifyingHost ? parameter->setValueNotifyingHost (nan) : parameter->setValue (nan);
            }

            // Only a change the host is told of reaches the raw value.
            const auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
            ASSERT_NE (ranged, nullptr);
            EXPECT_EQ (parameter->getValue(), 0.0f) << ranged->getParameterID();
            EXPECT_EQ (processor.apvts.getRawParameterValue (ranged->getParameterID())->load(),
                       notifyingHost ? 0.0f : 1.0f)
                << ranged->getParameterID();
        }

        // After the notified pass all raw values are 0, so the switch is off and the signal runs
        // through the chain with the knobs at their lower ends.
        processor.prepareToPlay (48000.0, 512);
        auto buffer = TestHelpers::pluckedSignal (2, 4096, 48000.0);
        TestHelpers::processInBlocks (processor, buffer);
        TestHelpers::expectFiniteAndBounded (buffer, 2);
    }
}
// The processor's glue around the chain: bypass, the channels beyond the chain's two, empty
// blocks. The chain's own sound is tested on its own (SignalPathTests.cpp).
using namespace TestHelpers;

constexpr double sampleRate = 44100.0;

TEST (ProcessorGlue, ChannelsBeyondTheSecondPassUntouched)
{
    // Returns a new processor that has already run one second of silence. Calling it twice gives
    // two processors with the same history, so their outputs can be compared for exact equality.
    const auto settled = []
    {
        auto processor = std::make_unique<Zm5Processor>();
        processor->prepareToPlay (sampleRate, 512);
        auto silence = constantBuffer (2, static_cast<int> (sampleRate), 0.0f);
        processInBlocks (*processor, silence);
        return processor;
    };

    auto four = pluckedSignal (4, 8000, sampleRate);
    const auto original = four;
    // The same first two channels without the extra ones. If channels three and four influenced
    // the chain, its output for `four` would differ from its output for `two`.
    juce::AudioBuffer<float> two (2, 8000);
    two.copyFrom (0, 0, four, 0, 0, 8000);
    two.copyFrom (1, 0, four, 1, 0, 8000);

    processInBlocks (*settled(), four);
    processInBlocks (*settled(), two);

    for (auto i = 0; i < 8000; ++i)
    {
        // Fatal checks stop at the first differing sample instead of reporting thousands of them.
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
    applyKnobs (processor, { 0.6f, 0.3f, 0.7f, 0.8f });
    processor.prepareToPlay (sampleRate, 512);
    auto first = pluckedSignal (2, 7000, sampleRate);
    // The output of `first` is discarded. What counts is the state it leaves in the processor,
    // through which `last` is then heard: a middle step that reset or advanced that state would
    // change the result.
    processInBlocks (processor, first);

    if (runMiddle)
        middle (processor);

    auto last = pluckedSignal (2, 9000, sampleRate);
    last.applyGain (0.7f);
    processInBlocks (processor, last);
    return last;
}

// Runs the sequence on two new processors, one with the middle step and one without, and requires
// identical output for `last`. The middle step must put back any parameter it changes, or the
// comparison fails for that reason alone.
void expectMiddleLeavesNoTrace (const std::function<void (Zm5Processor&)>& middle)
{
    Zm5Processor with, without;
    expectIdentical (runSequence (with, middle, true), runSequence (without, middle, false));
}

// Bypass has to hold the state still, neither clearing it nor letting it run on through the 4000
// bypassed samples.
TEST (ProcessorGlue, BypassPassesTheBufferAndFreezesAllState)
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
    // Stored directly, because the parameter itself turns one half into 1 and would never leave
    // 0.5 here. The raw value has to exceed one half to bypass, so the constant signal must come
    // out altered.
    processor.apvts.getRawParameterValue (ParameterIds::bypass)->store (0.5f);
    auto buffer = constantBuffer (2, 100, 1.0f);
    processInBlocks (processor, buffer);
    EXPECT_NE (buffer.getSample (0, 99), 1.0f);
}

// Covers both ways a block can be empty. The block with no channels still claims 64 samples, and
// the chain must not advance by them.
TEST (ProcessorGlue, EmptyBlocksChangeNothing)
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

// An empty fixture of its own, so that the tests below form a separately named suite.
class ProcessorGlueAtEveryWidth : public AtEveryWidth
{
};

ZM5_AT_EVERY_WIDTH (ProcessorGlueAtEveryWidth);

// The processor against the literal chain through slow sweeps of one knob at a time, with
// the footswitch on for some blocks, which the reference is not handed: equal to within 1e-6.
TEST_P (ProcessorGlueAtEveryWidth, SweepsWithBypassedBlocksMatchTheReference)
{
    // Each knob gets a new processor and a new reference, so a difference found in one sweep
    // cannot come from the state left by another.
    for (size_t control = 0; control < 4; ++control)
    {
        Zm5Processor processor;
        ReferenceCompressor reference;
        processor.prepareToPlay (sampleRate, 256);
        reference.prepare (sampleRate);

        const auto input = pluckedSignal (2, 44100, sampleRate);
        auto actual = input;
        auto expected = input;
        juce::MidiBuffer midi;

        // The 44100 samples make 173 blocks, the last of them just 68 samples long, so a short
        // final block is covered too.
        for (auto start = 0, block = 0; start < input.getNumSamples(); start += 256, ++block)
        {
            Knobs knobs;
            // The knob climbs from 0 at block 0 to 1 at block 99, then drops back to 0 at block
            // 100 and climbs again, reaching 72/99 at the last block. This tests one abrupt jump
            // as well as the slow sweep.
            knobs.*namedKnobs[control].value = static_cast<float> (block % 100) / 99.0f;
            // Blocks 5, 22, 39 and so on up to 158 are bypassed, ten in all, spread over the sweep
            // so that the chain has to resume with a knob that has moved on.
            knobs.bypassed = block % 17 == 5;

            // Writing the raw values directly avoids the snapping to 0.001, so both sides work
            // from the same numbers: 1/99 stays about 0.0101 instead of becoming 0.010.
            for (const auto& knob : namedKnobs)
                processor.apvts.getRawParameterValue (knob.name)->store (knobs.*knob.value);

            processor.apvts.getRawParameterValue (ParameterIds::bypass)->store (knobs.bypassed ? 1.0f : 0.0f);

            const auto length = std::min (256, input.getNumSamples() - start);
            // This buffer refers to the memory of `actual` from `start` on and copies nothing, so
            // the processed samples land in place.
            juce::AudioBuffer<float> actualBlock (actual.getArrayOfWritePointers(), 2, start, length);
            processor.processBlock (actualBlock, midi);

            // On a bypassed block `expected` keeps the input samples and the reference keeps its
            // state. The processor matches only if it passes the audio through, stays frozen and
            // takes no notice of that block's knob values.
            if (! knobs.bypassed)
                reference.process (
                    { expected.getWritePointer (0, start), expected.getWritePointer (1, start) }, 2, length, knobs);
        }

        auto worst = 0.0f;

        for (auto channel = 0; channel < 2; ++channel)
            for (auto i = 0; i < input.getNumSamples(); ++i)
                worst = std::max (worst, std::abs (actual.getSample (channel, i) - expected.getSample (channel, i)));

        EXPECT_LE (worst, 1.0e-6f) << "control " << control;
    }
}
} // namespace
