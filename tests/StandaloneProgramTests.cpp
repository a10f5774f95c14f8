#include "EnvironmentOverride.h"
#include "SavedSettings.h"
#include "ScreenFace.h"
#include "SpawnedProcess.h"
#include "TemporaryHome.h"

#include <cstdlib>
#include <memory>
#include <optional>

// The built standalone program started as a player starts it, on an X display with a
// window manager and no audio device: ctest runs this through tests/run-with-display.sh
// with an ALSA configuration that offers no device and no JACK server to start.
namespace
{
using namespace EditorTestHelpers;
using namespace ScreenFace;

TEST (StandaloneProgram, ShowsThePedalWithoutAnAudioDeviceTakesAFootswitchClickAndQuitsOnClose)
{
    const auto display = openDisplay();
    ASSERT_NE (display, nullptr) << needsADisplay;
    const IgnoredXErrors ignoredXErrors;
    const TemporaryHome home;

    juce::ChildProcess program;
    ASSERT_TRUE (program.start (juce::StringArray { ZM5_STANDALONE_BINARY },
                                juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));

    // The face is found and held against the reference picture of the engaged pedal.
    FaceOnScreen found;
    ASSERT_TRUE (findEngagedFace (display.get(), found));

    ASSERT_TRUE (clickOnScreen (found.onScreen (footswitchInFace)));
    const auto bypassed = referencePicture ("pedal-bypassed.png");
    EXPECT_TRUE (pollUntil (
        [&]
        {
            const auto picture = takePicture (display.get(), found.window).image;
            return ! ledIsLit (picture, found.face) && findFace (picture, bypassed, found.face).has_value();
        }))
        << "the pedal face did not turn to the bypassed one after a click on the footswitch";
    EXPECT_TRUE (program.isRunning());

    // A close request that comes while the window manager is still busy with the click can go
    // unanswered; like a user, the test asks again every few seconds.
    auto lastRequest = juce::Time::getMillisecondCounter() - 5000;
    const auto quit = pollUntil (
        [&]
        {
            if (! program.isRunning())
                return true;

            if (juce::Time::getMillisecondCounter() - lastRequest >= 5000)
            {
                requestClose (display.get(), found.window);
                lastRequest = juce::Time::getMillisecondCounter();
            }

            return false;
        });

    if (! quit)
        program.kill();

    const auto output = program.readAllProcessOutput();
    ASSERT_TRUE (quit) << "the program did not quit after close requests\n" << output;
    EXPECT_EQ (program.getExitCode(), 0u) << output;
    EXPECT_TRUE (output.contains ("no audio device could be opened")) << output;
    EXPECT_FALSE (output.contains ("JUCE Assertion failure")) << output;
}
// SIGTERM and SIGHUP, as from kill, timeout, systemd or a session that ends, and SIGINT, as
// from Ctrl+C, quit the program like a close request: with status 0, the knobs kept for the
// next start.
class StandaloneQuitSignal : public testing::TestWithParam<int>
{
};

INSTANTIATE_TEST_SUITE_P (Signals,
                          StandaloneQuitSignal,
                          testing::Values (SIGTERM, SIGHUP, SIGINT),
                          [] (const testing::TestParamInfo<int>& parameter) -> std::string
                          {
                              switch (parameter.param)
                              {
                                  case SIGTERM:
                                      return "SIGTERM";
                                  case SIGHUP:
                                      return "SIGHUP";
                                  default:
                                      return "SIGINT";
                              }
                          });

// The Level knob's value in the state that the program saved in its settings.
std::optional<float> savedLevel (const juce::File& home)
{
    const auto saved = SavedSettings::savedPedal (home);
    return saved.has_value() ? std::optional<float> (saved->level) : std::nullopt;
}

TEST_P (StandaloneQuitSignal, KeepsAKnobTurnedInTheEditorAndQuitsWithStatusZero)
{
    const auto display = openDisplay();
    ASSERT_NE (display, nullptr) << needsADisplay;
    const IgnoredXErrors ignoredXErrors;
    const TemporaryHome home;
    const auto outputFile = home.getFile().getChildFile ("program-output.txt");

    // The Level knob dragged up with the X pointer, until the face shows it turned.
    {
        SpawnedProcess program;
        ASSERT_TRUE (program.start (juce::StringArray { ZM5_STANDALONE_BINARY }, outputFile));
        FaceOnScreen found;
        ASSERT_TRUE (findEngagedFace (display.get(), found));
        const auto knob = found.onScreen (levelKnobInFace);
        ASSERT_TRUE (dragOnScreen (knob, knob - juce::Point<int> { 0, 60 }));
        // The knob, its pointer and its ring, as the face showed it before the drag.
        const auto knobArea = juce::Rectangle<int> { 16, 138, 76, 76 } + found.face;
        const auto before = found.picture.image.getClippedImage (knobArea).createCopy();
        const auto knobTurned = [&]
        {
            const auto now = takePicture (display.get(), found.window).image.getClippedImage (knobArea);
            auto changed = 0;

            for (auto y = 0; y < knobArea.getHeight(); ++y)
                for (auto x = 0; x < knobArea.getWidth(); ++x)
                    changed += channelDistance (now.getPixelAt (x, y), before.getPixelAt (x, y)) > 16 ? 1 : 0;

            return changed > 100;
        };
        EXPECT_TRUE (pollUntil (knobTurned)) << "the knob did not turn when it was dragged";

        program.sendSignal (GetParam());
        EXPECT_EQ (program.waitForExit (patientTimeoutMs), 0) << program.describeEnd() << "\n" << program.readOutput();
    }

    const auto turned = savedLevel (home.getFile());
    ASSERT_TRUE (turned.has_value()) << "the program saved no settings";
    EXPECT_GT (*turned, 0.55f);

    // The next start restores the knob, and saves it again when it is ended the same way.
    {
        SpawnedProcess program;
        ASSERT_TRUE (program.start (juce::StringArray { ZM5_STANDALONE_BINARY }, outputFile));
        ASSERT_TRUE (pollUntil ([&] { return findPedalWindow (display.get()).has_value(); }));
        program.sendSignal (GetParam());
        EXPECT_EQ (program.waitForExit (patientTimeoutMs), 0) << program.describeEnd() << "\n" << program.readOutput();
    }

    EXPECT_EQ (savedLevel (home.getFile()), turned);
}

// The program's output lines once it has ended by itself, and its exit status.
struct Ended
{
    std::optional<int> status;
    juce::StringArray lines;
    juce::String description;
};

Ended runToTheEnd (const juce::StringArray& arguments, const juce::File& outputFile)
{
    SpawnedProcess program;
    juce::StringArray command { ZM5_STANDALONE_BINARY };
    command.addArray (arguments);

    if (! program.start (command, outputFile))
        return { std::nullopt, {}, "did not start" };

    const auto status = program.waitForExit (patientTimeoutMs);
    const auto output = program.readOutput();
    juce::StringArray lines;

    // A debug build of the framework names its version first; everything else is the program's.
    for (const auto& line : juce::StringArray::fromLines (output.trim()))
        if (! line.startsWith ("JUCE v"))
            lines.add (line);

    return { status, lines, program.describeEnd() + ":\n" + output };
}

// Over ssh, from a service or on a box with no screen, the windowed program says in one line
// that it needs a display, and ends with a failure rather than a crash.
TEST (StandaloneWithoutDisplay, SaysSoInOneLineAndFails)
{
    const TemporaryHome home;

    for (const auto& display :
         { std::optional<juce::String>(), std::optional<juce::String> (":"), std::optional<juce::String> (":987") })
    {
        SCOPED_TRACE (display.value_or ("DISPLAY unset").toStdString());
        const EnvironmentOverride environment ("DISPLAY", display);
        const auto ended = runToTheEnd ({}, home.getFile().getChildFile ("output.txt"));
        EXPECT_EQ (ended.status, 1) << ended.description;
        ASSERT_EQ (ended.lines.size(), 1) << ended.description;
        EXPECT_TRUE (ended.lines[0].contains ("no X display")) << ended.description;
    }
}

TEST (StandaloneCommandLine, HelpNamesTheHeadlessModeAndEveryKnob)
{
    const TemporaryHome home;
    const EnvironmentOverride environment ("DISPLAY", std::nullopt);
    const auto ended = runToTheEnd ({ "--help" }, home.getFile().getChildFile ("output.txt"));
    EXPECT_EQ (ended.status, 0) << ended.description;

    for (const auto* option :
         { "--headless", "--level", "--tone", "--attack", "--sustain", "--bypass", "--device-type" })
        EXPECT_TRUE (ended.description.contains (option)) << option << " is not in\n" << ended.description;
}

// A command line the program cannot take ends it with status 2 and one line that says why,
// before anything opens or is saved.
TEST (StandaloneCommandLine, RefusesWhatItCannotTakeWithOneLine)
{
    const TemporaryHome home;
    const EnvironmentOverride environment ("DISPLAY", std::nullopt);
    const juce::StringArray refused[] = {
        { "--level", "1.5" },       { "--tone", "loud" }, { "--sustain" },         { "--bypass", "maybe" },
        { "--headless", "--fuzz" }, { "stray" },          { "--buffer", "100.5" }, { "--device-type", "NoSuchSystem" }
    };

    for (const auto& arguments : refused)
    {
        SCOPED_TRACE (arguments.joinIntoString (" ").toStdString());
        const auto ended = runToTheEnd (arguments, home.getFile().getChildFile ("output.txt"));
        EXPECT_EQ (ended.status, 2) << ended.description;
        EXPECT_EQ (ended.lines.size(), 1) << ended.description;
    }

    EXPECT_FALSE (SavedSettings::settingsFile (home.getFile()).exists());
}

// A pedal box whose audio server is not up yet: the headless program, with no display, says
// that its device could not be opened and waits for it; ended by a signal, it keeps the
// knobs that its command line set.
TEST (StandaloneHeadless, WaitsForItsDeviceAndKeepsTheCommandLineKnobsWhenEnded)
{
    const TemporaryHome home;
    const EnvironmentOverride noDisplay ("DISPLAY", std::nullopt);
    const EnvironmentOverride noServer ("JACK_DEFAULT_SERVER", juce::String ("zm5-no-such-server"));
    SpawnedProcess program;
    ASSERT_TRUE (program.start ({ ZM5_STANDALONE_BINARY,
                                  "--headless",
                                  "--level",
                                  "0.8",
                                  "--device-type",
                                  "JACK",
                                  "--input",
                                  "system",
                                  "--output",
                                  "system" },
                                home.getFile().getChildFile ("output.txt")));

    EXPECT_TRUE (pollUntil ([&] { return program.readOutput().contains ("could not be opened"); }))
        << program.readOutput();
    EXPECT_TRUE (program.isRunning()) << program.describeEnd() << "\n" << program.readOutput();
    program.sendSignal (SIGTERM);
    EXPECT_EQ (program.waitForExit (patientTimeoutMs), 0) << program.describeEnd() << "\n" << program.readOutput();
    EXPECT_NEAR (savedLevel (home.getFile()).value_or (-1.0f), 0.8f, 1.0e-6f);
}
} // namespace
