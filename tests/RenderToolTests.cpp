#include "AudioFiles.h"
#include "TestHelpers.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string_view>

// zm5-render as its users run it: the built command in a child process, hosting the built
// bundle, on real audio files. Its output is held against the processor run in-process.
namespace
{
using AudioFiles::readAudioFile;
using AudioFiles::writeAudioFile;

constexpr auto renderTimeoutMs = 180000;

struct CommandResult
{
    int exitCode = -1;
    juce::String output;
};

// Runs a command and reads its output, in which the debug builds of the framework, in the
// renderer and in the plug-in it loads, print any failed assertion: none may fail but those
// that the caller provokes on purpose, given by their places.
CommandResult runCommand (const juce::StringArray& command, const juce::StringArray& provokedAssertions = {})
{
    juce::ChildProcess process;

    if (! process.start (command))
        return { -1, "could not start " + command[0] };

    CommandResult result;
    result.output = process.readAllProcessOutput();

    if (! process.waitForProcessToFinish (renderTimeoutMs))
    {
        process.kill();
        return { -1, result.output + "\n(timed out)" };
    }

    result.exitCode = static_cast<int> (process.getExitCode());

    for (const auto& line : juce::StringArray::fromLines (result.output))
    {
        if (line.startsWith ("JUCE Assertion failure in "))
        {
            EXPECT_TRUE (provokedAssertions.contains (line.fromFirstOccurrenceOf (" in ", false, false)))
                << result.output;
        }
    }

    return result;
}

CommandResult runRenderer (const juce::StringArray& arguments, const juce::StringArray& provokedAssertions = {})
{
    juce::StringArray command { ZM5_RENDER_BINARY };
    command.addArray (arguments);
    return runCommand (command, provokedAssertions);
}

// Cuts a WAV file short after the given number of bytes, as a download that stopped
// would, and returns how many whole frames of audio are left behind its data chunk header.
int truncateWavFile (const juce::File& file, size_t keptBytes, int bytesPerFrame)
{
    juce::MemoryBlock bytes;
    EXPECT_TRUE (file.loadFileAsData (bytes));
    const auto* begin = static_cast<const char*> (bytes.getData());
    const auto* end = begin + bytes.getSize();
    const std::string_view chunkId { "data" };
    const auto dataChunk = std::search (begin, end, chunkId.begin(), chunkId.end()) - begin;
    EXPECT_LT (dataChunk + 8, static_cast<std::ptrdiff_t> (keptBytes));
    EXPECT_TRUE (file.replaceWithData (begin, keptBytes));
    return (static_cast<int> (keptBytes) - static_cast<int> (dataChunk + 8)) / bytesPerFrame;
}

// Every file in the folder, hidden ones too, so that a leftover temporary file shows.
juce::StringArray filesIn (const juce::File& directory)
{
    juce::StringArray names;

    for (const auto& entry : juce::RangedDirectoryIterator (directory, false, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getFileName());

    names.sort (false);
    return names;
}

class RenderTool : public testing::Test
{
protected:
    void SetUp() override
    {
        directory =
            juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("zm5-render-test", "");
        ASSERT_TRUE (directory.createDirectory().wasOk());
    }

    void TearDown() override
    {
        directory.deleteRecursively();
    }

    juce::String path (const juce::String& name) const
    {
        return directory.getChildFile (name).getFullPathName();
    }

    juce::File directory;
};

TEST_F (RenderTool, RendersAFileAsTheProcessorDoesAndKeepsItsFormat)
{
    struct Case
    {
        const char* extension;
        int bitsPerSample;
        int numChannels;
        double sampleRate;
        int length;                  // not a multiple of the host's 512-sample blocks
        size_t truncatedToBytes = 0; // a file cut short after this many bytes
    };

    const std::array<Case, 6> cases { {
        { "wav", 32, 1, 44100.0, 30011 },
        { "wav", 32, 2, 96000.0, 40003 },
        { "wav", 24, 2, 44100.0, 20000 },
        { "aiff", 16, 2, 48000.0, 17777 },
        { "flac", 24, 1, 96000.0, 12345 },
        { "wav", 24, 2, 44100.0, 22050, 1000 },
    } };

    const Knobs knobs { 0.62f, 0.37f, 0.81f, 0.71f };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.bitsPerSample) + "-bit " + c.extension + ", " + juce::String (c.numChannels) +
                      " channels at " + juce::String (c.sampleRate));
        const auto input = directory.getChildFile (juce::String ("in.") + c.extension);
        const auto output = directory.getChildFile (juce::String ("out.") + c.extension);
        writeAudioFile (
            input, TestHelpers::pluckedSignal (c.numChannels, c.length, c.sampleRate), c.sampleRate, c.bitsPerSample);
        const auto truncated = c.truncatedToBytes > 0;
        const auto presentLength =
            truncated ? truncateWavFile (input, c.truncatedToBytes, c.numChannels * c.bitsPerSample / 8) : c.length;

