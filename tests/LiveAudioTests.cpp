#include "AudioFiles.h"
#include "EditorTestHelpers.h"
#include "ScreenFace.h"
#include "SpawnedProcess.h"
#include "TemporaryHome.h"

#include <jack/jack.h>

#include <atomic>
#include <iostream>
#include <memory>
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
using EditorTestHelpers::patientTimeoutMs;

constexpr auto sampleRate = 48000;
constexpr auto programClient = "ZM-5 Compressor";

// The files of one test (logs, audio, the program's home), in a folder of this run's own.
juce::File scratchFolder()
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory)
        .getChildFile ("zm5-live-audio-" + juce::String (getpid()));
}

// Gives a test an empty scratch folder and removes it afterwards.
class ScratchFolder
{
public:
    ScratchFolder()
    {
        scratchFolder().deleteRecursively();
        scratchFolder().createDirectory();
    }

    ~ScratchFolder()
    {
        scratchFolder().deleteRecursively();
    }

    ScratchFolder (const ScratchFolder&) = delete;
    ScratchFolder& operator= (const ScratchFolder&) = delete;
};

// Runs until the condition holds or the patient time-out is up; whether it held.
bool waitUntil (const std::function<bool()>& condition, int timeoutMs = patientTimeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;

        juce::Thread::sleep (50);
    }

    return true;
}

// A JACK server of the test's own name, which the test's clients and the programs it starts
// find through JACK_DEFAULT_SERVER; none of them starts a server by itself. It asks for no
// real-time scheduling, which a contributor's account may not be allowed.
class JackServer
{
public:
    explicit JackServer (int periodToUse) :
        period (periodToUse)
    {
        setenv ("JACK_DEFAULT_SERVER", name.toRawUTF8(), 1);
        setenv ("JACK_NO_START_SERVER", "1", 1);
    }

    testing::AssertionResult start()
    {
        // Each start is a new process; one still running from an earlier start is ended first.
        server = std::make_unique<SpawnedProcess>();

        if (! server->start ({ "jackd",
                               "--no-realtime",
                               "-n",
                               name,
                               "-S",
                               "-d",
                               "dummy",
                               "-r",
                               juce::String (sampleRate),
                               "-p",
                               juce::String (period) },
                             scratchFolder().getChildFile ("jackd.log")))
            return testing::AssertionFailure() << "jackd did not start";

        const auto up = waitUntil (
            [&]
            {
                jack_status_t status {};
                auto* probe = jack_client_open ("zm5-probe", JackNoStartServer, &status);

                if (probe == nullptr)
                    return false;

                jack_client_close (probe);
                return true;
            });

        if (! up)
            return testing::AssertionFailure() << "the JACK server did not come up:\n" << server->readOutput();

        return testing::AssertionSuccess();
    }

    void stop()
    {
        if (server == nullptr)
            return;

        server->sendSignal (SIGTERM);
        server->waitForExit (patientTimeoutMs);
    }

private:
    const juce::String name { "zm5-test-" + juce::String (getpid()) };
    const int period;
    std::unique_ptr<SpawnedProcess> server;
};

// The test's own clients: one plays the signal into two ports, the other records two ports.
// A single client that played and recorded would close a loop through the host, which JACK
// breaks by a period's delay; as a chain (player, host, recorder), every cycle runs them in
// that order, and the recorder writes each cycle's audio where the player read it that cycle.
class PlayAndRecord
{
public:
    explicit PlayAndRecord (const juce::AudioBuffer<float>& signalToPlay) :
        signal (signalToPlay),
        recording (2, signalToPlay.getNumSamples())
    {
        recording.clear();
    }

    ~PlayAndRecord()
    {
        for (auto* client : { player, recorder })
            if (client != nullptr)
                jack_client_close (client);
    }

    PlayAndRecord (const PlayAndRecord&) = delete;
    PlayAndRecord& operator= (const PlayAndRecord&) = delete;

