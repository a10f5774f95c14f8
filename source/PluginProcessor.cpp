#include "PluginProcessor.h"

#include "ChainKernels.h"
#include "PluginEditor.h"
#include "SavedState.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int maxProcessedChannels = 2;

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
    sampleRateHz = sampleRate;

    for (auto& channel : channelStates)
    {
        channel.detector = {};
        channel.toneFilter = {};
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

    if (footswitchIsOn (bypassParam->load()))
        return;

    using SignalPathStages::Control;
    SignalPathStages::Controls targets;
    targets[Control::level] = levelParam->load();
    targets[Control::tone] = toneParam->load();
    targets[Control::attack] = attackParam->load();
    targets[Control::sustain] = sustainParam->load();

    const auto numChannels = std::min (buffer.getNumChannels(), maxProcessedChannels);

    if (numChannels == 0)
        return;

    const auto fs = static_cast<float> (sampleRateHz);
    const BlockCoefficients block { fs,
                                    1.0f - std::exp (-1.0f / (PedalCurves::smoothingSeconds * fs)),
                                    1.0f - std::exp (-1.0f / (PedalCurves::releaseSeconds * fs)) };

    if (numSamples == 0)
        return;

    for (auto channel = 0; channel < numChannels; ++channel)
        processChannel (
            channelStates[static_cast<size_t> (channel)], buffer.getWritePointer (channel), numSamples, targets, block);
}

namespace
{
// Samples processed per pass: small enough for the per-sample scratch to live on the
// stack, large enough for the vectorised passes to run at full width.
constexpr int chunkSize = 256;

// Per-sample scratch of one chunk: the smoothed controls, the detector's input and
// envelope, and the coefficients in force at each sample.
struct ChunkScratch
{
    using Lane = std::array<float, chunkSize>;

    alignas (32) std::array<Lane, 4> smoothed;
    alignas (32) Lane magnitudes;
    alignas (32) Lane envelopes;
    alignas (32) Lane oneMinusAttack;
    alignas (32) Lane thresholdDb;
    alignas (32) Lane slope;
    alignas (32) Lane makeUpDb;
    alignas (32) Lane oneMinusPole;
    alignas (32) Lane outputFactor;

    SignalPathStages::ControlLanes smoothedLanes() noexcept
    {
        return { smoothed[0].data(), smoothed[1].data(), smoothed[2].data(), smoothed[3].data() };
    }

    ChainKernels::ControlLanes controlLanes() const noexcept
    {
        using SignalPathStages::Control;
        const auto lane = [this] (Control control) { return smoothed[static_cast<size_t> (control)].data(); };
        return { lane (Control::level), lane (Control::tone), lane (Control::attack), lane (Control::sustain) };
    }

    ChainKernels::CoefficientLanes coefficientLanes() noexcept
    {
        return { oneMinusAttack.data(), thresholdDb.data(),  slope.data(),
                 makeUpDb.data(),       oneMinusPole.data(), outputFactor.data() };
    }

    SignalPathStages::GlidingCoefficients glidingCoefficients() const noexcept
    {
        return { oneMinusAttack.data(),
                 { thresholdDb.data(), slope.data(), makeUpDb.data() },
                 oneMinusPole.data(),
                 outputFactor.data() };
    }

    SignalPathStages::SteadyCoefficients steadyCoefficientsAt (int index) const noexcept
    {
        const auto i = static_cast<size_t> (index);
        return {
            { oneMinusAttack[i] }, { thresholdDb[i], slope[i], makeUpDb[i] }, { oneMinusPole[i] }, { outputFactor[i] }
        };
    }
};

// The stages after the smoother, for one chunk of taken input whose magnitudes are in the
// scratch.
template <typename Coefficients>
void runStages (SignalPathStages::ChannelState& channel,
                float* chunk,
                int length,
                ChunkScratch& scratch,
                Coefficients coefficients,
                float oneMinusRelease,
                bool beyondFullScale) noexcept
{
    channel.detector.process (
        scratch.magnitudes.data(), scratch.envelopes.data(), length, coefficients.oneMinusAttack, oneMinusRelease);
    SignalPathStages::applyGains (scratch.envelopes.data(), coefficients.curve, chunk, length, beyondFullScale);
    channel.toneFilter.process (chunk, length, coefficients.oneMinusPole);
    SignalPathStages::OutputStage::process (chunk, length, coefficients.outputFactor);
}
} // namespace

// The chain runs in passes over chunks of samples. The recurrences (smoothing, detector,
// tone filter) go sample by sample with exactly the arithmetic of the one-sample-at-a-time
// chain; the gain computer, the output level and the clipper, which sit on no recurrence,
// run over whole chunks.
void Zm5Processor::processChannel (SignalPathStages::ChannelState& channel,
                                   float* samples,
                                   int numSamples,
                                   const SignalPathStages::Controls& targets,
                                   const BlockCoefficients& block) noexcept
{
    channel.smoother.aimAt (targets, block.sampleRate);
    ChunkScratch scratch;

    for (auto start = 0; start < numSamples; start += chunkSize)
    {
        const auto length = std::min (chunkSize, numSamples - start);
        auto* chunk = samples + start;
        const auto beyondFullScale = ChainKernels::takeInput (chunk, scratch.magnitudes.data(), length) > 0;

        if (channel.smoother.hasStalled())
        {
            runStages (
                channel, chunk, length, scratch, channel.steadyCoefficients, block.oneMinusRelease, beyondFullScale);
            continue;
        }

        channel.smoother.glide (block.oneMinusSmoothing, scratch.smoothedLanes(), length);
        ChainKernels::computeCoefficients (
            scratch.controlLanes(), block.sampleRate, scratch.coefficientLanes(), length);
        channel.steadyCoefficients = scratch.steadyCoefficientsAt (length - 1);
        runStages (
            channel, chunk, length, scratch, scratch.glidingCoefficients(), block.oneMinusRelease, beyondFullScale);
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
    if (! SavedState::parserCanRead (data, sizeInBytes))
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);

    // Tag names are compared exactly: the framework's own comparison ignores case.
    const auto& stateType = apvts.state.getType();

    if (xml == nullptr || xml->getTagName() != stateType.toString())
        return;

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
