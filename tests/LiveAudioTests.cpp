#include "LiveAudioHarness.h"
#include "SavedSettings.h"
#include "ScreenFace.h"

#include <csignal>
#include <optional>

// The standalone program and the LV2 in jalv on a real JACK server that the test starts
// itself (jackd2's dummy driver, which needs no sound card, running synchronously so that a
// busy machine delays cycles instead of dropping them). A JACK client of the test plays a
// signal into the host's inputs and records its outputs in the same process cycle, so the
// recording lines up with the signal to the sample; it must equal zm5-render's output at
// the same knobs. ctest runs these through tests/run-with-display.sh (the program opens a
// window).
namespace
{
using namespace LiveAudioHarness;

class LiveAudio : public testing::TestWithParam<int>
{
protected:
    const ScratchFolder scratch;
    const juce::AudioBuffer<float> signal = phraseAfterSilence (sampleRate * 2);
    static constexpr Knobs knobs { 0.7f, 0.3f, 0.9f, 1.0f };
};

INSTANTIATE_TEST_SUITE_P (Periods,
                          LiveAudio,
                          testing::Values (256, 64),
                          [] (const testing::TestParamInfo<int>& parameter)
                          { return "period" + std::to_string (parameter.param); });

TEST_P (LiveAudio, TheProgramSoundsLikeTheRenderer)
{
    JackServer server (GetParam());
    ASSERT_TRUE (server.start());
    ProgramOnJack program (knobs, GetParam());
    ASSERT_TRUE (program.start());
    ASSERT_TRUE (waitUntil ([] { return portExists ("ZM-5 Compressor:out_2"); })) << program.process().readOutput();

    EXPECT_TRUE (soundsLikeTheRenderer (signal, rendered (signal, knobs))) << program.process().readOutput();
    server.stop();
}

// The server goes away while the program plays, for a moment, for longer than the program
// waits for a device's callbacks, and for long, and comes back: the program says so, keeps
// running, and plays again through the returning server by itself.
class LiveAudioServer : public testing::TestWithParam<int>
{
protected:
    const ScratchFolder scratch;
    const juce::AudioBuffer<float> signal = phraseAfterSilence (sampleRate);
    static constexpr Knobs knobs { 0.4f, 0.8f, 0.2f, 0.7f };
};

INSTANTIATE_TEST_SUITE_P (Outages,
                          LiveAudioServer,
                          testing::Values (500, 3000, 15000),
                          [] (const testing::TestParamInfo<int>& parameter)
                          { return "awayFor" + std::to_string (parameter.param) + "ms"; });

TEST_P (LiveAudioServer, IsReportedLostAndRejoinedWhenItReturns)
{
    const auto expected = rendered (signal, knobs);
    JackServer server (256);
    ASSERT_TRUE (server.start());
    ProgramOnJack program (knobs, 256);
    ASSERT_TRUE (program.start());
    ASSERT_TRUE (waitUntil ([] { return portExists ("ZM-5 Compressor:out_2"); })) << program.process().readOutput();

    expectRejoinAfterOutage (server, program, GetParam(), signal, expected, "system");
    server.stop();
}

// The program without a display (--headless), as on a pedalboard computer: the knobs and the
// footswitch given on its command line override the saved ones, it plays through the
// device of its settings or of its command line, never mutes its input, and a quit signal
// keeps what it played with for the next start. The saved pedal is a different one,
// bypassed and with its input muted, so that neither can pass for the command line's.
struct HeadlessCase
{
    const char* name;
    int quitSignal;
    bool deviceOnCommandLine;
};

class LiveAudioHeadless : public testing::TestWithParam<HeadlessCase>
{
protected:
    const ScratchFolder scratch;
    const juce::AudioBuffer<float> signal = phraseAfterSilence (sampleRate);
    static constexpr Knobs saved { 0.2f, 0.9f, 0.1f, 0.3f };
    static constexpr Knobs given { 0.7f, 0.3f, 0.9f, 1.0f };
};

INSTANTIATE_TEST_SUITE_P (QuitSignals,
                          LiveAudioHeadless,
                          testing::Values (HeadlessCase { "SIGTERM", SIGTERM, false },
                                           HeadlessCase { "SIGHUP_deviceOnCommandLine", SIGHUP, true },
                                           HeadlessCase { "SIGINT", SIGINT, false }),
                          [] (const testing::TestParamInfo<HeadlessCase>& parameter)
                          { return std::string (parameter.param.name); });

TEST_P (LiveAudioHeadless, PlaysTheCommandLinesKnobsWithoutADisplayAndKeepsThem)
{
    const auto expected = rendered (signal, given);
    JackServer server (256);
    ASSERT_TRUE (server.start());
    ProgramOnJack program (saved, 256, { true, true, ! GetParam().deviceOnCommandLine });
    juce::StringArray arguments { "--headless",
                                  "--level",
                                  juce::String (given.level),
                                  "--tone",
                                  juce::String (given.tone),
                                  "--attack",
                                  juce::String (given.attack),
                                  "--sustain",
                                  juce::String (given.sustain),
                                  "--bypass",
                                  "off" };

    if (GetParam().deviceOnCommandLine)
        arguments.addArray ({ "--device-type",
                              "JACK",
                              "--input",
                              "system",
                              "--output",
                              "system",
                              "--rate",
                              juce::String (sampleRate),
                              "--buffer",
                              "256" });

    ASSERT_TRUE (program.start (arguments, { "DISPLAY" }));
    ASSERT_TRUE (waitUntil (
        [&] {
            return program.process().readOutput().contains ("playing through") && portExists ("ZM-5 Compressor:out_2");
        }))
        << program.process().describeEnd() << "\n"
        << program.process().readOutput();
    const auto playing = linesContaining (program.process().readOutput(), "playing through");
    ASSERT_EQ (playing.size(), 1) << program.process().readOutput();
    EXPECT_TRUE (playing[0].contains ("system") && playing[0].contains ("JACK")) << playing[0];

    EXPECT_TRUE (soundsLikeTheRenderer (signal, expected)) << program.process().readOutput();

    program.process().sendSignal (GetParam().quitSignal);
    EXPECT_EQ (program.process().waitForExit (patientTimeoutMs), 0) << program.process().describeEnd() << "\n"
                                                                    << program.process().readOutput();
    const auto kept = SavedSettings::savedPedal (program.homeFolder());
    ASSERT_TRUE (kept.has_value()) << "the program's settings hold no pedal";
    // The program turns a knob through its parameter's range, whose round trip may move the
    // value by its last bit; the saved knobs are tenths away.
    constexpr auto lastBit = 1.0e-6f;
    EXPECT_NEAR (kept->level, given.level, lastBit);
    EXPECT_NEAR (kept->tone, given.tone, lastBit);
    EXPECT_NEAR (kept->attack, given.attack, lastBit);
    EXPECT_NEAR (kept->sustain, given.sustain, lastBit);
    EXPECT_FALSE (kept->bypassed);
    server.stop();
}

// The LV2 in Debian's jalv, the reference LV2 host. Its console sets the knobs' control
// ports while the pedal plays. A pedal that turns its knobs while it runs glides them to
// values a rounding step or so from where a freshly started one's land, and its detector
// still holds a trace of the earlier passes after the signal's lead of two seconds of
// silence: the next pass sounds as zm5-render's fresh pedal does at those knobs to within a
// few parts in 1e5 (with the knobs left where they were, it would be off by tenths).
constexpr auto continuedTolerance = 1.0e-4f;
constexpr auto releasingLead = 2 * sampleRate;

// Sets a control port through jalv's console and waits until jalv has taken it, and a few
// of its cycles more for the plug-in to hear it.
testing::AssertionResult setThroughConsole (SpawnedProcess& jalv, const char* symbol, float value)
{
    const auto command = juce::String (symbol) + " = " + juce::String (value, 6);

    if (! jalv.writeInput ("set " + juce::String (symbol) + " " + juce::String (value) + "\n") ||
        ! waitUntil ([&] { return jalv.readOutput().contains (command); }))
        return testing::AssertionFailure() << "jalv did not take " << command << ":\n" << jalv.readOutput();

    juce::Thread::sleep (100);
    return testing::AssertionSuccess();
}

TEST (LiveAudioJalv, ConsoleSetTurnsTheKnobsWhileThePedalPlays)
{
    const ScratchFolder scratch;
    const auto signal = phraseAfterSilence (sampleRate, releasingLead);

    JackServer server (256);
    ASSERT_TRUE (server.start());
    SpawnedProcess jalv;
    // jalv's answers to its console go to standard output, line by line only through stdbuf.
    ASSERT_TRUE (jalv.start ({ "stdbuf", "-oL", "jalv", "-n", "zm5-jalv", ZM5_LV2_URI },
                             scratchFolder().getChildFile ("jalv.log")));
    ASSERT_TRUE (waitUntil ([] { return portExists ("zm5-jalv:audio_out_2"); })) << jalv.readOutput();

    PlayAndRecord client (signal);
    ASSERT_TRUE (client.open());
    ASSERT_TRUE (client.connectTo ("zm5-jalv", "audio_in_", "audio_out_"));
    constexpr Knobs defaults { 0.5f, 0.5f, 0.5f, 0.5f };
    EXPECT_EQ (largestDifference (client.playAndRecord(), rendered (signal, defaults)), 0.0f);

    constexpr Knobs knobs { 0.7f, 0.3f, 0.9f, 1.0f };
    ASSERT_TRUE (setThroughConsole (jalv, "level", knobs.level));
    ASSERT_TRUE (setThroughConsole (jalv, "tone", knobs.tone));
    ASSERT_TRUE (setThroughConsole (jalv, "attack", knobs.attack));
    ASSERT_TRUE (setThroughConsole (jalv, "sustain", knobs.sustain));
    EXPECT_LE (largestDifference (client.playAndRecord(), rendered (signal, knobs)), continuedTolerance);

    // The footswitch, and then the host's own bypass, let the signal through untouched.
    ASSERT_TRUE (setThroughConsole (jalv, "bypass", 1.0f));
    EXPECT_EQ (largestDifference (client.playAndRecord(), signal), 0.0f);
    ASSERT_TRUE (setThroughConsole (jalv, "bypass", 0.0f));
    ASSERT_TRUE (setThroughConsole (jalv, "enabled", 0.0f));
    EXPECT_EQ (largestDifference (client.playAndRecord(), signal), 0.0f);

    jalv.sendSignal (SIGTERM);
    jalv.waitForExit (patientTimeoutMs);
    server.stop();
}

// The value of a control port in a state that jalv saved (its state.ttl), if it has one.
std::optional<float> savedPortValue (const juce::File& stateFolder, const char* symbol)
{
    const auto text = stateFolder.getChildFile ("state.ttl").loadFileAsString();
    const auto at = text.indexOf ("lv2:symbol \"" + juce::String (symbol) + "\"");

    if (at < 0)
        return std::nullopt;

    const auto value = text.substring (at).fromFirstOccurrenceOf ("pset:value", false, false).trimStart();
    return value.initialSectionContainingOnly ("0123456789.-eE").getFloatValue();
}

// The pedal face in jalv.gtk3, jalv's window for plug-ins with a UI of their own. The
// window's menu saves jalv's state of the plug-in, as a user saves a session.
class JalvWithFace
{
public:
    testing::AssertionResult start (const Knobs& knobs, Display* display)
    {
        if (! jalv.start ({ "jalv.gtk3",
                            "--jack-name",
                            client,
                            "-c",
                            "level=" + juce::String (knobs.level),
                            "-c",
                            "tone=" + juce::String (knobs.tone),
                            "-c",
                            "attack=" + juce::String (knobs.attack),
                            "-c",
                            "sustain=" + juce::String (knobs.sustain),
                            ZM5_LV2_URI },
                          scratchFolder().getChildFile ("jalv-gtk.log")))
            return testing::AssertionFailure() << "jalv.gtk3 did not start";

        if (! waitUntil ([] { return portExists ("zm5-jalv-face:audio_out_2"); }))
            return testing::AssertionFailure() << "jalv.gtk3 did not join the server:\n" << jalv.readOutput();

        // The face that the host's values turned: the knobs where jalv set them.
        Zm5Processor expected;
        TestHelpers::applySettings (expected, { knobs.level, knobs.tone, knobs.attack, knobs.sustain, false });
        return ScreenFace::findEngagedFace (display, face, EditorTestHelpers::renderFace (expected));
    }