    testing::AssertionResult open()
    {
        jack_status_t status {};
        player = jack_client_open ("zm5-test-player", JackNoStartServer, &status);
        recorder = jack_client_open ("zm5-test-recorder", JackNoStartServer, &status);

        if (player == nullptr || recorder == nullptr)
            return testing::AssertionFailure() << "the test's clients could not join the server";

        for (size_t channel = 0; channel < 2; ++channel)
        {
            const auto suffix = juce::String (channel + 1);
            outputs[channel] = jack_port_register (
                player, ("play_" + suffix).toRawUTF8(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
            inputs[channel] = jack_port_register (
                recorder, ("record_" + suffix).toRawUTF8(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        }

        jack_set_process_callback (player, play, this);
        jack_set_process_callback (recorder, record, this);

        if (jack_activate (player) != 0 || jack_activate (recorder) != 0)
            return testing::AssertionFailure() << "the test's clients could not be activated";

        return testing::AssertionSuccess();
    }

    // Takes the host's ports away from everything else and connects them to the test's.
    testing::AssertionResult
    connectTo (const juce::String& host, const juce::String& inputPrefix, const juce::String& outputPrefix)
    {
        for (size_t channel = 0; channel < 2; ++channel)
        {
            const auto suffix = juce::String (channel + 1);
            const auto hostInput = host + ":" + inputPrefix + suffix;
            const auto hostOutput = host + ":" + outputPrefix + suffix;

            for (const auto& port : { hostInput, hostOutput })
            {
                auto* handle = jack_port_by_name (player, port.toRawUTF8());

                if (handle == nullptr)
                    return testing::AssertionFailure() << "no port " << port;

                if (const auto** connections = jack_port_get_all_connections (player, handle))
                {
                    for (auto** other = connections; *other != nullptr; ++other)
                        if (port == hostInput)
                            jack_disconnect (player, *other, port.toRawUTF8());
                        else
                            jack_disconnect (player, port.toRawUTF8(), *other);

                    jack_free (connections);
                }
            }

            if (jack_connect (player, jack_port_name (outputs[channel]), hostInput.toRawUTF8()) != 0 ||
                jack_connect (player, hostOutput.toRawUTF8(), jack_port_name (inputs[channel])) != 0)
                return testing::AssertionFailure() << "could not connect to " << host;
        }

        return testing::AssertionSuccess();
    }

    // Plays the signal once from the next cycle on and returns what came back.
    juce::AudioBuffer<float> playAndRecord()
    {
        recording.clear();
        recorded.store (0);
        startFrame.store (notStarted);
        playing.store (true);
        waitUntil ([&] { return recorded.load() >= signal.getNumSamples(); });
        playing.store (false);
        return recording;
    }

private:
    static constexpr jack_nframes_t notStarted = 0;

    // The part of this cycle's frames that falls within the signal: where it starts in the
    // cycle and in the signal, and how long it is.
    struct Span
    {
        int inCycle = 0, inSignal = 0, length = 0;
    };

    Span spanOf (jack_client_t* client, jack_nframes_t numFrames) const
    {
        const auto start = startFrame.load();

        if (start == notStarted)
            return {};

        const auto position =
            static_cast<juce::int64> (jack_last_frame_time (client)) - static_cast<juce::int64> (start);
        const auto length = std::min (static_cast<juce::int64> (numFrames),
                                      static_cast<juce::int64> (signal.getNumSamples()) - position);
        return position < 0 || length <= 0 ? Span {}
                                           : Span { 0, static_cast<int> (position), static_cast<int> (length) };
    }

    static int play (jack_nframes_t numFrames, void* argument)
    {
        auto& self = *static_cast<PlayAndRecord*> (argument);

        // Frame 0 stands for "not started"; a cycle that starts there waits for the next.
        if (self.playing.load() && self.startFrame.load() == notStarted &&
            jack_last_frame_time (self.player) != notStarted)
            self.startFrame.store (jack_last_frame_time (self.player));

        const auto span = self.spanOf (self.player, numFrames);

        for (size_t channel = 0; channel < 2; ++channel)
        {
            auto* out = static_cast<float*> (jack_port_get_buffer (self.outputs[channel], numFrames));
            juce::FloatVectorOperations::clear (out, static_cast<int> (numFrames));

            if (span.length > 0)
                juce::FloatVectorOperations::copy (
                    out, self.signal.getReadPointer (static_cast<int> (channel), span.inSignal), span.length);
        }

        return 0;
    }

    static int record (jack_nframes_t numFrames, void* argument)
    {
        auto& self = *static_cast<PlayAndRecord*> (argument);
        const auto span = self.spanOf (self.recorder, numFrames);

        if (span.length <= 0)
            return 0;

        for (size_t channel = 0; channel < 2; ++channel)
        {
            const auto* in = static_cast<const float*> (jack_port_get_buffer (self.inputs[channel], numFrames));
            juce::FloatVectorOperations::copy (
                self.recording.getWritePointer (static_cast<int> (channel), span.inSignal), in, span.length);
        }

        self.recorded.store (span.inSignal + span.length);
        return 0;
    }

    const juce::AudioBuffer<float>& signal;
    juce::AudioBuffer<float> recording;
    jack_client_t* player = nullptr;
    jack_client_t* recorder = nullptr;
    std::array<jack_port_t*, 2> outputs {};
    std::array<jack_port_t*, 2> inputs {};
    std::atomic<jack_nframes_t> startFrame { notStarted };
    std::atomic<int> recorded { 0 };
    std::atomic<bool> playing { false };
};

// The plucked phrase after a lead of silence, by default half a second, in which a freshly
// prepared pedal's detector settles where a running one's rests. A pedal that has just
// played needs a longer one for its detector to release.
juce::AudioBuffer<float> phraseAfterSilence (int phraseSamples, int lead = sampleRate / 2)
{
    const auto phrase = TestHelpers::pluckedSignal (2, phraseSamples, sampleRate);
    juce::AudioBuffer<float> signal (2, lead + phraseSamples);
    signal.clear();

    for (auto channel = 0; channel < 2; ++channel)
        signal.copyFrom (channel, lead, phrase, channel, 0, phraseSamples);

    return signal;
}

struct Knobs
{
    float level, tone, attack, sustain;
};

// zm5-render's output for the signal at the knobs, through the built VST3.
juce::AudioBuffer<float> rendered (const juce::AudioBuffer<float>& signal, const Knobs& knobs)
{
    const auto input = scratchFolder().getChildFile ("signal.wav");
    const auto output = scratchFolder().getChildFile ("rendered.wav");
    AudioFiles::writeAudioFile (input, signal, sampleRate, 32);
    juce::ChildProcess render;
    render.start (juce::StringArray { ZM5_RENDER_BINARY,
                                      input.getFullPathName(),
                                      output.getFullPathName(),
                                      "--level",
                                      juce::String (knobs.level),
                                      "--tone",
                                      juce::String (knobs.tone),
                                      "--attack",
                                      juce::String (knobs.attack),
                                      "--sustain",
                                      juce::String (knobs.sustain) });
    render.waitForProcessToFinish (patientTimeoutMs);

    auto result = AudioFiles::readAudioFile (output).audio;

    if (result.getNumSamples() != signal.getNumSamples())
    {
        ADD_FAILURE() << "zm5-render wrote " << result.getNumSamples() << " samples for " << signal.getNumSamples();
        result.setSize (2, signal.getNumSamples());
        result.clear();
    }

    return result;
}

// The largest difference between the two, sample by sample.
float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    auto largest = 0.0f;

    for (auto channel = 0; channel < 2; ++channel)
        for (auto i = 0; i < a.getNumSamples(); ++i)
            largest = std::max (largest, std::abs (a.getSample (channel, i) - b.getSample (channel, i)));

    return largest;
}

// The standalone program with a home of its own, whose settings choose the JACK server's
// "system" device at its rate, unmute the input and set the knobs.
class ProgramOnJack
{
public:
    ProgramOnJack (const Knobs& knobs, int period)
    {
        Zm5Processor processor;
        TestHelpers::applySettings (processor, { knobs.level, knobs.tone, knobs.attack, knobs.sustain, false });
        juce::MemoryBlock state;
        processor.getStateInformation (state);

        juce::XmlElement setup ("DEVICESETUP");
        setup.setAttribute ("deviceType", "JACK");
        setup.setAttribute ("audioOutputDeviceName", "system");
        setup.setAttribute ("audioInputDeviceName", "system");
        setup.setAttribute ("audioDeviceRate", sampleRate);
        setup.setAttribute ("audioDeviceBufferSize", period);

        juce::PropertiesFile settings (home.getFile().getChildFile (".config/ZM-5 Compressor.settings"), {});
        settings.setValue ("audioSetup", &setup);
        settings.setValue ("shouldMuteInput", false);
        settings.setValue ("filterState", state.toBase64Encoding());
        settings.saveIfNeeded();
    }

    ~ProgramOnJack()
    {
        program.sendSignal (SIGTERM);
        program.waitForExit (patientTimeoutMs);
    }

    testing::AssertionResult start()
    {
        if (! program.start (juce::StringArray { ZM5_STANDALONE_BINARY }, home.getFile().getChildFile ("output.txt")))
            return testing::AssertionFailure() << "the program did not start";

        return testing::AssertionSuccess();
    }

    SpawnedProcess& process() noexcept
    {
        return program;
    }

private:
    // The program, declared after its home, ends before the home goes.
    const TemporaryHome home;
    SpawnedProcess program;
};

// Whether a window's title on the display contains the text.
bool windowTitled (const juce::String& text)
{
    juce::ChildProcess search;
    return search.start (juce::StringArray { "xdotool", "search", "--name", text }) &&
           search.readAllProcessOutput().trim().isNotEmpty();
}

bool portExists (const char* port)
{
    jack_status_t status {};
    auto* probe = jack_client_open ("zm5-port-probe", JackNoStartServer, &status);

    if (probe == nullptr)
        return false;

    const auto found = jack_port_by_name (probe, port) != nullptr;
    jack_client_close (probe);
    return found;
}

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

    PlayAndRecord client (signal);
    ASSERT_TRUE (client.open());
    ASSERT_TRUE (client.connectTo (programClient, "in_", "out_"));
    const auto expected = rendered (signal, knobs);
    const auto recorded = client.playAndRecord();
    EXPECT_EQ (largestDifference (recorded, expected), 0.0f);
    server.stop();
}

// The server goes away while the program plays, and comes back: the program says so, keeps
// running, and plays again through the new server by itself.
TEST (LiveAudioServer, IsReportedLostAndRejoinedWhenItReturns)
{
    const ScratchFolder scratch;
    const auto signal = phraseAfterSilence (sampleRate);
    constexpr Knobs knobs { 0.4f, 0.8f, 0.2f, 0.7f };
    const auto expected = rendered (signal, knobs);

    JackServer server (256);
    ASSERT_TRUE (server.start());
    ProgramOnJack program (knobs, 256);
    ASSERT_TRUE (program.start());
    ASSERT_TRUE (waitUntil ([] { return portExists ("ZM-5 Compressor:out_2"); })) << program.process().readOutput();

    {
        PlayAndRecord client (signal);
        ASSERT_TRUE (client.open());
        ASSERT_TRUE (client.connectTo (programClient, "in_", "out_"));
        EXPECT_EQ (largestDifference (client.playAndRecord(), expected), 0.0f);
    }

    server.stop();
    const auto stopped = juce::Time::getMillisecondCounterHiRes();
    EXPECT_TRUE (waitUntil ([&] { return program.process().readOutput().contains ("stopped"); }))
        << program.process().readOutput();
    EXPECT_TRUE (waitUntil ([] { return windowTitled ("audio device lost"); }));
    std::cout << "the loss was reported after " << juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - stopped)
              << " ms" << std::endl;
    EXPECT_TRUE (program.process().isRunning());

    ASSERT_TRUE (server.start());
    const auto restarted = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (waitUntil ([] { return portExists ("ZM-5 Compressor:out_2"); })) << program.process().readOutput();
    EXPECT_TRUE (waitUntil ([&] { return program.process().readOutput().contains ("is back"); }))
        << program.process().readOutput();
    EXPECT_TRUE (waitUntil ([] { return ! windowTitled ("audio device lost") && windowTitled ("ZM-5 Compressor"); }));
    std::cout << "the program played through the returning server after "
              << juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - restarted) << " ms" << std::endl;

