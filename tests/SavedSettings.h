#pragma once

#include "PluginProcessor.h"
#include "TestProbes.h"

#include <juce_data_structures/juce_data_structures.h>

#include <optional>

// What the standalone program keeps in its home between runs, read as the program reads it.
namespace SavedSettings
{
inline juce::File settingsFile (const juce::File& home)
{
    return home.getChildFile (".config/ZM-5 Compressor.settings");
}

// The knobs and the footswitch in the pedal's state that the program saved in its settings,
// if the settings hold one.
inline std::optional<TestProbes::Settings> savedPedal (const juce::File& home)
{
    const juce::PropertiesFile settings (settingsFile (home), juce::PropertiesFile::Options {});
    juce::MemoryBlock state;

    if (! settings.containsKey ("shouldMuteInput") || ! state.fromBase64Encoding (settings.getValue ("filterState")))
        return std::nullopt;

    Zm5Processor processor;
    processor.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    const auto values = TestProbes::rawValues (processor);
    return TestProbes::Settings { values[0], values[1], values[2], values[3], footswitchIsOn (values[4]) };
}
} // namespace SavedSettings
