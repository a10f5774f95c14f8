#include "TestHelpers.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>

// The built bundle loaded the way a host loads it, through the framework's own VST3
// hosting: what the host is told, what it can set, and what it hears.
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

// Non-default settings of the four controls, in the order the host lists them.
struct ControlSetting
{
    const char* id;
    float value;
};

constexpr std::array<ControlSetting, 4> nonDefaultControls { {
    { ParameterIds::level, 0.72f },
    { ParameterIds::tone, 0.31f },
    { ParameterIds::attack, 0.86f },
    { ParameterIds::sustain, 0.64f },
} };

// Instances only reach the tests once their parameter count is checked, see createInstance().
juce::AudioProcessorParameter& parameterAt (const juce::AudioPluginInstance& instance, size_t index)
{
    return *instance.getParameters().getUnchecked (static_cast<int> (index));
}

void applyControls (juce::AudioPluginInstance& hosted)
{
    for (size_t i = 0; i < nonDefaultControls.size(); ++i)
        parameterAt (hosted, i).setValue (nonDefaultControls[i].value);
}

void applyControls (Zm5Processor& processor)
{
    for (const auto& control : nonDefaultControls)
        TestHelpers::setParameter (processor, control.id, control.value);
}

juce::File bundleDirectory()
{
    // The shared object lives in <bundle>/Contents/x86_64-linux/.
    return juce::File (ZM5_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
}

class HostedBundle : public testing::Test
{
protected:
    void SetUp() override
    {
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, bundleDirectory().getFullPathName());
        ASSERT_EQ (found.size(), 1) << "bundle " << bundleDirectory().getFullPathName();
        description = *found.getFirst();

        hosted = createInstance();
        ASSERT_NE (hosted, nullptr);
    }

    std::unique_ptr<juce::AudioPluginInstance> createInstance()
    {
        juce::String error;
        auto instance = format.createInstanceFromDescription (description, sampleRate, blockSize, error);

        if (instance == nullptr)
        {
            ADD_FAILURE() << "the host could not create an instance: " << error;
            return nullptr;
        }

        // Every test reaches the parameters by their place in the host's list.
        if (instance->getParameters().size() != numHostParameters)
        {
            ADD_FAILURE() << "the host lists " << instance->getParameters().size() << " parameters";
            return nullptr;
        }

        return instance;
    }

    juce::VST3PluginFormat format;
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> hosted;
};

TEST_F (HostedBundle, DescribesItselfAsAStereoEffect)
{
    EXPECT_EQ (description.pluginFormatName, "VST3");
    EXPECT_EQ (description.name, "ZM-5 Compressor");
    EXPECT_EQ (description.manufacturerName, "Kestrine Verada");
    EXPECT_EQ (description.version, "1.0.0");
    EXPECT_TRUE (description.category.contains ("Fx")) << description.category;
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (description.numInputChannels, 2);
    EXPECT_EQ (description.numOutputChannels, 2);
}

TEST_F (HostedBundle, ListsTheFiveParametersThenTheHostBypass)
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

TEST_F (HostedBundle, AcceptsOnlyMatchingMonoOrStereoLayouts)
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

TEST_F (HostedBundle, ProcessesExactlyLikeTheProcessorInProcess)
{
    Zm5Processor inProcess;
    hosted->prepareToPlay (sampleRate, blockSize);
    inProcess.prepareToPlay (sampleRate, blockSize);
    applyControls (*hosted);
    applyControls (inProcess);

    const auto input = TestHelpers::pluckedSignal (2, signalLength, sampleRate);
    auto hostedOutput = input;
    auto inProcessOutput = input;
    TestHelpers::processInBlocks (*hosted, hostedOutput, blockSize);
    TestHelpers::processInBlocks (inProcess, inProcessOutput, blockSize);

    TestHelpers::expectIdentical (hostedOutput, inProcessOutput);
}

TEST_F (HostedBundle, StateRestoresEveryParameterIntoAFreshInstance)
{
    // All six as the host sees them: the plug-in's five, then the host bypass. The two
    // bypasses are set opposite ways so that a mix-up between them shows.
    struct SavedCase
    {
        const char* name;
        std::array<float, numHostParameters> values;
    };

    constexpr std::array<SavedCase, 2> cases { {
        { "footswitch on, host bypass off", { 0.123f, 0.876f, 0.345f, 0.654f, 1.0f, 0.0f } },
        { "footswitch off, host bypass on", { 0.999f, 0.001f, 0.0f, 1.0f, 0.0f, 1.0f } },
    } };

    for (const auto& savedCase : cases)
    {
        SCOPED_TRACE (savedCase.name);
        const auto saver = createInstance();
        const auto restorer = createInstance();
        ASSERT_NE (saver, nullptr);
        ASSERT_NE (restorer, nullptr);

        for (size_t i = 0; i < savedCase.values.size(); ++i)
            parameterAt (*saver, i).setValue (savedCase.values[i]);

        juce::MemoryBlock state;
        saver->getStateInformation (state);
        restorer->setStateInformation (state.getData(), static_cast<int> (state.getSize()));

        // The plug-in keeps each control on its 0.001 grid, which can move the value the
        // host sent by a rounding step; anything near a neighbouring step is a real error.
        for (size_t i = 0; i < savedCase.values.size(); ++i)
            EXPECT_NEAR (parameterAt (*restorer, i).getValue(), savedCase.values[i], 1.0e-6f) << "parameter " << i;
    }
}

TEST_F (HostedBundle, HostBypassPassesAudioThroughAndLeavesTheFootswitchOff)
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
    Zm5Processor reference;
    reference.prepareToPlay (sampleRate, blockSize);
    applyControls (reference);

    auto resumed = input;
    auto expected = input;
    TestHelpers::processInBlocks (*hosted, resumed, blockSize);
    TestHelpers::processInBlocks (reference, expected, blockSize);
    TestHelpers::expectIdentical (resumed, expected);
}

// A host's NaN reaches the plug-in's parameter with the next block; the plug-in puts it at
// the lower end of the control, so the audio stays finite whichever control it hit.
TEST_F (HostedBundle, ANonNumberFromTheHostKeepsTheAudioFinite)
{
    const auto input = TestHelpers::pluckedSignal (2, static_cast<int> (sampleRate / 2), sampleRate);

    for (size_t control = 0; control < nonDefaultControls.size(); ++control)
    {
        SCOPED_TRACE (nonDefaultControls[control].id);
        const auto instance = createInstance();
        ASSERT_NE (instance, nullptr);
        instance->prepareToPlay (sampleRate, blockSize);
        parameterAt (*instance, control).setValue (std::numeric_limits<float>::quiet_NaN());

        auto output = input;
        TestHelpers::processInBlocks (*instance, output, blockSize);
        TestHelpers::expectFiniteAndBounded (output, 2);
    }
}
} // namespace
