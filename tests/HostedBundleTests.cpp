#include "HostedFormats.h"
#include "TestHelpers.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <vector>

// The built bundles loaded the way a host loads them, through the framework's own VST3
// and LV2 hosting: what the host is told, what it can set, and what it hears. What both
// formats must do alike runs once per format; what only the VST3 promises runs for it.
namespace
{
constexpr auto sampleRate = 44100.0;
constexpr auto blockSize = 512;
constexpr auto signalLength = static_cast<int> (3 * sampleRate);

// The framework's host bypass carries the VST3 parameter number made of the characters "byps".
constexpr juce::uint32 hostBypassParameterNumber = 0x62797073;

// The host lists the plug-in's five parameters first, then the bypass that the framework adds.
constexpr auto numHostParameters = 6;
constexpr auto hostBypassIndex = 5;

// Non-default settings of the four knobs.
constexpr Knobs nonDefaultKnobs { 0.72f, 0.31f, 0.86f, 0.64f };

// The values of the six parameters as the host sees them (the plug-in's five, then the host
// bypass) in the states that the tests save and restore, the two bypasses set opposite ways
// so that a mix-up between them shows; and the file of the state that the Linux build of
// version 1.0.0 saved with them.
struct SavedCase
{
    const char* name;
    const char* savedOnLinux;
    std::array<float, numHostParameters> values;
};

constexpr std::array<SavedCase, 2> savedCases { {
    { "footswitch on, host bypass off", "footswitch-on.vststate", { 0.123f, 0.876f, 0.345f, 0.654f, 1.0f, 0.0f } },
    { "footswitch off, host bypass on", "host-bypass-on.vststate", { 0.999f, 0.001f, 0.0f, 1.0f, 0.0f, 1.0f } },
} };

// Instances only reach the tests once their parameter count is checked, see createInstance().
juce::AudioProcessorParameter& parameterAt (const juce::AudioPluginInstance& instance, size_t index)
{
    return *instance.getParameters().getUnchecked (static_cast<int> (index));
}

// The plug-in's five controls in its own order, found by name wherever the host lists them
// (the LV2 hosting lists them in lilv's order), never the host's bypass; nullptr for one
// that is missing.
std::vector<juce::AudioProcessorParameter*> pluginControls (const juce::AudioPluginInstance& instance)
{
    constexpr std::array<const char*, 5> names { "Level", "Tone", "Attack", "Sustain", "Bypass" };
    std::vector<juce::AudioProcessorParameter*> controls;

    for (const auto* name : names)
    {
        const auto& parameters = instance.getParameters();
        const auto found =
            std::find_if (parameters.begin(),
                          parameters.end(),
                          [&] (const auto* parameter)
                          { return parameter != instance.getBypassParameter() && parameter->getName (64) == name; });
        controls.push_back (found == parameters.end() ? nullptr : *found);
    }

    return controls;
}

// Runs one block of silence through the prepared instance.
void runOneBlock (juce::AudioPluginInstance& instance)
{
    auto silence = TestHelpers::constantBuffer (2, blockSize, 0.0f);
    TestHelpers::processInBlocks (instance, silence, blockSize);
}

using HostedFormats::Format;

class HostedBundleBase : public testing::Test
{
protected:
    void load (Format format)
    {
        plugin = std::make_unique<HostedFormats::HostedPlugin> (format);
        ASSERT_TRUE (plugin->found());
        hosted = createInstance();
        ASSERT_NE (hosted, nullptr);
    }

    std::unique_ptr<juce::AudioPluginInstance> createInstance()
    {
        juce::String error;
        auto instance = plugin->createInstance (sampleRate, blockSize, error);

        if (instance == nullptr)
        {
            ADD_FAILURE() << "the host could not create an instance: " << error;
            return nullptr;
        }

        // Every test reaches the parameters by their place in the host's list or by name.
        if (instance->getParameters().size() != numHostParameters)
        {
            ADD_FAILURE() << "the host lists " << instance->getParameters().size() << " parameters";
            return nullptr;
        }

        const auto controls = pluginControls (*instance);

        if (instance->getBypassParameter() == nullptr || std::count (controls.begin(), controls.end(), nullptr) != 0)
        {
            ADD_FAILURE() << "the host lacks the plug-in's controls or its own bypass";
            return nullptr;
        }

        return instance;
    }

