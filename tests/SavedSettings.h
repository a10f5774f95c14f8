#pragma once

#include "Knobs.h"
#include "TestHelpers.h"

#include <juce_data_structures/juce_data_structures.h>

#include <optional>

// What the standalone program keeps in its home between runs, written and read as the
// program writes and reads it: the pedal's state, whether its input is muted, and the audio
// device it opens.
namespace SavedSettings
{
inline juce::File settingsFile (const juce::File& home)
{
    return home.getChildFile (".config/ZM-5 Compressor.settings");
}

// The knobs and the footswitch in the pedal's state that the program saved in its settings,
// if the settings hold one.
inline std::optional<Knobs> savedPedal (const juce::File& home)
{
    const juce::PropertiesFile settings (settingsFile (home), juce::PropertiesFile::Options {});
    juce::MemoryBlock state;

    if (! settings.containsKey ("shouldMuteInput") || ! state.fromBase64Encoding (settings.getValue ("filterState")))
        return std::nullopt;

    return TestHelpers::knobsRestoredFrom (state);
}

// A device the program's settings choose: the type, the input's and the output's names, and
// the rate and buffer size.
struct Device
{
    juce::String type, input, output;
    int sampleRate = 0, bufferSize = 0;
};

// Settings as the program saves them, with the pedal at the knobs and, if one is given, the
// device chosen.
inline void
save (const juce::File& home, const Knobs& knobs, bool inputMuted, const std::optional<Device>& device = std::nullopt)
{
    juce::PropertiesFile settings (settingsFile (home), juce::PropertiesFile::Options {});

    if (device.has_value())
    {
        juce::XmlElement setup ("DEVICESETUP");
        setup.setAttribute ("deviceType", device->type);
        setup.setAttribute ("audioOutputDeviceName", device->output);
        setup.setAttribute ("audioInputDeviceName", device->input);
        setup.setAttribute ("audioDeviceRate", device->sampleRate);
        setup.setAttribute ("audioDeviceBufferSize", device->bufferSize);
        settings.setValue ("audioSetup", &setup);
    }

    settings.setValue ("shouldMuteInput", inputMuted);
    settings.setValue ("filterState", TestHelpers::stateWith (knobs).toBase64Encoding());
    settings.saveIfNeeded();
}
} // namespace SavedSettings
