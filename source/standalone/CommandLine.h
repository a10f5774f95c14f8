#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <variant>

// The standalone program's command line. Every option is optional: the knobs and the audio
// device given here override the saved ones for this run, and are saved with the rest when
// the program ends.
namespace CommandLine
{
struct Options
{
    bool headless = false;

    // Knobs from 0 to 1, by parameter ID, and the footswitch.
    juce::NamedValueSet knobs;
    std::optional<bool> bypass;

    // The audio device: its type ("JACK", "ALSA"), input and output names, rate and buffer.
    juce::String deviceType, inputDevice, outputDevice;
    std::optional<double> sampleRate;
    std::optional<int> bufferSize;
};

struct ShowHelp
{
};

struct Error
{
    juce::String message;
};

// The options, or a request for help, or what is wrong with the arguments.
std::variant<Options, ShowHelp, Error> parse (const juce::StringArray& arguments);

juce::String usage (const juce::String& programName);
} // namespace CommandLine