    // Saves the state through the window's File menu (Ctrl+S) and its file dialog. The face
    // can take the keyboard's focus from a click, which on a busy machine may happen after the
    // window has been activated again, and then keeps jalv from hearing the keys: like a
    // user, the test presses them again every few seconds until the dialog shows.
    testing::AssertionResult saveState (const juce::File& folder)
    {
        using EditorTestHelpers::runXdotool;
        auto lastPress = juce::Time::getMillisecondCounter() - 5000;
        testing::AssertionResult pressed = testing::AssertionSuccess();

        const auto shown = waitUntil (
            [&]
            {
                if (windowTitled ("Save State"))
                    return true;

                if (juce::Time::getMillisecondCounter() - lastPress >= 5000)
                {
                    pressed = runXdotool ({ "windowactivate", "--sync", juce::String (face.window) });

                    if (pressed)
                        pressed = runXdotool ({ "key", "--clearmodifiers", "ctrl+s" });

                    lastPress = juce::Time::getMillisecondCounter();
                }

                return ! static_cast<bool> (pressed);
            });

        if (! pressed)
            return pressed;

        if (! shown)
            return testing::AssertionFailure() << "jalv.gtk3 showed no dialog to save its state";

        // The dialog takes the typed path once it has settled, which takes a moment.
        juce::Thread::sleep (500);

        if (auto typed = runXdotool ({ "type", "--delay", "20", folder.getFullPathName() }); ! typed)
            return typed;

        juce::Thread::sleep (500);

        if (auto confirmed = runXdotool ({ "key", "Return" }); ! confirmed)
            return confirmed;

        if (! waitUntil ([&] { return folder.getChildFile ("state.ttl").existsAsFile(); }))
            return testing::AssertionFailure() << "jalv.gtk3 saved no state in " << folder.getFullPathName();

        return testing::AssertionSuccess();
    }

