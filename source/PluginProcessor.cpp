#include "PluginProcessor.h"

#include "GainComputer.h"

#include <algorithm>
#include <cmath>
#include <limits>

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
    const BlockCoefficients coefficients { fs,
                                           1.0f - std::exp (-1.0f / (0.005f * fs)),
                                           1.0f - std::exp (-1.0f / (0.2f * fs)) };

    if (numSamples == 0)
        return;

    for (auto channel = 0; channel < numChannels; ++channel)
        processChannel (channelStates[static_cast<size_t> (channel)],
                        buffer.getWritePointer (channel),
                        numSamples,
                        targets,
                        coefficients);
}

namespace
{
// Samples processed per pass: small enough for the per-sample scratch to live on the
// stack, large enough for the vectorised passes to run at full width.
constexpr int chunkSize = 64;

enum Control : size_t
{
    levelControl,
    toneControl,
    attackControl,
    sustainControl
};

// Forms the coefficients that depend on the controls whose smoothed values changed.
void updateCoefficients (ChainCoefficients& c,
                         const std::array<float, 4>& smoothed,
                         const std::array<bool, 4>& changed,
                         float fs) noexcept
{
    if (changed[levelControl])
    {
        // Level: (2 * level)^2, silent at 0, unity at 0.5, +12 dB at 1.
        const auto level = smoothed[levelControl];
        c.outputFactor = (level + level) * (level + level);
    }

    if (changed[toneControl])
    {
        // Tone: a one-pole low-pass from 2 kHz at 0 to 16 kHz at 1, after the gain.
        c.oneMinusPole = 1.0f - std::exp (std::exp2 (3.0f * smoothed[toneControl]) * 2000.0f * -6.2831855f / fs);
    }

    if (changed[attackControl])
    {
        // Attack runs from 100 ms at 0 down to 0.2 ms at 1; release is fixed at 200 ms.
        c.attackSeconds = std::pow (0.002f, smoothed[attackControl]) * 0.1f;
        c.attackReady = false;
    }

    if (changed[sustainControl])
    {
        // Sustain sets the threshold (-6 to -36 dB), the ratio (1.5:1 to 10:1) and the
        // make-up gain (0 to 10.5 dB) together.
        const auto sustain = smoothed[sustainControl];
        c.thresholdDb = sustain * -30.0f + -6.0f;
        c.slope = 1.0f - 1.0f / (sustain * 8.5f + 1.5f);
        c.makeUpDb = sustain * 10.5f;
    }
}

float oneMinusAttack (ChainCoefficients& c, float fs) noexcept
{
    if (! c.attackReady)
    {
        c.oneMinusAttack = 1.0f - std::exp (-1.0f / (c.attackSeconds * fs));
        c.attackReady = true;
    }

    return c.oneMinusAttack;
}

// A non-finite sample is treated as silence, so one bad sample cannot leave the
// detector or the filter stuck at NaN for the rest of the session.
float sanitised (float sample) noexcept
{
    return std::abs (sample) <= std::numeric_limits<float>::max() ? sample : 0.0f;
}

// Per-sample scratch of one chunk: the detector's envelope and the coefficients in
// force at each sample.
struct ChunkScratch
{
    alignas (32) std::array<float, chunkSize> rectified;
    alignas (32) std::array<float, chunkSize> envelope;
    alignas (32) std::array<float, chunkSize> thresholdDb;
    alignas (32) std::array<float, chunkSize> slope;
    alignas (32) std::array<float, chunkSize> makeUpDb;
    alignas (32) std::array<float, chunkSize> oneMinusPole;
    alignas (32) std::array<float, chunkSize> outputFactor;

    void fill (const ChainCoefficients& c, int from, int to) noexcept
    {
        const auto first = static_cast<size_t> (from);
        const auto count = static_cast<size_t> (to - from);
        std::fill_n (thresholdDb.begin() + first, count, c.thresholdDb);
        std::fill_n (slope.begin() + first, count, c.slope);
        std::fill_n (makeUpDb.begin() + first, count, c.makeUpDb);
        std::fill_n (oneMinusPole.begin() + first, count, c.oneMinusPole);
        std::fill_n (outputFactor.begin() + first, count, c.outputFactor);
    }
};
} // namespace