    PlayAndRecord client (signal);
    ASSERT_TRUE (client.open());
    ASSERT_TRUE (client.connectTo (programClient, "in_", "out_"));
    EXPECT_EQ (largestDifference (client.playAndRecord(), expected), 0.0f);

    // One line when the device went, one when it came back, and nothing else. Read while the
    // server still runs: its stopping at the end is a loss the program rightly reports too.
    const auto output = program.process().readOutput();
    server.stop();
    const auto lines = juce::StringArray::fromLines (output.trim());
    ASSERT_EQ (lines.size(), 2) << output;
    EXPECT_TRUE (lines[0].contains ("\"system\" (JACK) stopped")) << output;
    EXPECT_TRUE (lines[1].contains ("\"system\" (JACK) is back")) << output;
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

    // Saves the state through the window's File menu (Ctrl+S) and its file dialog.
    testing::AssertionResult saveState (const juce::File& folder)
    {
        using EditorTestHelpers::runXdotool;

        if (auto activated = runXdotool ({ "windowactivate", "--sync", juce::String (face.window) }); ! activated)
            return activated;

        if (auto saving = runXdotool ({ "key", "--clearmodifiers", "ctrl+s" }); ! saving)
            return saving;

        if (! waitUntil ([] { return windowTitled ("Save State"); }))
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
