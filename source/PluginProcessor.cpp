#include "PluginProcessor.h"

#include "PluginEditor.h"
#include "SavedState.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float controlStep = 0.001f;

// The framework clamps a host's normalised value into 0 to 1 but lets NaN through, on to
// the raw value that the signal path reads. The controls snap to their grid as the
// framework's own snapping does, and NaN snaps to the lower end, which is also where the
// framework's switch puts it (off).
float snapToControlGrid (float start, float end, float value)
{
    const auto snapped = start + controlStep * std::floor ((value - start) / controlStep + 0.5f);
    return snapped > start ? std::min (snapped, end) : start;
}

std::unique_ptr<juce::AudioParameterFloat> makeControl (const char* id, const char* name)
{
    juce::NormalisableRange<float> range { 0.0f, 1.0f, nullptr, nullptr, snapToControlGrid };
    // The snapping function takes over from the interval, which still sets the decimals
    // of the parameter's text and the knobs' steps.
    range.interval = controlStep;
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name, range, 0.5f);
}

// The framework's switch keeps whatever number a host sends it (NaN, -1e38, 7) and reports
// it back as its value, from which the raw value is derived. This one reads exactly off or
// on, as the switch itself decides: on from 0.5 up.
class FootswitchParameter final : public juce::AudioParameterBool
{
public:
    using juce::AudioParameterBool::AudioParameterBool;

private:
    float getValue() const override
    {
        return get() ? 1.0f : 0.0f;
    }
};

} // namespace

Zm5Processor::Zm5Processor() :
    juce::AudioProcessor (BusesProperties()
                              .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                              .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
    apvts (*this, nullptr, "PARAMS", createLayout())
{
    levelParam = apvts.getRawParameterValue (ParameterIds::level);
    toneParam = apvts.getRawParameterValue (ParameterIds::tone);
    attackParam = apvts.getRawParameterValue (ParameterIds::attack);
    sustainParam = apvts.getRawParameterValue (ParameterIds::sustain);
    bypassParam = apvts.getRawParameterValue (ParameterIds::bypass);
}

Zm5Processor::~Zm5Processor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout Zm5Processor::createLayout()
{
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> parameters;
    parameters.push_back (makeControl (ParameterIds::level, "Level"));
    parameters.push_back (makeControl (ParameterIds::tone, "Tone"));
    parameters.push_back (makeControl (ParameterIds::attack, "Attack"));
    parameters.push_back (makeControl (ParameterIds::sustain, "Sustain"));
    parameters.push_back (
        std::make_unique<FootswitchParameter> (juce::ParameterID { ParameterIds::bypass, 1 }, "Bypass", false));
    return { parameters.begin(), parameters.end() };
}

const juce::String Zm5Processor::getName() const
{
    return "ZM-5 Compressor";
}

void Zm5Processor::prepareToPlay (double sampleRate, int)
{
    chain.prepare (sampleRate);
    setLatencySamples (0);
}

void Zm5Processor::releaseResources() {}

void Zm5Processor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;

    const auto numSamples = buffer.getNumSamples();
    const auto outputsToClear = std::min (getTotalNumOutputChannels(), buffer.getNumChannels());

    for (auto channel = getTotalNumInputChannels(); channel < outputsToClear; ++channel)
        buffer.clear (channel, 0, numSamples);

    if (footswitchIsOn (bypassParam->load()))
        return;

    using SignalPath::Control;
    SignalPath::Controls targets;
    targets[Control::level] = levelParam->load();
    targets[Control::tone] = toneParam->load();
    targets[Control::attack] = attackParam->load();
    targets[Control::sustain] = sustainParam->load();

    const auto numChannels = std::min (buffer.getNumChannels(), SignalPath::Chain::maxChannels);

    if (numChannels == 0 || numSamples == 0)
        return;

    chain.process ({ buffer.getWritePointer (0), numChannels > 1 ? buffer.getWritePointer (1) : nullptr },
                   numChannels,
                   numSamples,
                   targets);
}

double Zm5Processor::getTailLengthSeconds() const
{
    return 0.0;
}

bool Zm5Processor::acceptsMidi() const
{
    return false;
}

bool Zm5Processor::producesMidi() const
{
    return false;
}

bool Zm5Processor::isMidiEffect() const
{
    return false;
}

juce::AudioProcessorEditor* Zm5Processor::createEditor()
{
    return new Zm5Editor (*this);
}

bool Zm5Processor::hasEditor() const
{
    return true;
}

int Zm5Processor::getNumPrograms()
{
    return 1;
}

int Zm5Processor::getCurrentProgram()
{
    return 0;
}

void Zm5Processor::setCurrentProgram (int) {}

// Hosts and validators expect every listed program to have a name.
const juce::String Zm5Processor::getProgramName (int index)
{
    return index == 0 ? "Default" : juce::String();
}

void Zm5Processor::changeProgramName (int, const juce::String&) {}

void Zm5Processor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = apvts.copyState();
    const auto xml = state.createXml();
    copyXmlToBinary (*xml, destData);
}

void Zm5Processor::setStateInformation (const void* data, int sizeInBytes)
{
    if (! SavedState::parserCanRead (data, sizeInBytes))
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);

    // Tag names are compared exactly: the framework's own comparison ignores case.
    const auto& stateType = apvts.state.getType();

    if (xml == nullptr || xml->getTagName() != stateType.toString())
        return;

    SavedState::dropText (*xml);
    apvts.replaceState (SavedState::rebuiltEntries (juce::ValueTree::fromXml (*xml), stateType, getParameters()));
}

bool Zm5Processor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    const auto output = layouts.getMainOutputChannelSet();

    if (input != output)
        return false;

    return input == juce::AudioChannelSet::mono() || input == juce::AudioChannelSet::stereo();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new Zm5Processor();
}
