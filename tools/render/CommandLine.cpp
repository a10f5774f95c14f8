/*
 * Turns the argument list into one Invocation, or into a one-line error with no invocation. A
 * single pass from left to right stores settings, the plug-in path and the task, and gathers bare
 * words as file names. The checks that need the whole list, on the number of tasks and files, wait
 * until the pass is over. Parsing stops at the first problem met, so a bad option is reported
 * before a wrong file count.
 */
#include "CommandLine.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace
{
// A relative path is resolved against the working directory, while getChildFile takes an absolute
// one as it stands. Building a juce::File straight from a relative path would trip its assertion.
juce::File fileFromArgument (const juce::String& argument)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (argument);
}

// A knob value: a plain decimal number from 0 to 1, nothing before or after it.
std::optional<float> parseKnobValue (const juce::String& text)
{
    const auto* begin = text.toRawUTF8();
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an older error would
    // make a good number look bad.
    errno = 0;
    const auto value = std::strtod (begin, &end);

    // end == begin catches text with no number in it, and *end catches a tail, as in "0.5x". "nan"
    // needs isfinite, because it compares false with both limits and would pass the range test.
    if (end == begin || *end != '\0' || errno != 0 || ! std::isfinite (value) || value < 0.0 || value > 1.0)
        return std::nullopt;

    return static_cast<float> (value);
}

ParsedCommandLine failure (const juce::String& error)
{
    return { std::nullopt, error };
}
} // namespace

ParsedCommandLine parseCommandLine (const juce::StringArray& arguments)
{
    // Starts out as Task::help, so each successful path below has to set the task.
    Invocation invocation;
    juce::StringArray files;
    auto settingsGiven = false;
    // A count, not a flag: "--plot a --plot b" gives 2 and is refused just like a mix of --plot
    // and --demo.
    auto directoryTasks = 0;

    for (auto i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

        // Help ends the parse at once and ignores what follows, but an error further left has
        // already returned.
        if (argument == "--help" || argument == "-h")
            return { Invocation {}, {} };

        if (! argument.startsWith ("-") || argument == "-")
        {
            files.add (argument);
            continue;
        }

        // Options are matched against the pedalKnobs table, so a knob added there is accepted here
        // without a change. Its line in usageText() has to be written by hand.
        const auto* knob = std::find_if (pedalKnobs.begin(),
                                         pedalKnobs.end(),
                                         [&] (const PedalKnob& candidate)
                                         { return argument == "--" + juce::String (candidate.name); });
        const auto takesValue = knob != pedalKnobs.end() || argument == "--bypass" || argument == "--plugin" ||
                                argument == "--plot" || argument == "--demo";

        if (! takesValue)
            return failure ("unknown option '" + argument + "' (see --help)");

        if (i + 1 >= arguments.size())
            return failure (argument + " needs a value");

        // The value is taken whatever it looks like, and the extra step keeps the loop from
        // reading it again. So "--level -1" gets the message about the range from 0 to 1, not one
        // about an unknown option.
        const auto& value = arguments[++i];

        if (knob != pedalKnobs.end())
        {
            const auto parsed = parseKnobValue (value);

            if (! parsed.has_value())
                return failure (argument + " takes a value from 0 to 1, not '" + value + "'");

            // A knob given twice keeps its last value.
            invocation.settings.*(knob->value) = *parsed;
            settingsGiven = true;
        }
        else if (argument == "--bypass")
        {
            if (value != "on" && value != "off")
                return failure ("--bypass takes on or off, not '" + value + "'");

            invocation.settings.bypass = value == "on";
            settingsGiven = true;
        }
        else if (argument == "--plugin")
        {
            invocation.plugin = fileFromArgument (value);
        }
        else
        {
            // Just --plot and --demo can get here, since takesValue has turned away unknown
            // options and the branches above took the rest.
            invocation.task = argument == "--plot" ? Invocation::Task::plot : Invocation::Task::demo;
            invocation.directory = fileFromArgument (value);
            ++directoryTasks;
        }
    }

    if (directoryTasks > 1)
        return failure ("give one of --plot and --demo, once");

    if (directoryTasks == 1)
    {
        if (! files.isEmpty())
            return failure ("unexpected argument '" + files[0] + "' (see --help)");

        // What counts is that a setting was given, not its value: "--demo out --level 0.5" is
        // refused although 0.5 is the default.
        if (invocation.task == Invocation::Task::demo && settingsGiven)
            return failure ("--demo renders its own settings; it takes no knob or bypass options");

        return { invocation, {} };
    }

    // No directory task was given, so this must be a render. An empty command line ends here too,
    // as an error and not as help.
    if (files.size() != 2)
        return failure ("give an input and an output file (see --help)");

    invocation.task = Invocation::Task::render;
    invocation.input = fileFromArgument (files[0]);
    invocation.output = fileFromArgument (files[1]);
    return { invocation, {} };
}

juce::String usageText()
{
    // Adjacent literals are joined after the preprocessor has run, which lets the #if choose lines
    // in the middle of one string. The stated default of 0.5 repeats the initial values in
    // PedalSettings and has to change with them.
    return "Usage:\n"
           "  zm5-render IN OUT [settings]   run an audio file through the ZM-5 Compressor\n"
           "  zm5-render --plot DIR [settings]\n"
           "                                 measure the pedal and draw its curves into DIR\n"
           "  zm5-render --demo DIR          render a synthesized guitar phrase at three settings,\n"
           "                                 with the plots, into DIR\n"
           "\n"
           "Settings (knob values from 0 to 1, default 0.5):\n"
           "  --level V  --tone V  --attack V  --sustain V  --bypass on|off\n"
           "\n"
           "Options:\n"
#if JUCE_WINDOWS
           "  --plugin PATH   the ZM-5 Compressor VST3 bundle to load (default: 'ZM-5\n"
           "                  Compressor.vst3' in the common VST3 folder, %CommonProgramFiles%\\VST3)\n"
#else
           "  --plugin PATH   the ZM-5 Compressor VST3 bundle to load (default: the one this\n"
           "                  build produced, otherwise 'ZM-5 Compressor.vst3' in the first of\n"
           "                  ~/.vst3, /usr/lib/vst3 and /usr/local/lib/vst3 that has it)\n"
#endif
           "  --help          show this text\n"
           "\n"
           "OUT is written in IN's format (WAV, AIFF or FLAC), sample rate and bit depth.\n"
           "Mono and stereo files are supported.\n";
}
