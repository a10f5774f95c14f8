/*
 * Turns the argument list into one Options value, stopping at the first help request or mistake.
 * parse walks the list once: --help and --headless stand alone, and everything else consumes the
 * argument after it as its value. Numbers go through number and are then checked against each
 * option's own range, so a returned Options holds only numbers in range. Device names and types
 * are passed on unchecked.
 */
#include "CommandLine.h"

#include "../PluginProcessor.h"

namespace CommandLine
{
namespace
{
// Refuses text with other characters before converting, because getDoubleValue gives 0 for "abc",
// which would pass as a knob value. It also keeps out "nan", which neither comparison of a range
// check would catch.
std::optional<double> number (const juce::String& text)
{
    const auto trimmed = text.trim();

    if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789.-+eE"))
        return std::nullopt;

    return trimmed.getDoubleValue();
}

// A knob's option is "--" and its parameter ID, so parse can store the value under that same ID.
bool isKnob (const juce::String& name)
{
    for (const auto* knob : { ParameterIds::level, ParameterIds::tone, ParameterIds::attack, ParameterIds::sustain })
        if (name == knob)
            return true;

    return false;
}
} // namespace

std::variant<Options, ShowHelp, Error> parse (const juce::StringArray& arguments)
{
    Options options;

    for (auto i = 0; i < arguments.size(); ++i)
    {
        const auto& option = arguments[i];

        if (option == "--help" || option == "-h")
            return ShowHelp {};

        if (option == "--headless")
        {
            options.headless = true;
            continue;
        }

        // From here on an option needs a value; testing the index first keeps the ++i below within
        // the list.
        if (i + 1 >= arguments.size())
            return Error { option.startsWith ("--") ? option + " needs a value" : "unknown argument " + option };

        const auto value = arguments[++i];
        // Empty when there are no dashes, so a bare "level" is no knob and ends at the unknown
        // option error.
        const auto name = option.fromFirstOccurrenceOf ("--", false, false);

        if (isKnob (name))
        {
            const auto knob = number (value);

            if (! knob.has_value() || *knob < 0.0 || *knob > 1.0)
                return Error { option + " takes a value from 0 to 1, not " + value.quoted() };

            // A repeated option replaces the earlier value: "--level 0.2 --level 0.5" leaves 0.5.
            options.knobs.set (name, *knob);
        }
        else if (option == "--bypass")
        {
            if (value != "on" && value != "off")
                return Error { "--bypass takes on or off, not " + value.quoted() };

            options.bypass = value == "on";
        }
        else if (option == "--device-type")
            options.deviceType = value;
        else if (option == "--input")
            options.inputDevice = value;
        else if (option == "--output")
            options.outputDevice = value;
        else if (option == "--rate")
        {
            const auto rate = number (value);

            if (! rate.has_value() || *rate < 8000.0 || *rate > 768000.0)
                return Error { "--rate takes a sample rate in Hz, not " + value.quoted() };

            options.sampleRate = rate;
        }
        else if (option == "--buffer")
        {
            const auto size = number (value);

            // Exponents are allowed and fractions are not: "2.56e2" gives 256, "256.5" is refused.
            // After these tests the cast to int loses nothing.
            if (! size.has_value() || *size < 16.0 || *size > 8192.0 || *size != std::floor (*size))
                return Error { "--buffer takes a whole number of samples from 16 to 8192, not " + value.quoted() };

            options.bufferSize = static_cast<int> (*size);
        }
        else
            return Error { "unknown option " + option };
    }

    return options;
}

// The ranges in this text repeat the checks in parse by hand, so a change to one needs the other.
juce::String usage (const juce::String& programName)
{
    return "Usage: " + programName + R"( [--headless] [OPTION VALUE]...

The ZM-5 Compressor pedal, played live through an audio device. It opens the pedal face in
a window, or with --headless plays with no window and no display at all (a pedal box).
The knobs, the footswitch and the audio device are kept in ~/.config/ZM-5 Compressor.settings
from one run to the next; the options below override them for this run and are kept with
the rest when the program ends (SIGTERM, SIGHUP, SIGINT or closing the window).

  --headless             play without a window: no display needed
  --level V              the Level knob, from 0 to 1 (0.5 is unity)
  --tone V               the Tone knob, from 0 (dark) to 1 (bright)
  --attack V             the Attack knob, from 0 (slow) to 1 (fast)
  --sustain V            the Sustain knob, from 0 (light) to 1 (heavy)
  --bypass on|off        the footswitch
  --device-type TYPE     the audio system: JACK or ALSA
  --input NAME           the input device (for JACK, the client whose ports feed the pedal)
  --output NAME          the output device (for JACK, the client the pedal plays into)
  --rate HZ              the sample rate
  --buffer SAMPLES       the buffer size
  --help                 this text

A device that is not there yet, or goes away while the pedal plays, is opened again every
second until it is back.
)";
}
} // namespace CommandLine
