#include "PluginProcessor.h"

#include "ChainKernels.h"
#include "PluginEditor.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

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

// A state block is a magic number, the length of the XML text and the text. The framework's
// XML parser has three faults that such text could reach, so the text is checked first:
// - after a byte that announces a multi-byte UTF-8 sequence that is not there (0xFF, or a
//   lead byte at the end of the text) it steps over the terminating zero and reads on past
//   the end of its copy, so the text must be valid UTF-8;
// - it never returns from text inside an element that follows a processing instruction
//   ("<?x?>text"), so the only one allowed is the declaration that opens the document;
// - after a character reference in text near the end it can step past the end as well, so
//   the text may hold none: the plug-in's own states never need one.
bool parserCanReadText (const void* data, int sizeInBytes)
{
    constexpr auto headerSize = 8;

    if (sizeInBytes <= headerSize)
        return true;

    const auto* bytes = static_cast<const char*> (data);
    const auto length = static_cast<int> (juce::ByteOrder::littleEndianInt (bytes + 4));
    const auto textSize = std::min (sizeInBytes - headerSize, length);

    if (textSize <= 0)
        return true;

    const std::string_view text { bytes + headerSize, static_cast<size_t> (textSize) };
    return juce::CharPointer_UTF8::isValidString (text.data(), textSize) &&
           text.find ("<?", 1) == std::string_view::npos && text.find ('&') == std::string_view::npos;
}

