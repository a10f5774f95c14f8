// The LV2 plug-ins (stereo and mono): the processor behind the ports that LV2 hosts turn.
#include "Lv2Ports.h"
#include "MessageLoop.h"
#include "PluginProcessor.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/core/lv2_util.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
static_assert (ParameterIds::all.size() == Lv2Ports::numParameters, "every parameter has its port");

// The processor's block, which longer host blocks are split into. Hosts that give a maximum
// block length get blocks of that length, up to this.
constexpr int largestBlock = 8192;
constexpr int blockWhenHostSaysNothing = 4096;

int blockLengthFromHost (const LV2_Feature* const* features, const LV2_URID_Map* map)
{
    const auto* options = static_cast<const LV2_Options_Option*> (lv2_features_data (features, LV2_OPTIONS__options));

    if (map == nullptr || options == nullptr)
        return blockWhenHostSaysNothing;

    const auto maxBlockLength = map->map (map->handle, LV2_BUF_SIZE__maxBlockLength);
    const auto atomInt = map->map (map->handle, LV2_ATOM__Int);

    for (auto* option = options; option->key != 0; ++option)
        if (option->key == maxBlockLength && option->type == atomInt && option->size == sizeof (std::int32_t))
            return std::clamp (*static_cast<const std::int32_t*> (option->value), 1, largestBlock);

    return blockWhenHostSaysNothing;
}

class Lv2Plugin final
{
public:
    // Without the host's URID map (lv2apply has none) the pedal plays but keeps no state.
    Lv2Plugin (const Lv2Ports::Layout& portLayout, double rate, int blockLength, const LV2_URID_Map* map) :
        layout (portLayout),
        sampleRate (rate),
        maxBlock (blockLength),
        stateKey (map != nullptr ? map->map (map->handle, Lv2Ports::stateKeyUri) : 0),
        atomString (map != nullptr ? map->map (map->handle, LV2_ATOM__String) : 0)
    {
        const auto channelSet =
            layout.numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        processor.setBusesLayout ({ { channelSet }, { channelSet } });

        // The knobs start where the pedal's are: a port that holds another value moves its
        // knob in the first block.
        for (std::size_t index = 0; index < parameters.size(); ++index)
        {
            auto* parameter = processor.apvts.getParameter (ParameterIds::all[index]);
            parameters[index] = parameter;
            appliedPortValues[index] = bitsOf (parameter->convertFrom0to1 (parameter->getValue()));
        }

        work.setSize (layout.numChannels, maxBlock);
    }

    void connect (std::uint32_t port, void* data) noexcept
    {
        for (std::size_t channel = 0; channel < static_cast<std::size_t> (layout.numChannels); ++channel)
        {
            if (port == layout.audioInputs[channel])
                inputs[channel] = static_cast<const float*> (data);
            else if (port == layout.audioOutputs[channel])
                outputs[channel] = static_cast<float*> (data);
        }

        if (port == layout.enabled)
            enabledPort = static_cast<const float*> (data);
        else if (port == layout.freeWheeling)
            freeWheelingPort = static_cast<const float*> (data);
        else if (const auto parameter = layout.parameterOfPort (port))
            parameterPorts[static_cast<std::size_t> (*parameter)] = static_cast<const float*> (data);
    }

    void activate()
    {
        processor.setRateAndBufferSizeDetails (sampleRate, maxBlock);
        processor.prepareToPlay (sampleRate, maxBlock);
    }

    void deactivate()
    {
        processor.releaseResources();
    }

    void run (std::uint32_t numSamples)
    {
        applyPortValues();
        processor.setNonRealtime (freeWheelingPort != nullptr && *freeWheelingPort > 0.5f);

        for (std::uint32_t done = 0; done < numSamples;)
        {
            const auto length =
                static_cast<int> (std::min<std::uint32_t> (numSamples - done, static_cast<std::uint32_t> (maxBlock)));
            processBlock (done, length);
            done += static_cast<std::uint32_t> (length);
        }
    }

    LV2_State_Status save (LV2_State_Store_Function store, LV2_State_Handle handle)
    {
        if (stateKey == 0)
            return LV2_STATE_ERR_NO_FEATURE;

        // The ports' latest values go into the state, also those set since the last block:
        // a host that sets the saved ports before it restores the state (Ardour does) then
        // finds the two alike.
        applyPortValues();
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        const auto text = state.toBase64Encoding();

        return static_cast<LV2_State_Status> (store (handle,
                                                     stateKey,
                                                     text.toRawUTF8(),
                                                     text.getNumBytesAsUTF8() + 1,
                                                     atomString,
                                                     LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE));
    }

    LV2_State_Status restore (LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle)
    {
        if (stateKey == 0)
            return LV2_STATE_ERR_NO_FEATURE;

        std::size_t size = 0;
        std::uint32_t type = 0;
        std::uint32_t flags = 0;
        const auto* data = static_cast<const char*> (retrieve (handle, stateKey, &size, &type, &flags));

        if (data == nullptr)
            return LV2_STATE_ERR_NO_PROPERTY;

        if (type != atomString || size > static_cast<std::size_t> (std::numeric_limits<int>::max()))
            return LV2_STATE_ERR_BAD_TYPE;

        juce::MemoryBlock state;

        if (! state.fromBase64Encoding (juce::String::fromUTF8 (data, static_cast<int> (strnlen (data, size)))))
            return LV2_STATE_ERR_UNKNOWN;

        processor.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        takePortValuesAsApplied();
        return LV2_STATE_SUCCESS;
    }

private:
    // A control moves the pedal when its port's value changes. A restored state holds the
    // knobs until the host changes a port: a session of an earlier version, which had no
    // control ports, keeps the knobs in its state alone, and the ports' defaults must not
    // overwrite them. Ports that the host connects only later are taken as they are at the
    // first block.
    void takePortValuesAsApplied() noexcept
    {
        for (std::size_t index = 0; index < parameterPorts.size(); ++index)
        {
            const auto* port = parameterPorts[index];
            takeAtFirstRun[index] = port == nullptr;

            if (port != nullptr)
                appliedPortValues[index] = bitsOf (*port);
        }
    }

