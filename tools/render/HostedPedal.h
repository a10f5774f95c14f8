#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

// The four knobs and the footswitch, as normalised values from 0 to 1.
struct PedalSettings
{
    float level = 0.5f;
    float tone = 0.5f;
    float attack = 0.5f;
    float sustain = 0.5f;
    bool bypass = false;

    // "level 0.5, tone 0.5, ...", leaving out the knob named leaveOut, if any.
    juce::String describe (const juce::String& leaveOut = {}) const;

    // A knob value as people write it: "0.5", "0.25", "1".
    static juce::String formatValue (float value);
};

// The knobs by name, as the command line and the measurements' captions call them.
struct PedalKnob
{
    const char* name;
    float PedalSettings::*value;
};

inline constexpr std::array<PedalKnob, 4> pedalKnobs { {
    { "level", &PedalSettings::level },
    { "tone", &PedalSettings::tone },
    { "attack", &PedalSettings::attack },
    { "sustain", &PedalSettings::sustain },
} };

// The ZM-5 Compressor's built bundle, loaded and driven the way a host does it: through
// the framework's VST3 hosting, in host-sized blocks.
class HostedPedal
{
public:
    static constexpr int blockSize = 512;

    // On Linux the bundle this build produced when it is there, otherwise the installed one
    // that a host would find first (~/.vst3, /usr/lib/vst3, /usr/local/lib/vst3), the user's
    // own folder when none is installed, for the error message; on Windows the one in the
    // common VST3 folder.
    static juce::File defaultBundle();

    // Loads the bundle and makes sure it is this plug-in; on failure, says why in error.
    static std::unique_ptr<HostedPedal> load (const juce::File& bundle, juce::String& error);

    // Sets up a mono (1) or stereo (2) run at the sample rate, with the settings in place
    // from the first sample on. The detector and tone filter start from rest.
    juce::Result prepare (int numChannels, double sampleRate, const PedalSettings& settings);

    // Processes the buffer in place, in blocks of at most blockSize samples.
    void process (juce::AudioBuffer<float>& buffer);

    // Takes an instance that load() has checked.
    explicit HostedPedal (std::unique_ptr<juce::AudioPluginInstance> instanceToUse);

private:
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::array<juce::AudioProcessorParameter*, 5> parameters {};
    juce::MidiBuffer midi;
};
