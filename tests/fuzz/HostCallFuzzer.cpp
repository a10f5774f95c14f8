#include "FuzzChecks.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

// Turns the fuzzer's bytes into a sequence of host calls on one processor: prepare at
// any rate from 8 kHz to 384 kHz on a mono or stereo layout, blocks of 0 to 4096 samples
// on 0 to 3 channels, parameter changes to any normalised value, bypass toggles, state
// saves and restores, and releases. The invariants are checked after every call.
namespace
{
enum class HostCall
{
    prepare,
    process,
    setParameter,
    toggleBypass,
    saveAndRestore,
    release,
    kMaxValue = release // the name FuzzedDataProvider::ConsumeEnum looks for
};

constexpr auto maxCalls = 64;
constexpr auto maxBlockSize = 4096;
constexpr auto maxChannels = 3;

// One input in this many also restores its saved states into a fresh instance.
constexpr std::uint32_t slowCheckRate = 8;

constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
constexpr auto infinity = std::numeric_limits<float>::infinity();
constexpr auto largest = std::numeric_limits<float>::max();
constexpr auto smallestDenormal = std::numeric_limits<float>::denorm_min();
constexpr auto largeDenormal = std::numeric_limits<float>::min() / 2.0f;

// Values at the edges of what a float can hold and of the ranges the plug-in works in.
constexpr float edgeValues[] { 0.0f,           -0.0f,     1.0f,    -1.0f,    0.5f,     nan,      -nan,
                               infinity,       -infinity, largest, -largest, 1.0e30f,  -1.0e30f, smallestDenormal,
                               -largeDenormal, 0.0005f,   0.9995f, 1.0001f,  -0.0001f, 2.0f,     1.0e-20f };

float bitsAsFloat (std::uint32_t bits)
{
    float value;
    std::memcpy (&value, &bits, sizeof value);
    return value;
}

// An edge value or any bit pattern at all.
float anyFloat (FuzzedDataProvider& input)
{
    if (input.ConsumeBool())
        return input.PickValueInArray (edgeValues);

    return bitsAsFloat (input.ConsumeIntegral<std::uint32_t>());
}

// What a channel's samples are made of: a sine of any step per sample, noise or a constant,
// at any amplitude.
struct ChannelSignal
{
    float amplitude;
    int shape;
    float step;
    std::uint32_t noiseSeed;
};

// The sine turns by one rotation from each sample to the next, in double precision: within
// about 1e-12 of sin (step * i) over the longest block, for a fraction of the cost of the
// library's sine at every sample.
ZM5_FUZZ_SAMPLE_LOOP void synthesise (const ChannelSignal& signal, float* samples, int numSamples)
{
    switch (signal.shape)
    {
        case 0:
        {
            const auto cosine = std::cos (static_cast<double> (signal.step));
            const auto sine = std::sin (static_cast<double> (signal.step));
            auto x = 1.0;
            auto y = 0.0;

            for (auto i = 0; i < numSamples; ++i)
            {
                samples[i] = signal.amplitude * static_cast<float> (y);
                const auto nextX = x * cosine - y * sine;
                y = x * sine + y * cosine;
                x = nextX;
            }

            break;
        }
        case 1:
        {
            auto noise = signal.noiseSeed;

            for (auto i = 0; i < numSamples; ++i)
            {
                noise = noise * 1664525u + 1013904223u;
                samples[i] =
                    signal.amplitude * (static_cast<float> (noise >> 8) / static_cast<float> (1u << 23) - 1.0f);
            }

            break;
        }
        default:
            std::fill_n (samples, numSamples, signal.amplitude);
    }
}

// A channel of a few fuzzed bytes, with any values put in at chosen places.
void fillChannel (FuzzedDataProvider& input, float* samples, int numSamples)
{
    ChannelSignal signal {};
    signal.amplitude = anyFloat (input);
    signal.shape = input.ConsumeIntegralInRange (0, 2);
    signal.step = input.ConsumeFloatingPointInRange (0.0f, 3.0f);
    signal.noiseSeed = input.ConsumeIntegral<std::uint32_t>();
    synthesise (signal, samples, numSamples);

    for (auto spikes = input.ConsumeIntegralInRange (0, 8); --spikes >= 0 && numSamples > 0;)
        samples[input.ConsumeIntegralInRange (0, numSamples - 1)] = anyFloat (input);
}

void prepare (FuzzedDataProvider& input, Zm5Processor& processor)
{
    const auto layout = input.ConsumeBool() ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout buses;
    buses.inputBuses.add (layout);
    buses.outputBuses.add (layout);
    FuzzChecks::require (processor.setBusesLayout (buses), "a mono or stereo layout was refused");

    const auto sampleRate = input.ConsumeFloatingPointInRange (8000.0, 384000.0);
    processor.prepareToPlay (sampleRate, input.ConsumeIntegralInRange (0, maxBlockSize));
}

void process (FuzzedDataProvider& input, Zm5Processor& processor, const FuzzChecks::RawValueReader& raw)
{
    juce::AudioBuffer<float> block (input.ConsumeIntegralInRange (0, maxChannels),
                                    input.ConsumeIntegralInRange (0, maxBlockSize));

    for (auto channel = 0; channel < block.getNumChannels(); ++channel)
        fillChannel (input, block.getWritePointer (channel), block.getNumSamples());

    FuzzChecks::processAndCheck (processor, raw, block);
}

// A host may send any normalised value, with or without notifying itself back.
void setParameter (FuzzedDataProvider& input, Zm5Processor& processor)
{
    const auto& parameters = processor.getParameters();
    auto* parameter = parameters[input.ConsumeIntegralInRange (0, parameters.size() - 1)];
    const auto value = anyFloat (input);

    if (input.ConsumeBool())
        parameter->setValueNotifyingHost (value);
    else
        parameter->setValue (value);
}

void toggleBypass (Zm5Processor& processor)
{
    auto* bypass = processor.apvts.getParameter (ParameterIds::bypass);
    bypass->setValueNotifyingHost (bypass->getValue() > 0.5f ? 0.0f : 1.0f);
}

// The slow checks' restores into a fresh instance, of each saved state once per input. A
// fresh instance reads the same block into the same values every time, so a state saved
// again from the same values (as is every save that follows a restore with no change in
// between) would only repeat a check that has passed.
class FreshRestoreChecks
{
public:
    void check (const juce::MemoryBlock& saved, const FuzzChecks::RawValues& values)
    {
        const auto sameState = [&saved, &values] (const auto& entry)
        { return entry.first == saved && std::memcmp (entry.second.data(), values.data(), sizeof values) == 0; };

        if (std::any_of (checked.begin(), checked.end(), sameState))
            return;

        Zm5Processor fresh;
        FuzzChecks::requireRestoresIntoFresh (fresh, saved, values);
        checked.emplace_back (saved, values);
    }

private:
    std::vector<std::pair<juce::MemoryBlock, FuzzChecks::RawValues>> checked;
};

// Saves, moves every parameter elsewhere and restores; with the slow checks, the saved
// state is also restored into a fresh instance.
void saveAndRestore (FuzzedDataProvider& input,
                     Zm5Processor& processor,
                     const FuzzChecks::RawValueReader& raw,
                     bool slowChecks,
                     FreshRestoreChecks& freshRestores)
{
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    const auto values = raw.read();

    for (auto* parameter : processor.getParameters())
        parameter->setValueNotifyingHost (input.ConsumeProbability<float>());

    FuzzChecks::requireRestoresTo (processor, raw, saved, values);

    if (slowChecks)
        freshRestores.check (saved, values);
}
} // namespace