    // Runs on the audio thread, and when the host saves the state, which it may do while a
    // block runs: both then set the same value.
    void applyPortValues() noexcept
    {
        for (std::size_t index = 0; index < parameters.size(); ++index)
        {
            const auto* port = parameterPorts[index];

            if (port == nullptr)
                continue;

            // Compared bit for bit, so that a port that holds NaN is applied once, not every block.
            const auto value = *port;
            const auto changed = appliedPortValues[index].exchange (bitsOf (value)) != bitsOf (value);
            const auto takenAsItIs = takeAtFirstRun[index].exchange (false);

            if (changed && ! takenAsItIs)
                parameters[index]->setValueNotifyingHost (parameters[index]->convertTo0to1 (value));
        }
    }

    static std::uint32_t bitsOf (float value) noexcept
    {
        std::uint32_t bits = 0;
        std::memcpy (&bits, &value, sizeof (bits));
        return bits;
    }

    void processBlock (std::uint32_t offset, int length) noexcept
    {
        const auto numChannels = layout.numChannels;

        for (int channel = 0; channel < numChannels; ++channel)
        {
            const auto* input = inputs[static_cast<std::size_t> (channel)];

            if (input != nullptr)
                std::copy_n (input + offset, length, work.getWritePointer (channel));
            else
                std::fill_n (work.getWritePointer (channel), length, 0.0f);
        }

        // The host's bypass lets the input through untouched, as the footswitch does.
        const auto hostBypassed = enabledPort != nullptr && ! (*enabledPort > 0.5f);

        if (! hostBypassed)
        {
            juce::AudioBuffer<float> block (work.getArrayOfWritePointers(), numChannels, length);
            processor.processBlock (block, noMidi);
        }

        for (int channel = 0; channel < numChannels; ++channel)
            if (auto* output = outputs[static_cast<std::size_t> (channel)])
                std::copy_n (work.getReadPointer (channel), length, output + offset);
    }

    // The framework's message loop outlives the processor, whose parameters use its timers.
    juce::ScopedJuceInitialiser_GUI framework;
    juce::SharedResourcePointer<Lv2MessageLoop::BackgroundThread> messageThread;
    Zm5Processor processor;

    const Lv2Ports::Layout& layout;
    const double sampleRate;
    const int maxBlock;
    const LV2_URID stateKey;
    const LV2_URID atomString;

    std::array<juce::RangedAudioParameter*, Lv2Ports::numParameters> parameters {};
    std::array<const float*, Lv2Ports::numParameters> parameterPorts {};
    std::array<std::atomic<std::uint32_t>, Lv2Ports::numParameters> appliedPortValues {};
    std::array<std::atomic<bool>, Lv2Ports::numParameters> takeAtFirstRun {};
    const float* enabledPort = nullptr;
    const float* freeWheelingPort = nullptr;
    std::array<const float*, Lv2Ports::maxChannels> inputs {};
    std::array<float*, Lv2Ports::maxChannels> outputs {};

    juce::AudioBuffer<float> work;
    juce::MidiBuffer noMidi;
};

Lv2Plugin& pluginOf (LV2_Handle instance) noexcept
{
    return *static_cast<Lv2Plugin*> (instance);
}

LV2_Handle
instantiate (const LV2_Descriptor* descriptor, double sampleRate, const char*, const LV2_Feature* const* features)
{
    const auto* layout = Lv2Ports::layoutOf (descriptor->URI);
    const auto* map = static_cast<const LV2_URID_Map*> (lv2_features_data (features, LV2_URID__map));

    if (layout == nullptr || ! std::isfinite (sampleRate) || sampleRate <= 0.0)
        return nullptr;

    return std::make_unique<Lv2Plugin> (*layout, sampleRate, blockLengthFromHost (features, map), map).release();
}

const void* extensionData (const char* uri)
{
    static const LV2_State_Interface state { [] (LV2_Handle instance,
                                                 LV2_State_Store_Function store,
                                                 LV2_State_Handle handle,
                                                 std::uint32_t,
                                                 const LV2_Feature* const*)
                                             { return pluginOf (instance).save (store, handle); },
                                             [] (LV2_Handle instance,
                                                 LV2_State_Retrieve_Function retrieve,
                                                 LV2_State_Handle handle,
                                                 std::uint32_t,
                                                 const LV2_Feature* const*)
                                             { return pluginOf (instance).restore (retrieve, handle); } };

    return std::strcmp (uri, LV2_STATE__interface) == 0 ? &state : nullptr;
}

constexpr LV2_Descriptor describe (const char* uri)
{
    return { uri,
             instantiate,
             [] (LV2_Handle instance, std::uint32_t port, void* data) { pluginOf (instance).connect (port, data); },
             [] (LV2_Handle instance) { pluginOf (instance).activate(); },
             [] (LV2_Handle instance, std::uint32_t numSamples) { pluginOf (instance).run (numSamples); },
             [] (LV2_Handle instance) { pluginOf (instance).deactivate(); },
             // The host hands back the instance that instantiate() gave it.
             [] (LV2_Handle instance) { delete &pluginOf (instance); },
             extensionData };
}

constexpr std::array<LV2_Descriptor, 2> descriptors { describe (Lv2Ports::stereoUri), describe (Lv2Ports::monoUri) };
} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (std::uint32_t index)
{
    return index < descriptors.size() ? &descriptors[index] : nullptr;
}