    std::unique_ptr<HostedFormats::HostedPlugin> plugin;
    std::unique_ptr<juce::AudioPluginInstance> hosted;
};

// The five controls, then the host's bypass.
std::vector<juce::AudioProcessorParameter*> controlsThenHostBypass (const juce::AudioPluginInstance& instance)
{
    auto parameters = pluginControls (instance);
    parameters.push_back (instance.getBypassParameter());
    return parameters;
}

void applyControls (juce::AudioPluginInstance& hosted)
{
    const auto controls = pluginControls (hosted);

    for (size_t i = 0; i < namedKnobs.size(); ++i)
        controls[i]->setValue (nonDefaultKnobs.*namedKnobs[i].value);
}

// Restores the state into the prepared instance, which takes it with its next block, and
// expects the values. The plug-in keeps each control on its 0.001 grid, which can move the
// value the host sent by a rounding step; anything near a neighbouring step is a real error.
void expectRestores (juce::AudioPluginInstance& restorer,
                     const juce::MemoryBlock& state,
                     const std::array<float, numHostParameters>& values)
{
    restorer.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    runOneBlock (restorer);
    const auto restored = controlsThenHostBypass (restorer);

    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_NEAR (restored[i]->getValue(), values[i], 1.0e-6f) << restored[i]->getName (64);
}

class HostedBundle : public HostedBundleBase, public testing::WithParamInterface<Format>
{
protected:
    void SetUp() override
    {
        load (GetParam());
    }
};

INSTANTIATE_TEST_SUITE_P (Formats, HostedBundle, testing::ValuesIn (HostedFormats::all), HostedFormats::testNameOf);

class HostedVst3Bundle : public HostedBundleBase
{
protected:
    void SetUp() override
    {
        load (Format::vst3);
    }
};

TEST_P (HostedBundle, ListsTheFiveControlsWithTheirDefaultsAndAHostBypass)
{
    struct ExpectedControl
    {
        const char* name;
        float defaultValue;
    };

    constexpr std::array<ExpectedControl, 5> expected { {
        { "Level", 0.5f },
        { "Tone", 0.5f },
        { "Attack", 0.5f },
        { "Sustain", 0.5f },
        { "Bypass", 0.0f },
    } };

    const auto controls = pluginControls (*hosted);
    ASSERT_EQ (controls.size(), expected.size());

    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE (expected[i].name);
        EXPECT_EQ (controls[i]->getDefaultValue(), expected[i].defaultValue);
        EXPECT_EQ (controls[i]->getValue(), expected[i].defaultValue);
    }

    EXPECT_EQ (hosted->getBypassParameter()->getValue(), 0.0f);
}

TEST_F (HostedVst3Bundle, DescribesItselfAsAStereoEffect)
{
    const auto& description = plugin->getDescription();
    EXPECT_EQ (description.pluginFormatName, "VST3");
    EXPECT_EQ (description.name, "ZM-5 Compressor");
    EXPECT_EQ (description.manufacturerName, "Kestrine Verada");
    EXPECT_EQ (description.version, ZM5_VERSION);
    EXPECT_TRUE (description.category.contains ("Fx")) << description.category;
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (description.numInputChannels, 2);
    EXPECT_EQ (description.numOutputChannels, 2);
}

TEST_F (HostedVst3Bundle, ListsTheFiveParametersThenTheHostBypass)
{
    struct ExpectedParameter
    {
        const char* name;
        float defaultValue;
        const char* defaultText;
    };

    constexpr std::array<ExpectedParameter, numHostParameters> expected { {
        { "Level", 0.5f, "0.500" },
        { "Tone", 0.5f, "0.500" },
        { "Attack", 0.5f, "0.500" },
        { "Sustain", 0.5f, "0.500" },
        { "Bypass", 0.0f, "Off" },
        { "Bypass", 0.0f, "Off" },
    } };

    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE (expected[i].name);
        const auto& parameter = parameterAt (*hosted, i);
        EXPECT_EQ (parameter.getName (64), expected[i].name);
        EXPECT_EQ (parameter.getDefaultValue(), expected[i].defaultValue);
        EXPECT_EQ (parameter.getValue(), expected[i].defaultValue);
        EXPECT_EQ (parameter.getCurrentValueAsText(), expected[i].defaultText);
    }

    // Only the last one is the host's bypass; the plug-in's own "Bypass" is an ordinary parameter.
    const auto* hostBypass = hosted->getHostedParameter (hostBypassIndex);
    ASSERT_NE (hostBypass, nullptr);
    EXPECT_EQ (hostBypass->getParameterID(), juce::String (hostBypassParameterNumber));
    EXPECT_EQ (hosted->getBypassParameter(), hostBypass);
}

