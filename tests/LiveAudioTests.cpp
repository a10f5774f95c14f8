#include "LiveAudioHarness.h"

#include <csignal>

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
    ASSERT_TRUE (portAppears ("ZM-5 Compressor:out_2")) << program.process().readOutput();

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
    ASSERT_TRUE (portAppears ("ZM-5 Compressor:out_2")) << program.process().readOutput();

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
    static constexpr Knobs saved { 0.2f, 0.9f, 0.1f, 0.3f, true };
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
    ProgramOnJack program (saved, 256, { true, ! GetParam().deviceOnCommandLine });
    juce::StringArray arguments { "--headless" };
    arguments.addArray (knobArguments (given));
    arguments.addArray ({ "--bypass", "off" });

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
    ASSERT_TRUE (pollUntil (
        [&]
        { return program.process().readOutput().contains ("playing through") && portExists ("ZM-5 Compressor:out_2"); },
        patientTimeoutMs,
        lookAgainMs))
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
    for (const auto& knob : namedKnobs)
        EXPECT_NEAR ((*kept).*knob.value, given.*knob.value, 1.0e-6f) << knob.name;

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

TEST (LiveAudioJalv, ConsoleSetTurnsTheKnobsWhileThePedalPlays)
{
    const ScratchFolder scratch;
    const auto signal = phraseAfterSilence (sampleRate, releasingLead);

    JackServer server (256);
    ASSERT_TRUE (server.start());
    JalvOnJack jalv ("zm5-jalv");
    ASSERT_TRUE (jalv.startConsole());

    PlayAndRecord client (signal);
    ASSERT_TRUE (client.connectTo (jalv.client, "audio_in_", "audio_out_"));
    constexpr Knobs defaults { 0.5f, 0.5f, 0.5f, 0.5f };
    EXPECT_EQ (largestDifference (client.playAndRecord(), rendered (signal, defaults)), 0.0f);

    constexpr Knobs knobs { 0.7f, 0.3f, 0.9f, 1.0f };
    for (const auto& knob : namedKnobs)
        ASSERT_TRUE (jalv.set (knob.name, knobs.*knob.value));

    EXPECT_LE (largestDifference (client.playAndRecord(), rendered (signal, knobs)), continuedTolerance);

    // The footswitch, and then the host's own bypass, let the signal through untouched.
    ASSERT_TRUE (jalv.set ("bypass", 1.0f));
    EXPECT_EQ (largestDifference (client.playAndRecord(), signal), 0.0f);
    ASSERT_TRUE (jalv.set ("bypass", 0.0f));
    ASSERT_TRUE (jalv.set ("enabled", 0.0f));
    EXPECT_EQ (largestDifference (client.playAndRecord(), signal), 0.0f);
}

// The face in a host's window: it shows the knobs where the host set them, its footswitch
// and knobs reach the plug-in through the host's ports, and the state the host saves, ports
// and plug-in state, brings the same sound back in the host's next run.
TEST (LiveAudioJalv, TheFaceTurnsTheHostsPortsAndTheSavedStateOpensInTheNextRun)
{
    const auto display = X11Windows::openDisplay();
    ASSERT_NE (display, nullptr) << X11Windows::needsADisplay;
    const X11Windows::IgnoredXErrors ignoredXErrors;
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
        ASSERT_TRUE (client.connectTo (jalv.client(), "audio_in_", "audio_out_"));
        EXPECT_EQ (largestDifference (client.playAndRecord(), rendered (signal, knobs)), 0.0f);

        // The footswitch clicked on the face bypasses the pedal through the host.
        ASSERT_TRUE (X11Windows::clickOnScreen (jalv.onScreen (ScreenFace::footswitchInFace)));
        EXPECT_TRUE (pollUntil (
            [&] { return largestDifference (client.playAndRecord(), signal) == 0.0f; }, patientTimeoutMs, lookAgainMs))
            << "the footswitch did not bypass the pedal";

        // Clicked again, and the Sustain knob dragged down: the host keeps what the face wrote,
        // which the next run plays (the knob's glide in this one passes through the values
        // of the drag, and ends a rounding step or so from a fresh pedal's).
        ASSERT_TRUE (X11Windows::clickOnScreen (jalv.onScreen (ScreenFace::footswitchInFace)));
        const auto knob = jalv.onScreen (ScreenFace::sustainKnobInFace);
        ASSERT_TRUE (X11Windows::dragOnScreen (knob, knob + juce::Point<int> { 0, 40 }));
        ASSERT_TRUE (jalv.saveState (savedState));
        const auto sustain = savedPortValue (savedState, "sustain");
        ASSERT_TRUE (sustain.has_value()) << savedState.getChildFile ("state.ttl").loadFileAsString();
        EXPECT_LT (*sustain, 0.95f);
        EXPECT_EQ (savedPortValue (savedState, "bypass"), 0.0f);
        EXPECT_EQ (savedPortValue (savedState, "level"), knobs.level);
        turned.sustain = *sustain;
    }

    // The next run loads the saved state and sounds as the first one ended.
    JalvOnJack jalv ("zm5-jalv");
    ASSERT_TRUE (jalv.startConsole ({ "-l", savedState.getFullPathName() }));
    PlayAndRecord client (signal);
    ASSERT_TRUE (client.connectTo (jalv.client, "audio_in_", "audio_out_"));
    EXPECT_EQ (largestDifference (client.playAndRecord(), rendered (signal, turned)), 0.0f);
}
} // namespace
