#include "PluginProcessor.h"

#include "ChainKernels.h"
#include "PluginEditor.h"
#include "SavedState.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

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

Zm5Processor::BlockCoefficients Zm5Processor::BlockCoefficients::at (double sampleRate) noexcept
{
    const auto fs = static_cast<float> (sampleRate);
    return { fs,
             { 1.0f - std::exp (-1.0f / (PedalCurves::smoothingSeconds * fs)),
               1.0f - std::exp (-1.0f / (PedalCurves::releaseSeconds * fs)) } };
}

void Zm5Processor::prepareToPlay (double sampleRate, int)
{
    blockCoefficients = BlockCoefficients::at (sampleRate);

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

    if (numSamples == 0)
        return;

    const auto& block = blockCoefficients;

    if (numChannels == 2)
        processChannels<2> ({ &channelStates[0], &channelStates[1] },
                            { buffer.getWritePointer (0), buffer.getWritePointer (1) },
                            numSamples,
                            targets,
                            block);
    else
        processChannels<1> ({ &channelStates[0] }, { buffer.getWritePointer (0) }, numSamples, targets, block);
}

namespace
{
// Samples processed per pass. A block's first two chunks are detected and its last two
// filtered with no other chunk beside them (see runRecurrences), which shorter chunks
// shorten; every pass adds the vectorised passes' own start and end, which longer chunks
// spread. 64 costs least at the usual block sizes, and the scratch of four chunks of two
// channels stays small enough for the stack.
constexpr int chunkSize = 64;

// Per-sample scratch of one chunk of one channel: the smoothed controls, the detector's
// input and envelope, and the coefficients in force at each sample.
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

template <size_t numChannels>
using ScratchSet = std::array<ChunkScratch, numChannels>;

template <size_t numChannels>
using SteadyCoefficientSet = std::array<SignalPathStages::SteadyCoefficients, numChannels>;

// A chunk on its way through the chain, with its scratch and each channel's coefficients:
// one per sample while the controls glide, otherwise the steady ones. Channels whose
// smoothers stand alike glide alike: the others read the first one's smoothed values and
// coefficients.
template <size_t numChannels>
struct ChunkInFlight
{
    int start = 0;
    int length = 0;
    ScratchSet<numChannels>* scratch = nullptr;
    bool gliding = false;
    bool channelsAlike = false;
    std::array<bool, numChannels> beyondFullScale {};
    SteadyCoefficientSet<numChannels> steady {};

    const ChunkScratch& coefficientScratch (size_t channel) const noexcept
    {
        return (*scratch)[channelsAlike ? 0 : channel];
    }

    // Calls use with the channels' coefficients, in the form that they come in.
    template <typename Use>
    void withCoefficients (Use&& use) const noexcept
    {
        if (gliding)
        {
            std::array<SignalPathStages::GlidingCoefficients, numChannels> lanes;

            for (size_t c = 0; c < numChannels; ++c)
                lanes[c] = coefficientScratch (c).glidingCoefficients();

            use (lanes);
        }
        else
        {
            use (steady);
        }
    }

    // Calls use with what the channels' smoothers glide over this chunk: nothing, the first
    // channel's smoother alone, or each channel's own.
    template <typename Use>
    void withGlides (const std::array<SignalPathStages::ChannelState*, numChannels>& channels, Use&& use) const noexcept
    {
        const auto glideOf = [this, &channels] (size_t c)
        { return std::make_pair (&channels[c]->smoother, (*scratch)[c].smoothedLanes()); };

        if (! gliding)
        {
            use (SignalPathStages::GlidePass<0> { {}, {}, 0 });
        }
        else if (channelsAlike || numChannels == 1)
        {
            const auto [smoother, lanes] = glideOf (0);
            use (SignalPathStages::GlidePass<1> { { smoother }, { lanes }, length });
        }
        else if constexpr (numChannels > 1)
        {
            SignalPathStages::GlidePass<numChannels> pass {};
            pass.length = length;

            for (size_t c = 0; c < numChannels; ++c)
                std::tie (pass.smoothers[c], pass.lanes[c]) = glideOf (c);

            use (pass);
        }
    }
};
} // namespace