        const auto result = runRenderer ({ input.getFullPathName(),
                                           output.getFullPathName(),
                                           "--level",
                                           "0.62",
                                           "--tone",
                                           "0.37",
                                           "--attack",
                                           "0.81",
                                           "--sustain",
                                           "0.71",
                                           "--bypass",
                                           "off" });
        ASSERT_EQ (result.exitCode, 0) << result.output;

        // Only a file cut short is warned about, in one line that says how much is there.
        const auto warning = "zm5-render: warning: '" + input.getFullPathName() + "' is truncated: it holds " +
                             juce::String (presentLength) + " of the " + juce::String (c.length) +
                             " samples its header promises";
        EXPECT_EQ (result.output.contains ("warning"), truncated) << result.output;

        EXPECT_EQ (result.output.contains (warning), truncated) << result.output;

        // The reader fills what a truncated file lacks with silence; only what is there counts.
        auto source = readAudioFile (input);
        source.audio.setSize (c.numChannels, presentLength, true);
        const auto rendered = readAudioFile (output);
        EXPECT_EQ (rendered.formatName, source.formatName);
        EXPECT_EQ (rendered.sampleRate, c.sampleRate);
        EXPECT_EQ (rendered.bitsPerSample, static_cast<unsigned int> (c.bitsPerSample));
        ASSERT_EQ (rendered.audio.getNumChannels(), c.numChannels);
        ASSERT_EQ (rendered.audio.getNumSamples(), presentLength);

        Zm5Processor processor;
        const auto channelSet = juce::AudioChannelSet::canonicalChannelSet (c.numChannels);
        ASSERT_TRUE (processor.setBusesLayout ({ { channelSet }, { channelSet } }));
        TestHelpers::applyKnobs (processor, knobs);
        processor.prepareToPlay (c.sampleRate, 512);
        auto expected = source.audio;
        TestHelpers::processInBlocks (processor, expected);

        // Float files match exactly; integer files to the last bit that their depth keeps.
        const auto tolerance = c.bitsPerSample == 32 ? 0.0f : 1.0f / static_cast<float> (1 << (c.bitsPerSample - 1));
        auto largestDifference = 0.0f;

        for (auto channel = 0; channel < c.numChannels; ++channel)
            for (auto i = 0; i < presentLength; ++i)
                largestDifference =
                    std::max (largestDifference,
                              std::abs (rendered.audio.getSample (channel, i) - expected.getSample (channel, i)));

        EXPECT_LE (largestDifference, tolerance);
        EXPECT_GT (std::abs (expected.getMagnitude (0, presentLength) - source.audio.getMagnitude (0, presentLength)),
                   0.01f)
            << "the settings should audibly change the signal";
    }
}

TEST_F (RenderTool, BypassedRenderIsTheInputUnchanged)
{
    const auto input = directory.getChildFile ("in.wav");
    const auto source = TestHelpers::pluckedSignal (2, 10000, 48000.0);
    writeAudioFile (input, source, 48000.0, 32);

    const auto result = runRenderer ({ input.getFullPathName(), path ("out.wav"), "--sustain", "1", "--bypass", "on" });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    TestHelpers::expectIdentical (readAudioFile (directory.getChildFile ("out.wav")).audio, source);
}