// The restored tree rebuilt as the parameters will take it: one PARAM entry per parameter,
// holding the value that the parameter takes from the last entry with its ID (the one the
// framework would apply) and standing where that entry stood. A parameter that the tree
// does not name, or whose last entry has no usable value, takes its default, as the
// framework gives it; the entries of parameters that the tree does not name follow the
// others in the framework's order, by ID. With every value already the one its parameter
// ends up with, the framework writes nothing into the tree afterwards (it would write only
// into the entries of parameters that change), so a restore followed by a save gives the
// same bytes. Anything else in the tree is dropped: kept, stray or repeated entries would
// be saved again beside the real ones and could restore to other values. A value that is
// not a finite number ("nan", "inf") would reach the parameter as NaN or infinity, which
// the framework's range clamping does not catch: it counts as no value.
juce::ValueTree parameterEntries (const juce::ValueTree& restored,
                                  const juce::Identifier& stateType,
                                  const juce::Array<juce::AudioProcessorParameter*>& parameters)
{
    static const juce::Identifier entryType { "PARAM" };
    static const juce::Identifier idProperty { "id" };
    static const juce::Identifier valueProperty { "value" };

    struct Entry
    {
        int position;
        juce::String id;
        float value;
    };

    std::vector<Entry> named, unnamed;

    for (const auto* parameter : parameters)
    {
        const auto& ranged = dynamic_cast<const juce::RangedAudioParameter&> (*parameter);
        const auto id = ranged.getParameterID();
        auto normalised = ranged.getDefaultValue();
        auto position = -1;

        for (auto index = restored.getNumChildren(); --index >= 0 && position < 0;)
        {
            const auto candidate = restored.getChild (index);

            if (candidate[idProperty].toString() != id)
                continue;

            position = index;
            const auto value = static_cast<double> (candidate[valueProperty]);

            if (candidate.hasProperty (valueProperty) && std::isfinite (value))
            {
                constexpr auto largest = static_cast<double> (std::numeric_limits<float>::max());
                normalised = ranged.convertTo0to1 (static_cast<float> (juce::jlimit (-largest, largest, value)));
            }
        }

        (position >= 0 ? named : unnamed).push_back ({ position, id, ranged.convertFrom0to1 (normalised) });
    }

    std::sort (named.begin(), named.end(), [] (const auto& a, const auto& b) { return a.position < b.position; });
    std::sort (unnamed.begin(), unnamed.end(), [] (const auto& a, const auto& b) { return a.id < b.id; });
    juce::ValueTree entries { stateType };

    for (const auto* group : { &named, &unnamed })
    {
        for (const auto& [position, id, value] : *group)
        {
            juce::ValueTree entry { entryType };
            entry.setProperty (idProperty, id, nullptr);
            entry.setProperty (valueProperty, value, nullptr);
            entries.appendChild (entry, nullptr);
        }
    }

    return entries;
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
constexpr int chunkSize = 256;

// Per-sample scratch of one chunk: the smoothed controls, the detector's input and
// envelope, and the coefficients in force at each sample.
struct ChunkScratch
{
    using Lane = std::array<float, chunkSize>;

    alignas (32) std::array<Lane, 4> smoothed;
    alignas (32) Lane rectified;
    alignas (32) Lane envelope;
    alignas (32) Lane oneMinusAttack;
    alignas (32) Lane thresholdDb;
    alignas (32) Lane slope;
    alignas (32) Lane makeUpDb;
    alignas (32) Lane oneMinusPole;
    alignas (32) Lane outputFactor;

    ChainKernels::Coefficients coefficients() noexcept
    {
        return { oneMinusAttack.data(), thresholdDb.data(),  slope.data(),
                 makeUpDb.data(),       oneMinusPole.data(), outputFactor.data() };
    }

    ChainCoefficients at (int index) const noexcept
    {
        const auto i = static_cast<size_t> (index);
        return { oneMinusAttack[i], thresholdDb[i], slope[i], makeUpDb[i], oneMinusPole[i], outputFactor[i] };
    }
};

// A coefficient that holds for a whole chunk, read like a per-sample one.
struct Constant
{
    float value;

    float operator[] (size_t) const noexcept
    {
        return value;
    }
};

// The gains of a chunk: the fast gain computer, or for a chunk that holds samples beyond
// full scale the library's functions, whose roundings the signal would otherwise multiply.
using GainComputer = void (*) (const float*, const ChainKernels::Curve&, float*, int) noexcept;

// The rest of the chain for one chunk of sanitised samples whose detector input and
// coefficients are in the scratch: detector, gain computer, tone filter, output level
// and clipper. The three coefficients on the recurrences come per sample or constant.
template <typename Attack, typename Pole, typename Factor>
void finishChunk (float* chunk,
                  int length,
                  ChunkScratch& scratch,
                  GainComputer applyGains,
                  const Attack& oneMinusAttack,
                  const Pole& oneMinusPole,
                  const Factor& outputFactor,
                  const ChainKernels::Curve& curve,
                  float oneMinusRelease,
                  float& envelopeState,
                  float& filterState) noexcept
{
    auto envelope = envelopeState;

#pragma GCC unroll 4
    for (auto i = 0; i < length; ++i)
    {
        const auto index = static_cast<size_t> (i);
        const auto rectified = scratch.rectified[index];
        const auto oneMinusK = rectified > envelope ? oneMinusAttack[index] : oneMinusRelease;
        envelope = (rectified - envelope) * oneMinusK + envelope;
        scratch.envelope[index] = envelope;
    }

    envelopeState = envelope;

    applyGains (scratch.envelope.data(), curve, chunk, length);

    auto toneState = filterState;

#pragma GCC unroll 4
    for (auto i = 0; i < length; ++i)
    {
        const auto index = static_cast<size_t> (i);
        toneState = (chunk[i] - toneState) * oneMinusPole[index] + toneState;
        chunk[i] = toneState;
    }

    filterState = toneState;

    auto aboveKnee = 0;

    for (auto i = 0; i < length; ++i)
    {
        chunk[i] *= outputFactor[static_cast<size_t> (i)];
        aboveKnee += std::abs (chunk[i]) > clipKnee ? 1 : 0;
    }

    // Peaks above the clipper's knee are rare enough to take one at a time.
    if (aboveKnee > 0)
        for (auto i = 0; i < length; ++i)
            chunk[i] = softClip (chunk[i]);
}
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

    if (state.settledTargets != targets || state.coefficientsSampleRate != fs)
        state.settled = false;

    ChunkScratch scratch;

    for (auto start = 0; start < numSamples; start += chunkSize)
    {
        const auto length = std::min (chunkSize, numSamples - start);
        auto* chunk = samples + start;
        const auto beyondFullScale = ChainKernels::takeInput (chunk, scratch.rectified.data(), length);
        const auto applyGains = beyondFullScale > 0 ? ChainKernels::applyGainsLiterally : ChainKernels::applyGains;

        if (state.settled)
        {
            const auto& c = state.coefficients;
            finishChunk (chunk,
                         length,
                         scratch,
                         applyGains,
                         Constant { c.oneMinusAttack },
                         Constant { c.oneMinusPole },
                         Constant { c.outputFactor },
                         { &c.thresholdDb, &c.slope, &c.makeUpDb, true },
                         coefficients.oneMinusRelease,
                         state.envelope,
                         state.toneState);
            continue;
        }

        // The smoother stalls once its steps round away; from then on the coefficients
        // of its last values hold until the targets change.
        for (auto i = 0; i < length; ++i)
        {
            auto moved = false;

            for (size_t p = 0; p < state.smoothed.size(); ++p)
            {
                const auto previous = state.smoothed[p];
                state.smoothed[p] = (targets[p] - previous) * coefficients.oneMinusSmoothing + previous;
                moved = moved || state.smoothed[p] != previous;
                scratch.smoothed[p][static_cast<size_t> (i)] = state.smoothed[p];
            }

            state.settled = state.settled || ! moved;
        }

        ChainKernels::computeCoefficients ({ scratch.smoothed[0].data(),
                                             scratch.smoothed[1].data(),
                                             scratch.smoothed[2].data(),
                                             scratch.smoothed[3].data() },
                                           fs,
                                           scratch.coefficients(),
                                           length);
        state.coefficients = scratch.at (length - 1);
        state.coefficientsSampleRate = fs;
        state.settledTargets = targets;

        finishChunk (chunk,
                     length,
                     scratch,
                     applyGains,
                     scratch.oneMinusAttack,
                     scratch.oneMinusPole,
                     scratch.outputFactor,
                     { scratch.thresholdDb.data(), scratch.slope.data(), scratch.makeUpDb.data(), false },
                     coefficients.oneMinusRelease,
                     state.envelope,
                     state.toneState);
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
    if (! parserCanReadText (data, sizeInBytes))
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);

    // Tag names are compared exactly: the framework's own comparison ignores case.
    const auto& stateType = apvts.state.getType();

    if (xml == nullptr || xml->getTagName() != stateType.toString())
        return;

    apvts.replaceState (parameterEntries (juce::ValueTree::fromXml (*xml), stateType, getParameters()));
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