TEST_F (HostedVst3Bundle, AcceptsOnlyMatchingMonoOrStereoLayouts)
{
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();

    struct LayoutCase
    {
        juce::AudioChannelSet input;
        juce::AudioChannelSet output;
        bool accepted;
    };

    const std::array<LayoutCase, 4> cases { {
        { mono, mono, true },
        { stereo, stereo, true },
        { mono, stereo, false },
        { stereo, mono, false },
    } };

    // Not yet prepared, so the hosting asks the plug-in itself rather than guessing.
    for (const auto& layoutCase : cases)
    {
        SCOPED_TRACE (layoutCase.input.getDescription() + " in, " + layoutCase.output.getDescription() + " out");
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (layoutCase.input);
        layout.outputBuses.add (layoutCase.output);
        EXPECT_EQ (hosted->checkBusesLayoutSupported (layout), layoutCase.accepted);
    }
}

// The hosted instance processes the input exactly as a freshly prepared processor in
// process does, with the non-default knobs and its footswitch off.
void expectSoundsLikeTheProcessorInProcess (juce::AudioPluginInstance& hosted, const juce::AudioBuffer<float>& input)
{
    Zm5Processor inProcess;
    inProcess.prepareToPlay (sampleRate, blockSize);
    TestHelpers::applyKnobs (inProcess, nonDefaultKnobs);

    auto hostedOutput = input;
    auto inProcessOutput = input;
    TestHelpers::processInBlocks (hosted, hostedOutput, blockSize);
    TestHelpers::processInBlocks (inProcess, inProcessOutput, blockSize);
    TestHelpers::expectIdentical (hostedOutput, inProcessOutput);
}

TEST_P (HostedBundle, ProcessesExactlyLikeTheProcessorInProcess)
{
    hosted->prepareToPlay (sampleRate, blockSize);
    applyControls (*hosted);
    expectSoundsLikeTheProcessorInProcess (*hosted, TestHelpers::pluckedSignal (2, signalLength, sampleRate));
}

TEST_P (HostedBundle, StateRestoresEveryParameterIntoAFreshInstance)
{
    // A VST3 plug-in keeps the host's bypass in its state; an LV2 host keeps the values of
    // the control ports, the "enabled" port among them, in its state of the plug-in.
    for (const auto& savedCase : savedCases)
    {
        SCOPED_TRACE (savedCase.name);
        const auto saver = createInstance();
        const auto restorer = createInstance();
        ASSERT_NE (saver, nullptr);
        ASSERT_NE (restorer, nullptr);

        // The framework's LV2 hosting makes the plug-in anew when it prepares it, from the
        // ports' values as they were, and hands the host's changes to the ports with the next
        // block: both instances are prepared first, and the saver runs one block, as in a host.
        saver->prepareToPlay (sampleRate, blockSize);
        restorer->prepareToPlay (sampleRate, blockSize);
        const auto saved = controlsThenHostBypass (*saver);

        for (size_t i = 0; i < savedCase.values.size(); ++i)
            saved[i]->setValue (savedCase.values[i]);

        runOneBlock (*saver);
        juce::MemoryBlock state;
        saver->getStateInformation (state);
        expectRestores (*restorer, state, savedCase.values);
    }
}

TEST_P (HostedBundle, HostBypassPassesAudioThroughAndLeavesTheFootswitchOff)
{
    hosted->prepareToPlay (sampleRate, blockSize);
    applyControls (*hosted);
    auto* hostBypass = hosted->getBypassParameter();
    ASSERT_NE (hostBypass, nullptr);
    hostBypass->setValue (1.0f);

    const auto input = TestHelpers::pluckedSignal (2, signalLength, sampleRate);
    auto bypassed = input;
    TestHelpers::processInBlocks (*hosted, bypassed, blockSize);
    TestHelpers::expectIdentical (bypassed, input);

    // With the host bypass off again the plug-in must sound like a freshly prepared one
    // with the same controls and its footswitch off: nothing ran, and nothing moved it.
    hostBypass->setValue (0.0f);
    expectSoundsLikeTheProcessorInProcess (*hosted, input);
}

// A host's NaN reaches the plug-in's parameter with the next block; the plug-in puts it at
// the lower end of the control, so the audio stays finite whichever control it hit.
TEST_P (HostedBundle, ANonNumberFromTheHostKeepsTheAudioFinite)
{
    const auto input = TestHelpers::pluckedSignal (2, static_cast<int> (sampleRate / 2), sampleRate);

    for (size_t control = 0; control < namedKnobs.size(); ++control)
    {
        SCOPED_TRACE (namedKnobs[control].name);
        const auto instance = createInstance();
        ASSERT_NE (instance, nullptr);
        instance->prepareToPlay (sampleRate, blockSize);
        auto output = input;
        {
            const TestHelpers::ProvokedAssertion nanReachesTheRange { TestHelpers::rangeAssertion };
            pluginControls (*instance)[control]->setValue (std::numeric_limits<float>::quiet_NaN());
            TestHelpers::processInBlocks (*instance, output, blockSize);
        }
        TestHelpers::expectFiniteAndBounded (output, 2);
    }
}
} // namespace