// The framework's message manager lives for the whole run, as in a host. It is never shut
// down: the fuzzer ends with exit(), when the framework's own statics may already be gone.
extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    juce::initialiseJuce_GUI();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // A fresh processor for each input: its control smoother carries on from where the
    // last block left it, through prepareToPlay as well, so no input can be replayed alone
    // on a processor that ran others before.
    FuzzedDataProvider input (data, size);
    Zm5Processor processor;
    const FuzzChecks::RawValueReader raw (processor);
    const auto slowChecks = FuzzChecks::runsSlowChecks (data, size, slowCheckRate);
    FreshRestoreChecks freshRestores;

    for (auto calls = 0; calls < maxCalls && input.remaining_bytes() > 0; ++calls)
    {
        switch (input.ConsumeEnum<HostCall>())
        {
            case HostCall::prepare:
                prepare (input, processor);
                break;
            case HostCall::process:
                process (input, processor, raw);
                break;
            case HostCall::setParameter:
                setParameter (input, processor);
                break;
            case HostCall::toggleBypass:
                toggleBypass (processor);
                break;
            case HostCall::saveAndRestore:
                saveAndRestore (input, processor, raw, slowChecks, freshRestores);
                break;
            case HostCall::release:
                processor.releaseResources();
                break;
        }

        FuzzChecks::requireParametersInRange (processor, raw);
    }

    return 0;
}