// The chain runs in passes over chunks of samples. The recurrences (smoothing, detector,
// tone filter) go sample by sample with exactly the arithmetic of the one-sample-at-a-time
// chain; the gain computer, the output level and the clipper, which sit on no recurrence,
// run over whole chunks.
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
    auto& c = state.coefficients;

    if (state.coefficientsSampleRate != fs)
    {
        updateCoefficients (c, state.smoothed, { true, true, true, true }, fs);
        state.coefficientsSampleRate = fs;
        state.settled = false;
    }

    if (state.settledTargets != targets)
        state.settled = false;

    ChunkScratch scratch;

    for (auto start = 0; start < numSamples; start += chunkSize)
    {
        const auto length = std::min (chunkSize, numSamples - start);
        auto* chunk = samples + start;

        for (auto i = 0; i < length; ++i)
        {
            const auto x = sanitised (chunk[i]);
            chunk[i] = x;
            scratch.rectified[static_cast<size_t> (i)] = std::abs (x);
        }

        auto i = 0;

        // While the controls glide, smooth and form the coefficients sample by sample.
        for (; i < length && ! state.settled; ++i)
        {
            std::array<bool, 4> changed {};
            auto anyChanged = false;

            for (size_t p = 0; p < state.smoothed.size(); ++p)
            {
                const auto previous = state.smoothed[p];
                state.smoothed[p] = (targets[p] - previous) * coefficients.oneMinusSmoothing + previous;
                changed[p] = state.smoothed[p] != previous;
                anyChanged = anyChanged || changed[p];
            }

            if (anyChanged)
            {
                updateCoefficients (c, state.smoothed, changed, fs);
            }
            else
            {
                state.settled = true;
                state.settledTargets = targets;
            }

            scratch.fill (c, i, i + 1);

            const auto rectified = scratch.rectified[static_cast<size_t> (i)];
            const auto oneMinusK = rectified > state.envelope ? oneMinusAttack (c, fs) : coefficients.oneMinusRelease;
            state.envelope = (rectified - state.envelope) * oneMinusK + state.envelope;
            scratch.envelope[static_cast<size_t> (i)] = state.envelope;
        }

        // Once settled, the coefficients hold for the rest of the block.
        if (i < length)
        {
            scratch.fill (c, i, length);
            const auto rising = oneMinusAttack (c, fs);
            const auto falling = coefficients.oneMinusRelease;
            auto envelope = state.envelope;

            for (; i < length; ++i)
            {
                const auto index = static_cast<size_t> (i);
                const auto rectified = scratch.rectified[index];
                envelope = (rectified - envelope) * (rectified > envelope ? rising : falling) + envelope;
                scratch.envelope[index] = envelope;
            }

            state.envelope = envelope;
        }

        GainComputer::applyGains (scratch.envelope.data(),
                                  { scratch.thresholdDb.data(), scratch.slope.data(), scratch.makeUpDb.data() },
                                  chunk,
                                  length);

        auto toneState = state.toneState;

        for (i = 0; i < length; ++i)
        {
            const auto index = static_cast<size_t> (i);
            toneState = (chunk[i] - toneState) * scratch.oneMinusPole[index] + toneState;
            chunk[i] = toneState;
        }

        state.toneState = toneState;

        auto aboveKnee = 0;

        for (i = 0; i < length; ++i)
        {
            chunk[i] *= scratch.outputFactor[static_cast<size_t> (i)];
            aboveKnee += std::abs (chunk[i]) > clipKnee ? 1 : 0;
        }

        // Peaks above the clipper's knee are rare enough to take one at a time.
        if (aboveKnee > 0)
            for (i = 0; i < length; ++i)
                chunk[i] = softClip (chunk[i]);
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
    return new juce::GenericAudioProcessorEditor (*this);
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