namespace
{
// State blocks that the Linux build's VST3 gave the framework's VST3 hosting, as a host
// keeps them in a project, with the values of the saved cases: whichever system opens the
// project gets the same values back, and saves the same bytes again. Written once by the
// Linux build of version 1.0.0 and never written again, as saved projects never change.
TEST_F (HostedVst3Bundle, RestoresStatesSavedOnLinuxToTheSameValuesAndBytes)
{
    for (const auto& saved : savedCases)
    {
        SCOPED_TRACE (saved.savedOnLinux);
        juce::MemoryBlock state;
        ASSERT_TRUE (juce::File (ZM5_TEST_DATA_DIR)
                         .getChildFile ("saved-on-linux")
                         .getChildFile (saved.savedOnLinux)
                         .loadFileAsData (state));

        const auto restorer = createInstance();
        ASSERT_NE (restorer, nullptr);
        restorer->prepareToPlay (sampleRate, blockSize);
        expectRestores (*restorer, state, saved.values);

        juce::MemoryBlock savedAgain;
        restorer->getStateInformation (savedAgain);
        EXPECT_EQ (savedAgain, state) << savedAgain.toString();
    }
}
} // namespace

#if JUCE_PLUGINHOST_LV2
namespace
{
class HostedLv2Bundle : public HostedBundleBase
{
protected:
    void SetUp() override
    {
        load (Format::lv2);
    }
};

// Sessions saved with the LV2 of version 1.0.0, whose knobs were not control ports: the
// host's state of it (written by the framework's LV2 hosting, as lilv writes it for every
// lilv host) holds the knobs in the plug-in's state block alone. Opened now, the knobs come
// from that block, the new control ports at their defaults do not overwrite them, and a
// port the host changes afterwards moves its knob.
TEST_F (HostedLv2Bundle, OpensSessionsOfTheEarlierVersionWithTheirKnobs)
{
    const auto input = TestHelpers::pluckedSignal (2, signalLength, sampleRate);
    const auto loadSession = [this] (const char* file)
    {
        juce::MemoryBlock state;
        EXPECT_TRUE (
            juce::File (ZM5_TEST_DATA_DIR).getChildFile ("saved-on-linux").getChildFile (file).loadFileAsData (state));
        hosted->prepareToPlay (sampleRate, blockSize);
        hosted->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    };

    {
        SCOPED_TRACE ("footswitch on");
        loadSession ("footswitch-on.lv2state");
        auto output = input;
        TestHelpers::processInBlocks (*hosted, output, blockSize);
        TestHelpers::expectIdentical (output, input);
    }

    SCOPED_TRACE ("host bypass on");
    hosted = createInstance();
    ASSERT_NE (hosted, nullptr);
    loadSession ("host-bypass-on.lv2state");
    ASSERT_EQ (hosted->getBypassParameter()->getValue(), 1.0f);
    hosted->getBypassParameter()->setValue (0.0f);

    Zm5Processor reference;
    reference.prepareToPlay (sampleRate, blockSize);
    TestHelpers::applyKnobs (reference, { 0.999f, 0.001f, 0.0f, 1.0f });

    const auto half = signalLength / 2;
    auto output = input;
    auto expected = input;
    juce::AudioBuffer<float> firstHalf (output.getArrayOfWritePointers(), 2, 0, half);
    juce::AudioBuffer<float> secondHalf (output.getArrayOfWritePointers(), 2, half, signalLength - half);
    juce::AudioBuffer<float> expectedFirstHalf (expected.getArrayOfWritePointers(), 2, 0, half);
    juce::AudioBuffer<float> expectedSecondHalf (expected.getArrayOfWritePointers(), 2, half, signalLength - half);

    TestHelpers::processInBlocks (*hosted, firstHalf, blockSize);
    TestHelpers::processInBlocks (reference, expectedFirstHalf, blockSize);

    pluginControls (*hosted)[0]->setValue (0.3f);
    TestHelpers::setParameter (reference, ParameterIds::level, 0.3f);
    TestHelpers::processInBlocks (*hosted, secondHalf, blockSize);
    TestHelpers::processInBlocks (reference, expectedSecondHalf, blockSize);

    TestHelpers::expectIdentical (output, expected);
}
} // namespace
#endif