    juce::Point<int> onScreen (juce::Point<int> pointInFace) const
    {
        return face.onScreen (pointInFace);
    }

    ~JalvWithFace()
    {
        jalv.sendSignal (SIGTERM);
        jalv.waitForExit (patientTimeoutMs);
    }

    static constexpr auto client = "zm5-jalv-face";

private:
    SpawnedProcess jalv;
    ScreenFace::FaceOnScreen face;
};

// The face in a host's window: it shows the knobs where the host set them, its footswitch
// and knobs reach the plug-in through the host's ports, and the state the host saves, ports
// and plug-in state, brings the same sound back in the host's next run.
TEST (LiveAudioJalv, TheFaceTurnsTheHostsPortsAndTheSavedStateOpensInTheNextRun)
{
    const std::unique_ptr<Display, ScreenFace::DisplayCloser> display (XOpenDisplay (nullptr));
    ASSERT_NE (display, nullptr) << "needs an X display: run through ctest or tests/run-with-display.sh";
    const ScreenFace::IgnoredXErrors ignoredXErrors;
    const ScratchFolder scratch;
    const auto signal = phraseAfterSilence (sampleRate);
    constexpr Knobs knobs { 0.7f, 0.3f, 0.9f, 1.0f };
    const auto savedState = scratchFolder().getChildFile ("saved-state");

    JackServer server (256);
    ASSERT_TRUE (server.start());
    Knobs turned = knobs;
    {
        JalvWithFace jalv;
        ASSERT_TRUE (jalv.start (knobs, display.get()));
        PlayAndRecord client (signal);
        ASSERT_TRUE (client.open());
        ASSERT_TRUE (client.connectTo (JalvWithFace::client, "audio_in_", "audio_out_"));
        EXPECT_EQ (largestDifference (client.playAndRecord(), rendered (signal, knobs)), 0.0f);

        // The footswitch clicked on the face bypasses the pedal through the host.
        ASSERT_TRUE (EditorTestHelpers::clickOnScreen (jalv.onScreen (ScreenFace::footswitchInFace)));
        EXPECT_TRUE (waitUntil ([&] { return largestDifference (client.playAndRecord(), signal) == 0.0f; }))
            << "the footswitch did not bypass the pedal";

        // Clicked again, and the Sustain knob dragged down: the host keeps what the face wrote,
        // which the next run plays (the knob's glide in this one passes through the values
        // of the drag, and ends a rounding step or so from a fresh pedal's).
        ASSERT_TRUE (EditorTestHelpers::clickOnScreen (jalv.onScreen (ScreenFace::footswitchInFace)));
        const auto knob = jalv.onScreen (ScreenFace::sustainKnobInFace);
        ASSERT_TRUE (EditorTestHelpers::dragOnScreen (knob, knob + juce::Point<int> { 0, 40 }));
        ASSERT_TRUE (jalv.saveState (savedState));
        const auto sustain = savedPortValue (savedState, "sustain");
        ASSERT_TRUE (sustain.has_value()) << savedState.getChildFile ("state.ttl").loadFileAsString();
        EXPECT_LT (*sustain, 0.95f);
        EXPECT_EQ (savedPortValue (savedState, "bypass"), 0.0f);
        EXPECT_EQ (savedPortValue (savedState, "level"), knobs.level);
        turned.sustain = *sustain;
    }

    // The next run loads the saved state and sounds as the first one ended.
    SpawnedProcess jalv;
    ASSERT_TRUE (jalv.start ({ "jalv", "-n", "zm5-jalv", "-l", savedState.getFullPathName(), ZM5_LV2_URI },
                             scratchFolder().getChildFile ("jalv.log")));
    ASSERT_TRUE (waitUntil ([] { return portExists ("zm5-jalv:audio_out_2"); })) << jalv.readOutput();
    PlayAndRecord client (signal);
    ASSERT_TRUE (client.open());
    ASSERT_TRUE (client.connectTo ("zm5-jalv", "audio_in_", "audio_out_"));
    EXPECT_EQ (largestDifference (client.playAndRecord(), rendered (signal, turned)), 0.0f);
    jalv.sendSignal (SIGTERM);
    jalv.waitForExit (patientTimeoutMs);
    server.stop();
}
} // namespace