// The chain runs in passes over chunks of samples, the channels side by side. The
// recurrences (smoothing, detector, tone filter) go sample by sample with exactly the
// arithmetic of the one-sample-at-a-time chain; the coefficients, the gain computer, the
// output level and the clipper, which sit on no recurrence, run over whole chunks. Each
// pass glides the controls over one chunk, runs the detector over the chunk before, the gain
// computer over the chunk before that and the tone filter and output stage over the one
// before that again, so that the three recurrences share a loop and nothing that follows
// the loop waits for the detector's last steps.
template <size_t numChannels>
void Zm5Processor::processChannels (const std::array<SignalPathStages::ChannelState*, numChannels>& channels,
                                    const std::array<float*, numChannels>& samples,
                                    int numSamples,
                                    const SignalPathStages::Controls& targets,
                                    const BlockCoefficients& block) noexcept
{
    for (auto* channel : channels)
        channel->smoother.aimAt (targets, block.sampleRate);

    // Four sets of scratch, one for each chunk in flight.
    constexpr auto chunksInFlight = 4;
    std::array<ScratchSet<numChannels>, chunksInFlight> scratchSets;
    const auto samplesAt = [&samples] (size_t c, int start) { return samples[c] + start; };

    // Chunk index covers the samples from index * chunkSize up to the next chunk's, within
    // the block; the chunks before the first and after the last are empty.
    const auto chunkAt = [numSamples, &scratchSets] (int index)
    {
        ChunkInFlight<numChannels> chunk;
        chunk.start = std::clamp (index * chunkSize, 0, numSamples);
        chunk.length = std::clamp (index * chunkSize + chunkSize, 0, numSamples) - chunk.start;
        chunk.scratch = &scratchSets[static_cast<size_t> (index + chunksInFlight) % chunksInFlight];
        return chunk;
    };

    // Pass index glides chunk index + 1, detects chunk index, applies the gains of chunk
    // index - 1 and filters chunk index - 2: the gain computer never waits for the detector
    // that has just run. The pass before the first chunk only glides it, the last ones only
    // apply gains and filter.
    auto filtered = chunkAt (-3);
    auto gained = chunkAt (-2);
    auto current = chunkAt (-1);

    for (auto pass = -1; (pass - 2) * chunkSize < numSamples; ++pass)
    {
        auto next = chunkAt (pass + 1);

        for (auto* channel : channels)
            next.gliding = next.gliding || ! channel->smoother.hasStalled();

        next.gliding = next.gliding && next.length > 0;
        next.channelsAlike = next.gliding && numChannels > 1 && channels.back()->smoother == channels.front()->smoother;

        // The passes at the ends of the block, and the one before the first chunk entirely
        // while the controls hold still, leave out the stages that have no samples.
        const auto detecting = current.length > 0;
        const auto filtering = filtered.length > 0;

        for (size_t c = 0; c < numChannels && detecting; ++c)
            current.beyondFullScale[c] = ChainKernels::takeInput (samplesAt (c, current.start),
                                                                  (*current.scratch)[c].magnitudes.data(),
                                                                  current.length) > 0;

        // The callbacks are forced inline: outlined, as the compiler otherwise may choose,
        // each pass would pay for a call that carries all of their state.
        current.withCoefficients ([&](const auto& coefficients) __attribute__ ((always_inline)) {
            filtered.withCoefficients ([&](const auto& filterCoefficients) __attribute__ ((always_inline)) {
                next.withGlides (
                    channels, [&](const auto& glide) __attribute__ ((always_inline)) {
                        using AttackCoefficient = decltype (coefficients[0].oneMinusAttack);
                        using PoleCoefficient = decltype (filterCoefficients[0].oneMinusPole);
                        std::array<SignalPathStages::DetectorPass<AttackCoefficient>, numChannels> detect;
                        std::array<SignalPathStages::TonePass<PoleCoefficient>, numChannels> filter;

                        for (size_t c = 0; c < numChannels; ++c)
                        {
                            detect[c] = { (*current.scratch)[c].magnitudes.data(),
                                          (*current.scratch)[c].envelopes.data(),
                                          coefficients[c].oneMinusAttack };
                            filter[c] = { samplesAt (c, filtered.start), filterCoefficients[c].oneMinusPole };
                        }

                        if (detecting || filtering || glide.length > 0)
                            SignalPathStages::runRecurrences<numChannels> (
                                channels, glide, detect, current.length, filter, filtered.length, block.recurrences);
                    });

                for (size_t c = 0; c < numChannels && filtering; ++c)
                    SignalPathStages::OutputStage::process (
                        samplesAt (c, filtered.start), filtered.length, filterCoefficients[c].outputFactor);
            });
        });

        gained.withCoefficients ([&](const auto& coefficients) __attribute__ ((always_inline)) {
            for (size_t c = 0; c < numChannels && gained.length > 0; ++c)
                SignalPathStages::applyGains ((*gained.scratch)[c].envelopes.data(),
                                              coefficients[c].curve,
                                              samplesAt (c, gained.start),
                                              gained.length,
                                              gained.beyondFullScale[c]);
        });

        if (next.gliding)
            for (size_t c = 0; c < numChannels; ++c)
            {
                auto& scratch = (*next.scratch)[c];

                if (&next.coefficientScratch (c) == &scratch)
                    ChainKernels::computeCoefficients (
                        scratch.controlLanes(), block.sampleRate, scratch.coefficientLanes(), next.length);
                else
                    channels[c]->smoother = channels.front()->smoother;

                channels[c]->steadyCoefficients = next.coefficientScratch (c).steadyCoefficientsAt (next.length - 1);
            }

        for (size_t c = 0; c < numChannels; ++c)
            next.steady[c] = channels[c]->steadyCoefficients;

        filtered = gained;
        gained = current;
        current = next;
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