TEST_F (RenderTool, RefusesWhatItCannotDoWithOneLineAndLeavesNoOutput)
{
    writeAudioFile (directory.getChildFile ("in.wav"), TestHelpers::pluckedSignal (2, 4000, 44100.0), 44100.0, 24);
    writeAudioFile (
        directory.getChildFile ("surround.wav"), TestHelpers::pluckedSignal (3, 4000, 44100.0), 44100.0, 24);
    ASSERT_TRUE (directory.getChildFile ("notes.wav").replaceWithText ("not audio"));

    // A bundle-shaped folder whose module is some other shared library.
    const auto impostor = directory.getChildFile ("Other.vst3");
    const auto impostorModule = impostor.getChildFile ("Contents/x86_64-linux/Other.so");
    ASSERT_TRUE (impostorModule.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (juce::File ("/lib/x86_64-linux-gnu/libz.so.1").copyFileTo (impostorModule));

    struct Case
    {
        std::vector<juce::String> arguments;
        juce::String message;
        int exitCode;
        juce::StringArray provokedAssertions = {};
    };

    // The framework's VST3 hosting, handed a module without a plug-in factory, asserts that
    // it finds one, and again that it has one to list the module's plug-ins from.
    const juce::StringArray noFactory { "juce_VST3PluginFormat.cpp:998", "juce_VST3PluginFormat.cpp:3801" };

    const auto in = path ("in.wav");
    const auto out = path ("out.wav");
    const std::vector<Case> cases {
        { { path ("missing.wav"), out }, "no such file", 1 },
        { { path ("notes.wav"), out }, "not a WAV, AIFF or FLAC file", 1 },
        { { path ("surround.wav"), out }, "has 3 channels; only mono and stereo files can be rendered", 1 },
        { { in, path ("nowhere/out.wav") }, "cannot write '" + path ("nowhere/out.wav") + "'", 1 },
        { { in, path ("out.flac") }, "written in the input's format (WAV file)", 1 },
        { { in, out, "--plugin", path ("nowhere.vst3") }, "no plug-in bundle at", 1 },
        { { in, out, "--plugin", impostor.getFullPathName() }, "is not the ZM-5 Compressor plug-in", 1, noFactory },
        { { in, out, "--volume", "0.5" }, "unknown option '--volume'", 2 },
        { { in, out, "--level", "1.5" }, "--level takes a value from 0 to 1, not '1.5'", 2 },
        { { in, out, "--tone", "-0.1" }, "--tone takes a value from 0 to 1, not '-0.1'", 2 },
        { { in, out, "--sustain", "0.5x" }, "--sustain takes a value from 0 to 1, not '0.5x'", 2 },
        { { in, out, "--attack" }, "--attack needs a value", 2 },
        { { in, out, "--bypass", "yes" }, "--bypass takes on or off, not 'yes'", 2 },
        { { in }, "give an input and an output file", 2 },
        { { "--plot", path ("plots"), in }, "unexpected argument", 2 },
        { { "--demo", path ("demo"), "--level", "0.2" }, "--demo renders its own settings", 2 },
    };

    const auto filesBefore = filesIn (directory);

    for (const auto& c : cases)
    {
        const juce::StringArray arguments (c.arguments.data(), static_cast<int> (c.arguments.size()));
        SCOPED_TRACE (arguments.joinIntoString (" "));
        const auto result = runRenderer (arguments, c.provokedAssertions);

        EXPECT_EQ (result.exitCode, c.exitCode);
        EXPECT_EQ (filesIn (directory), filesBefore);

        // One line from the renderer. Debug builds of the framework, in the renderer and in
        // the plug-in it loads, also print their version and failed assertions.
        auto lines = juce::StringArray::fromLines (result.output.trimEnd());
        lines.strings.removeIf ([] (const juce::String& line) { return line.startsWith ("JUCE "); });
        ASSERT_EQ (lines.size(), 1) << result.output;
        EXPECT_TRUE (lines[0].startsWith ("zm5-render: ")) << result.output;
        EXPECT_TRUE (lines[0].contains (c.message)) << result.output;
    }
}

TEST_F (RenderTool, AnInterruptedRenderLeavesNoOutput)
{
    const auto input = directory.getChildFile ("long.wav");
    writeAudioFile (input, TestHelpers::pluckedSignal (1, 44100, 44100.0), 44100.0, 16, 300);
    const auto filesBefore = filesIn (directory);

    // Ctrl-C once the render has begun its output (a hidden temporary file), then the
    // renderer's own exit status.
    const auto interruptMidway =
        "\"$1\" \"$2\" \"$3\" & renderer=$!\n"
        "while kill -0 $renderer 2>/dev/null && ! ls -A \"$4\" | grep -q '^\\.'; do sleep 0.01; done\n"
        "kill -INT $renderer\n"
        "wait $renderer";
    const auto result = runCommand ({ "sh",
                                      "-c",
                                      interruptMidway,
                                      "sh",
                                      ZM5_RENDER_BINARY,
                                      input.getFullPathName(),
                                      path ("out.wav"),
                                      directory.getFullPathName() });

    EXPECT_EQ (result.exitCode, 1) << result.output;
    EXPECT_TRUE (result.output.contains ("interrupted; '" + path ("out.wav") + "' was not written")) << result.output;
    EXPECT_EQ (filesIn (directory), filesBefore);
}

TEST_F (RenderTool, ShowsProgressOnATerminalOnly)
{
    const auto input = directory.getChildFile ("in.wav");
    writeAudioFile (input, TestHelpers::pluckedSignal (1, 44100 * 12, 44100.0), 44100.0, 16);
    const auto renderCommand = juce::String (ZM5_RENDER_BINARY).quoted ('\'') + " " +
                               input.getFullPathName().quoted ('\'') + " " + path ("out.wav").quoted ('\'');

    // script gives the renderer a pseudo-terminal of its own.
    const auto onTerminal = runCommand ({ "script", "--quiet", "--return", "--command", renderCommand, "/dev/null" });
    EXPECT_EQ (onTerminal.exitCode, 0) << onTerminal.output;
    EXPECT_TRUE (onTerminal.output.contains ("Rendering [") && onTerminal.output.contains ("100%"))
        << onTerminal.output;

    const auto piped = runRenderer ({ input.getFullPathName(), path ("out.wav") });
    EXPECT_EQ (piped.exitCode, 0) << piped.output;
    EXPECT_FALSE (piped.output.contains ("Rendering [")) << piped.output;
}

// The curves as the renderer wrote them: one column of x values, one column per curve.
std::map<juce::String, std::vector<double>> readCsv (const juce::File& file)
{
    juce::StringArray lines;
    lines.addLines (file.loadFileAsString().trim());
    const auto header = juce::StringArray::fromTokens (lines[0], ",", {});
    std::map<juce::String, std::vector<double>> columns;

    for (auto row = 1; row < lines.size(); ++row)
    {
        const auto cells = juce::StringArray::fromTokens (lines[row], ",", {});

        for (auto column = 0; column < header.size(); ++column)
            columns[header[column]].push_back (cells[column].getDoubleValue());
    }

    return columns;
}

// The y value of a curve at the row whose x value is nearest to x.
double valueAt (const std::map<juce::String, std::vector<double>>& columns,
                const juce::String& xColumn,
                const juce::String& curve,
                double x)
{
    const auto& xs = columns.at (xColumn);
    const auto nearest = std::min_element (
        xs.begin(), xs.end(), [x] (double a, double b) { return std::abs (a - x) < std::abs (b - x); });
    return columns.at (curve)[static_cast<size_t> (nearest - xs.begin())];
}

double decibels (double amplitude)
{
    return 20.0 * std::log10 (amplitude);
}

TEST_F (RenderTool, PlotsTheCurvesItMeasuresThroughThePlugIn)
{
    const auto plots = directory.getChildFile ("plots");
    const auto result = runRenderer ({ "--plot", plots.getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    // The levels a steady input settles at: -2 dB for full scale at sustain 0, 0.2484 for
    // full scale and 0.1612 for 0.1 at sustain 0.5.
    const auto staticCurve = readCsv (plots.getChildFile ("static-curve.csv"));
    const auto input = "Input level (dBFS)";
    EXPECT_NEAR (valueAt (staticCurve, input, "sustain 0", 0.0), decibels (0.7943), 0.01);
    EXPECT_NEAR (valueAt (staticCurve, input, "sustain 0", -20.0), -20.0, 0.01);
    EXPECT_NEAR (valueAt (staticCurve, input, "sustain 0.5", 0.0), decibels (0.2484), 0.01);
    EXPECT_NEAR (valueAt (staticCurve, input, "sustain 0.5", -20.0), decibels (0.1612), 0.01);
    EXPECT_NEAR (valueAt (staticCurve, input, "sustain 1", -60.0), -60.0 + 10.5, 0.01) << "make-up only";

    // Below the threshold the pedal is the tone filter times the 5.25 dB make-up of
    // sustain 0.5: a one-pole low-pass at 2 kHz, 5.66 kHz or 16 kHz.
    const auto toneResponse = readCsv (plots.getChildFile ("tone-response.csv"));
    const auto frequency = "Frequency (Hz)";

    for (const auto& [curve, cutoff] :
         { std::pair { "tone 0", 2000.0 }, { "tone 0.5", 5656.85 }, { "tone 1", 16000.0 } })
    {
        const auto pole = std::exp (-juce::MathConstants<double>::twoPi * cutoff / 48000.0);
        const auto onePoleDb = [pole] (double hz)
        {
            const auto w = juce::MathConstants<double>::twoPi * hz / 48000.0;
            return decibels ((1.0 - pole) / std::sqrt (1.0 - 2.0 * pole * std::cos (w) + pole * pole));
        };

        for (const auto hz : { 20.0, 2000.0, 20000.0 })
            EXPECT_NEAR (valueAt (toneResponse, frequency, curve, hz), 5.25 + onePoleDb (hz), 0.02)
                << curve << " at " << hz;
    }

    // The gain falls from +4.15 dB to -12.10 dB after the step up, at once with attack 1 and
    // over about 100 ms with attack 0, and comes back with the same 200 ms release at every
    // attack setting.
    const auto stepResponse = readCsv (plots.getChildFile ("step-response.csv"));
    const auto time = "Time (ms)";
    const auto settledHigh = decibels (0.2484);
    const auto settledLow = decibels (0.1612 / 0.1);

    for (const auto* curve : { "attack 0", "attack 0.5", "attack 1" })
    {
        EXPECT_NEAR (valueAt (stepResponse, time, curve, -20.0), settledLow, 0.01) << curve;
        EXPECT_NEAR (valueAt (stepResponse, time, curve, 495.0), settledHigh, 0.05) << curve;
    }

    // Attack 0 has not quite caught up after 500 ms (five time constants), so its release
    // starts a little lower.
    for (const auto releaseTime : { 520.0, 700.0, 1000.0 })
    {
        const auto fastAttack = valueAt (stepResponse, time, "attack 1", releaseTime);
        EXPECT_NEAR (valueAt (stepResponse, time, "attack 0.5", releaseTime), fastAttack, 0.01) << releaseTime;
        EXPECT_NEAR (valueAt (stepResponse, time, "attack 0", releaseTime), fastAttack, 0.1) << releaseTime;
    }

    EXPECT_NEAR (valueAt (stepResponse, time, "attack 1", 5.0), settledHigh, 0.05);
    EXPECT_GT (valueAt (stepResponse, time, "attack 0", 5.0), settledHigh + 10.0);
    EXPECT_GT (valueAt (stepResponse, time, "attack 0", 100.0), settledHigh + 0.5);

    // Each picture is the chart with its three curves drawn in their colours.
    const std::array<juce::Colour, 3> curveColours { juce::Colour (0xff1f5fbf),
                                                     juce::Colour (0xffd03a2a),
                                                     juce::Colour (0xff2a9d3a) };

    for (const auto* name : { "static-curve.png", "tone-response.png", "step-response.png" })
    {
        SCOPED_TRACE (name);
        const auto image = juce::ImageFileFormat::loadFrom (plots.getChildFile (name));
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), 960);
        EXPECT_EQ (image.getHeight(), 600);

        for (const auto colour : curveColours)
        {
            auto pixels = 0;

            for (auto y = 0; y < image.getHeight(); ++y)
                for (auto x = 0; x < image.getWidth(); ++x)
                    pixels += image.getPixelAt (x, y) == colour ? 1 : 0;

            EXPECT_GT (pixels, 100) << colour.toString();
        }
    }
}

TEST_F (RenderTool, DemoRendersASynthesizedPhraseAtThreeSettings)
{
    const auto demo = directory.getChildFile ("demo");
    const auto result = runRenderer ({ "--demo", demo.getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    const auto clean = readAudioFile (demo.getChildFile ("phrase-clean.wav"));
    ASSERT_EQ (clean.audio.getNumChannels(), 1);
    EXPECT_EQ (clean.sampleRate, 48000.0);
    EXPECT_EQ (clean.bitsPerSample, 24u);
    EXPECT_NEAR (clean.audio.getMagnitude (0, clean.audio.getNumSamples()), 0.708f, 0.001f);

    // The spread between the loudest and the quietest quarter second of the played part:
    // the phrase has dynamics, and full sustain evens them out.
    const auto dynamicRange = [] (const juce::AudioBuffer<float>& audio)
    {
        constexpr auto quarterSecond = 12000;
        constexpr auto playedPart = 8 * 48000;
        auto loudest = 0.0f;
        auto quietest = 1.0f;

        for (auto start = quarterSecond; start < playedPart; start += quarterSecond)
        {
            const auto peak = audio.getMagnitude (0, start, quarterSecond);
            loudest = std::max (loudest, peak);
            quietest = std::min (quietest, peak);
        }

        return decibels (loudest) - decibels (quietest);
    };

    EXPECT_GT (dynamicRange (clean.audio), 15.0);

    for (const auto* name : { "phrase-light.wav", "phrase-sustain.wav", "phrase-squash.wav" })
    {
        const auto rendered = readAudioFile (demo.getChildFile (name));
        ASSERT_EQ (rendered.audio.getNumSamples(), clean.audio.getNumSamples()) << name;
        EXPECT_TRUE (result.output.contains (demo.getChildFile (name).getFullPathName())) << result.output;
    }

    const auto squashed = readAudioFile (demo.getChildFile ("phrase-squash.wav"));
    EXPECT_LT (dynamicRange (squashed.audio), dynamicRange (clean.audio) - 8.0);

    for (const auto* name : { "static-curve.png", "tone-response.png", "step-response.png" })
        EXPECT_TRUE (demo.getChildFile (name).existsAsFile()) << name;
}
} // namespace
