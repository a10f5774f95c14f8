#include "PluginProcessor.h"

#include "PluginEditor.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int maxProcessedChannels = 2;

// Above the knee at 0.85 the clipper fills the remaining 0.15 up to full scale
// with a tanh curve that meets the straight line with the same slope.
constexpr float clipKnee = 0.85f;
constexpr float clipSpan = 0.15f;

float softClip (float sample) noexcept
{
    const auto magnitude = std::abs (sample);

    if (! (magnitude > clipKnee))
        return sample;

    return std::copysign (clipKnee + clipSpan * std::tanh ((magnitude - clipKnee) / clipSpan), sample);
}

// Soft-knee gain reduction in dB for a level `over` dB above the threshold: a
// quadratic knee 6 dB wide, centred on the threshold, joins the two straight parts.
float gainReductionDb (float over, float slope) noexcept
{
    if (over <= -3.0f)
        return 0.0f;

    if (over >= 3.0f)
        return slope * over;

    return slope * (over + 3.0f) * (over + 3.0f) / 12.0f;
}

std::unique_ptr<juce::AudioParameterFloat> makeControl (const char* id, const char* name)
{
    return std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { id, 1 }, name, juce::NormalisableRange<float> { 0.0f, 1.0f, 0.001f, 1.0f, false }, 0.5f);
}

// A saved value that is not a finite number ("nan", "inf") would reach the parameter
// as NaN or infinity, which the framework's range clamping does not catch. Such an
// entry is dropped, so it counts as missing and the parameter takes its default.
void dropNonFiniteValues (juce::ValueTree& parameterTree)
{
    static const juce::Identifier valueProperty { "value" };

    for (auto index = parameterTree.getNumChildren(); --index >= 0;)
    {
        const auto entry = parameterTree.getChild (index);

        if (entry.hasProperty (valueProperty) && ! std::isfinite (static_cast<double> (entry[valueProperty])))
            parameterTree.removeChild (index, nullptr);
    }
}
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
        std::make_unique<juce::AudioParameterBool> (juce::ParameterID { ParameterIds::bypass, 1 }, "Bypass", false));
    return { parameters.begin(), parameters.end() };
}

const juce::String Zm5Processor::getName() const
{
    return "ZM-5 Compressor";
}

void Zm5Processor::prepareToPlay (double sampleRate, int)
{
    sampleRateHz = sampleRate;

    for (auto& state : channelStates)
    {
        state.envelope = 0.0f;
        state.toneState = 0.0f;
        state.primed = true;
    }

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

    if (bypassParam->load() > 0.5f)
        return;

    const std::array<float, 4> targets {
        levelParam->load(), toneParam->load(), attackParam->load(), sustainParam->load()
    };

    const auto numChannels = std::min (buffer.getNumChannels(), maxProcessedChannels);

    if (numChannels == 0)
        return;

    const auto fs = static_cast<float> (sampleRateHz);
    const BlockCoefficients coefficients { fs, std::exp (-1.0f / (0.005f * fs)), std::exp (-1.0f / (0.2f * fs)) };

    if (numSamples == 0)
        return;

    for (auto channel = 0; channel < numChannels; ++channel)
        processChannel (channelStates[static_cast<size_t> (channel)],
                        buffer.getWritePointer (channel),
                        numSamples,
                        targets,
                        coefficients);
}

void Zm5Processor::processChannel (ChannelState& state,
                                   float* samples,
                                   int numSamples,
                                   const std::array<float, 4>& targets,
                                   const BlockCoefficients& coefficients) noexcept
{
    // A block processed before any prepareToPlay starts from cleared detector and filter.
    if (! state.primed)
    {
        state.toneState = 0.0f;
        state.envelope = 0.0f;
        state.primed = true;
    }

    const auto fs = coefficients.sampleRate;

    for (auto i = 0; i < numSamples; ++i)
    {
        for (size_t p = 0; p < state.smoothed.size(); ++p)
            state.smoothed[p] = (targets[p] - state.smoothed[p]) * (1.0f - coefficients.smoothing) + state.smoothed[p];

        const auto [level, tone, attack, sustain] = state.smoothed;

        // A non-finite sample is treated as silence, so one bad sample cannot leave
        // the detector or the filter stuck at NaN for the rest of the session.
        const auto input = std::isfinite (samples[i]) ? samples[i] : 0.0f;
        const auto rectified = std::abs (input);

        // Attack runs from 100 ms at 0 down to 0.2 ms at 1; release is fixed at 200 ms.
        const auto attackSeconds = std::pow (0.002f, attack) * 0.1f;
        const auto detectorCoefficient =
            rectified > state.envelope ? std::exp (-1.0f / (attackSeconds * fs)) : coefficients.release;
        state.envelope = (rectified - state.envelope) * (1.0f - detectorCoefficient) + state.envelope;

        const auto levelDb = 20.0f * std::log10 (std::max (state.envelope, 1.0e-6f));
        const auto thresholdDb = sustain * -30.0f + -6.0f;
        const auto ratio = sustain * 8.5f + 1.5f;
        const auto slope = 1.0f - 1.0f / ratio;
        const auto reductionDb = gainReductionDb (levelDb - thresholdDb, slope);
        const auto makeUpDb = sustain * 10.5f;
        const auto gain = std::pow (10.0f, (makeUpDb - reductionDb) / 20.0f);

        // Tone: a one-pole low-pass from 2 kHz at 0 to 16 kHz at 1, after the gain.
        const auto cutoffHz = std::exp2 (3.0f * tone) * 2000.0f;
        const auto pole = std::exp (cutoffHz * -6.2831855f / fs);
        state.toneState = (input * gain - state.toneState) * (1.0f - pole) + state.toneState;

        // Level: (2 * level)^2, silent at 0, unity at 0.5, +12 dB at 1.
        samples[i] = softClip ((level + level) * (level + level) * state.toneState);
    }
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
    const auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || ! xml->hasTagName (apvts.state.getType()))
        return;

    auto restored = juce::ValueTree::fromXml (*xml);
    dropNonFiniteValues (restored);
    apvts.replaceState (restored);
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
