#pragma once

#include "AudioFiles.h"
#include "EnvironmentOverride.h"
#include "Knobs.h"
#include "Polling.h"
#include "SavedSettings.h"
#include "ScreenFace.h"
#include "SpawnedProcess.h"
#include "TemporaryHome.h"

#include <jack/jack.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>

// What the live-audio tests share: a scratch folder, a JACK server of the test's own, the
// test's player and recorder clients, zm5-render's output to compare with, the standalone
// program with a home of its own, and jalv with its console or its window. The JACK calls go
// to whichever libjack the test runs with: jackd2's, or PipeWire's under pw-jack.
namespace LiveAudioHarness
{
using X11Windows::windowTitled;

constexpr auto sampleRate = 48000;
constexpr auto programClient = "ZM-5 Compressor";

// The files of one test (logs, audio, the program's home), in a folder of this run's own.
inline juce::File scratchFolder()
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

// How often the live tests look again: a look at the server's ports joins it as a client,
// which a few times a second disturbs it least.
constexpr auto lookAgainMs = 50;

// Whether a client can join the JACK server that the test's clients find.
inline bool jackServerAnswers()
{
    jack_status_t status {};
    auto* probe = jack_client_open ("zm5-probe", JackNoStartServer, &status);

    if (probe == nullptr)
        return false;

    jack_client_close (probe);
    return true;
}

// A JACK server of the test's own name, which the test's clients and the programs it starts
// find through JACK_DEFAULT_SERVER; none of them starts a server by itself. It runs its
// clients' cycles with real-time scheduling where the account may (root, or the audio
// group's limits), and without it elsewhere: on a machine whose cores are all busy, cycles
// of ordinary priority wait behind the other work, and there jackd's synchronous mode now
// and then loses a cycle's wake-up when a client joins or its connections change, and
// stands still for its time-out of 5 s (its log says "SuspendRefNum error"), which the
// program rightly takes for a lost server.
class JackServer
{
public:
    explicit JackServer (int periodToUse) :
        period (periodToUse)
    {
        environment.set ("JACK_DEFAULT_SERVER", name);
        environment.set ("JACK_NO_START_SERVER", juce::String ("1"));
    }

    // Declared before the clients and programs of a test, it stops after they have ended.
    ~JackServer()
    {
        stop();
    }

    JackServer (const JackServer&) = delete;
    JackServer& operator= (const JackServer&) = delete;

    testing::AssertionResult start()
    {
        // Each start is a new process; one still running from an earlier start is ended first.
        server = std::make_unique<SpawnedProcess>();

        if (! server->start ({ "jackd",
                               "--realtime",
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

        if (! pollUntil (jackServerAnswers, patientTimeoutMs, lookAgainMs))
            return testing::AssertionFailure() << "the JACK server did not come up:\n" << server->readOutput();

        return testing::AssertionSuccess();
    }

    void stop()
    {
        if (server == nullptr)
            return;

        server->sendSignal (SIGTERM);
        server->waitForExit (patientTimeoutMs);
        server.reset();
    }

private:
    const juce::String name { "zm5-test-" + juce::String (getpid()) };
    const int period;
    EnvironmentOverride environment;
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

    // Opens the test's clients, takes the host's ports away from everything else and
    // connects them to the test's.
    testing::AssertionResult
    connectTo (const juce::String& host, const juce::String& inputPrefix, const juce::String& outputPrefix)
    {
        if (auto opened = open(); ! opened)
            return opened;

        for (size_t channel = 0; channel < 2; ++channel)
        {
            const auto suffix = juce::String (channel + 1);
            const auto hostInput = host + ":" + inputPrefix + suffix;
            const auto hostOutput = host + ":" + outputPrefix + suffix;

            for (const auto& port : { hostInput, hostOutput })
                if (auto freed = disconnectEverythingFrom (port); ! freed)
                    return freed;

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
        pollUntil ([&] { return recorded.load() >= signal.getNumSamples(); }, patientTimeoutMs, lookAgainMs);
        playing.store (false);
        return recording;
    }

    // How much of the signal the last recording holds: all of it, unless the server stopped
    // calling the test's clients.
    int samplesRecorded() const noexcept
    {
        return recorded.load();
    }

private:
    static constexpr jack_nframes_t notStarted = 0;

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

    testing::AssertionResult disconnectEverythingFrom (const juce::String& port)
    {
        auto* handle = jack_port_by_name (player, port.toRawUTF8());

        if (handle == nullptr)
            return testing::AssertionFailure() << "no port " << port;

        if (const auto** connections = jack_port_get_all_connections (player, handle))
        {
            for (auto** other = connections; *other != nullptr; ++other)
                if ((jack_port_flags (handle) & JackPortIsInput) != 0)
                    jack_disconnect (player, *other, port.toRawUTF8());
                else
                    jack_disconnect (player, port.toRawUTF8(), *other);

            jack_free (connections);
        }

        return testing::AssertionSuccess();
    }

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
inline juce::AudioBuffer<float> phraseAfterSilence (int phraseSamples, int lead = sampleRate / 2)
{
    const auto phrase = TestHelpers::pluckedSignal (2, phraseSamples, sampleRate);
    juce::AudioBuffer<float> signal (2, lead + phraseSamples);
    signal.clear();

    for (auto channel = 0; channel < 2; ++channel)
        signal.copyFrom (channel, lead, phrase, channel, 0, phraseSamples);

    return signal;
}

// The knobs as the programs' command lines set them: "--level 0.7 --tone 0.3 ...".
inline juce::StringArray knobArguments (const Knobs& knobs)
{
    juce::StringArray arguments;

    for (const auto& knob : namedKnobs)
        arguments.addArray ({ "--" + juce::String (knob.name), juce::String (knobs.*knob.value) });

    return arguments;
}

// zm5-render's output for the signal at the knobs, through the built VST3.
inline juce::AudioBuffer<float> rendered (const juce::AudioBuffer<float>& signal, const Knobs& knobs)
{
    const auto input = scratchFolder().getChildFile ("signal.wav");
    const auto output = scratchFolder().getChildFile ("rendered.wav");
    AudioFiles::writeAudioFile (input, signal, sampleRate, 32);
    juce::StringArray command { ZM5_RENDER_BINARY, input.getFullPathName(), output.getFullPathName() };
    command.addArray (knobArguments (knobs));
    juce::ChildProcess render;
    render.start (command);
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
inline float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    auto largest = 0.0f;

    for (auto channel = 0; channel < 2; ++channel)
        for (auto i = 0; i < a.getNumSamples(); ++i)
            largest = std::max (largest, std::abs (a.getSample (channel, i) - b.getSample (channel, i)));

    return largest;
}

// What the program's settings hold besides the pedal.
struct SavedOptions
{
    bool inputMuted = false;
    // The JACK server's "system" device at the test's rate and period; without it the
    // program has no device of its own to open.
    bool jackDevice = true;
};

// A program that the test ends with SIGTERM, if it still runs, when this goes.
class EndedProcess
{
public:
    EndedProcess() = default;

    ~EndedProcess()
    {
        if (process.isRunning())
        {
            process.sendSignal (SIGTERM);
            process.waitForExit (patientTimeoutMs);
        }
    }

    EndedProcess (const EndedProcess&) = delete;
    EndedProcess& operator= (const EndedProcess&) = delete;

    SpawnedProcess process;
};

// The standalone program with a home of its own, whose settings hold the pedal (the knobs and
// the footswitch) and by default choose the JACK server's "system" device at its rate and
// unmute the input.
class ProgramOnJack
{
public:
    ProgramOnJack (const Knobs& pedal, int period, const SavedOptions& options = {})
    {
        SavedSettings::save (home.getFile(),
                             pedal,
                             options.inputMuted,
                             options.jackDevice ? std::optional<SavedSettings::Device> (
                                                      { "JACK", "system", "system", sampleRate, period })
                                                : std::nullopt);
    }

    ProgramOnJack (const ProgramOnJack&) = delete;
    ProgramOnJack& operator= (const ProgramOnJack&) = delete;

    // Starts the program with the arguments, and without the environment variables named
    // (DISPLAY, for a program that must not need a display).
    testing::AssertionResult start (const juce::StringArray& arguments = {},
                                    const juce::StringArray& variablesToUnset = {})
    {
        juce::StringArray command;

        if (! variablesToUnset.isEmpty())
        {
            command.add ("env");

            for (const auto& variable : variablesToUnset)
                command.addArray ({ "-u", variable });
        }

        command.add (ZM5_STANDALONE_BINARY);
        command.addArray (arguments);

        if (! program.process.start (command, home.getFile().getChildFile ("output.txt")))
            return testing::AssertionFailure() << "the program did not start";

        return testing::AssertionSuccess();
    }

    SpawnedProcess& process() noexcept
    {
        return program.process;
    }

    juce::File homeFolder() const
    {
        return home.getFile();
    }

private:
    // The program, declared after its home, ends before the home goes.
    const TemporaryHome home;
    EndedProcess program;
};

inline bool portExists (const juce::String& port)
{
    jack_status_t status {};
    auto* probe = jack_client_open ("zm5-port-probe", JackNoStartServer, &status);

    if (probe == nullptr)
        return false;

    const auto found = jack_port_by_name (probe, port.toRawUTF8()) != nullptr;
    jack_client_close (probe);
    return found;
}

// Waits until the port is on the server; whether it came.
inline bool portAppears (const juce::String& port)
{
    return pollUntil ([&] { return portExists (port); }, patientTimeoutMs, lookAgainMs);
}

// The lines of the output that contain the text.
inline juce::StringArray linesContaining (const juce::String& output, const juce::String& text)
{
    juce::StringArray found;

    for (const auto& line : juce::StringArray::fromLines (output))
        if (line.contains (text))
            found.add (line);

    return found;
}

// The JACK server's log, if the test started jackd, for a failure's message.
inline juce::String serverLog()
{
    const auto log = scratchFolder().getChildFile ("jackd.log");
    return log.existsAsFile() ? "; the JACK server's log:\n" + log.loadFileAsString() : juce::String();
}

// Plays the signal through the program with the test's own clients, which take its ports
// from everything else, and holds the recording against zm5-render's output.
inline testing::AssertionResult soundsLikeTheRenderer (const juce::AudioBuffer<float>& signal,
                                                       const juce::AudioBuffer<float>& expected)
{
    PlayAndRecord client (signal);

    if (auto connected = client.connectTo (programClient, "in_", "out_"); ! connected)
        return connected;

    const auto recording = client.playAndRecord();

    if (client.samplesRecorded() < signal.getNumSamples())
        return testing::AssertionFailure() << "the recording stopped after " << client.samplesRecorded() << " of "
                                           << signal.getNumSamples() << " samples" << serverLog();

    if (const auto difference = largestDifference (recording, expected); difference != 0.0f)
        return testing::AssertionFailure()
               << "the recording differs from zm5-render's output by up to " << difference << serverLog();

    return testing::AssertionSuccess();
}

// The program's promise: it opens its device again every second, so that it plays again
// within this long of its server's return.
constexpr auto rejoinPromiseMs = 5000.0;

// The device quoted just before the text in the line ("system" in
// '"system" (JACK) stopped'), or nothing.
inline juce::String quotedDeviceBefore (const juce::String& line, const juce::String& text)
{
    const auto before = line.upToFirstOccurrenceOf (text, false, false);
    return before.endsWithChar ('"') ? before.dropLastCharacters (1).fromLastOccurrenceOf ("\"", false, false)
                                     : juce::String();
}

// The program's server stops while the program plays and starts again after the outage: the
// program says so once, shows it in its title, keeps running, plays again through the
// returning server within its promise, says that once, and sounds as before. The device
// it names is the expected one, or, where that is empty, the same one in both lines.
template <typename Server>
void expectRejoinAfterOutage (Server& server,
                              ProgramOnJack& program,
                              int outageMs,
                              const juce::AudioBuffer<float>& signal,
                              const juce::AudioBuffer<float>& expected,
                              const juce::String& expectedDevice)
{
    ASSERT_TRUE (soundsLikeTheRenderer (signal, expected)) << "before the outage\n" << program.process().readOutput();

    server.stop();
    const auto stoppedAt = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (pollUntil (
        [&] { return program.process().readOutput().contains ("(JACK) stopped") || ! program.process().isRunning(); },
        patientTimeoutMs,
        lookAgainMs))
        << program.process().readOutput();
    ASSERT_TRUE (program.process().isRunning()) << "the program " << program.process().describeEnd() << "\n"
                                                << program.process().readOutput();
    EXPECT_TRUE (pollUntil ([] { return windowTitled ("audio device lost"); }, patientTimeoutMs, lookAgainMs));
    std::cout << "the loss was reported and shown "
              << juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - stoppedAt)
              << " ms after the server stopped" << std::endl;

    // The outage itself, the length that this case is about.
    juce::Thread::sleep (outageMs);
    ASSERT_TRUE (server.start());
    const auto returned = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (pollUntil (
        [&]
        { return program.process().readOutput().contains ("(JACK) is back") && portExists ("ZM-5 Compressor:out_2"); },
        patientTimeoutMs,
        lookAgainMs))
        << program.process().readOutput();
    const auto rejoinMs = juce::Time::getMillisecondCounterHiRes() - returned;
    std::cout << "after an outage of " << outageMs << " ms the program played again " << juce::roundToInt (rejoinMs)
              << " ms after the server's return" << std::endl;
    EXPECT_LE (rejoinMs, rejoinPromiseMs);
    EXPECT_TRUE (pollUntil ([] { return ! windowTitled ("audio device lost") && windowTitled ("ZM-5 Compressor"); },
                            patientTimeoutMs,
                            lookAgainMs));

    EXPECT_TRUE (soundsLikeTheRenderer (signal, expected)) << "after the outage\n" << program.process().readOutput();

    // One line when the device went and one when it came back, about the same device. Read
    // while the server still runs: its stopping at the end is a loss the program reports too.
    const auto output = program.process().readOutput();
    const auto stopped = linesContaining (output, "(JACK) stopped");
    const auto back = linesContaining (output, "(JACK) is back");
    ASSERT_EQ (stopped.size(), 1) << output;
    ASSERT_EQ (back.size(), 1) << output;
    EXPECT_LT (output.indexOf (stopped[0]), output.indexOf (back[0])) << output;
    const auto device = quotedDeviceBefore (stopped[0], " (JACK) stopped");
    EXPECT_TRUE (device.isNotEmpty()) << output;

    if (expectedDevice.isNotEmpty())
    {
        EXPECT_EQ (device, expectedDevice) << output;
    }

    EXPECT_TRUE (back[0].contains ("\"" + device + "\" (JACK) is back")) << output;
}
// jalv, the reference LV2 host, playing the LV2 on the test's server as the JACK client of
// the name given, with its console or, as jalv.gtk3, in its window.
class JalvOnJack
{
public:
    explicit JalvOnJack (const juce::String& clientName) :
        client (clientName)
    {
    }

    // Starts the command, which must name the client, and waits until its outputs are there.
    testing::AssertionResult start (const juce::StringArray& command)
    {
        if (! jalv.process.start (command, scratchFolder().getChildFile (client + ".log")))
            return testing::AssertionFailure() << command[0] << " did not start";

        if (! portAppears (client + ":audio_out_2"))
            return testing::AssertionFailure() << command[0] << " did not join the server:\n" << readOutput();

        return testing::AssertionSuccess();
    }

    // jalv's console, whose answers go to standard output line by line only through stdbuf.
    testing::AssertionResult startConsole (const juce::StringArray& options = {})
    {
        juce::StringArray command { "stdbuf", "-oL", "jalv", "-n", client };
        command.addArray (options);
        command.add (ZM5_LV2_URI);
        return start (command);
    }

    // Sets a control port through the console and waits until jalv has taken it, and a few of
    // its cycles more for the plug-in to hear it.
    testing::AssertionResult set (const char* symbol, float value)
    {
        const auto command = juce::String (symbol) + " = " + juce::String (value, 6);

        if (! jalv.process.writeInput ("set " + juce::String (symbol) + " " + juce::String (value) + "\n") ||
            ! pollUntil ([&] { return readOutput().contains (command); }, patientTimeoutMs, lookAgainMs))
            return testing::AssertionFailure() << "jalv did not take " << command << ":\n" << readOutput();

        juce::Thread::sleep (100);
        return testing::AssertionSuccess();
    }

    juce::String readOutput() const
    {
        return jalv.process.readOutput();
    }

    const juce::String client;

private:
    EndedProcess jalv;
};

// The value of a control port in a state that jalv saved (its state.ttl), if it has one.
inline std::optional<float> savedPortValue (const juce::File& stateFolder, const char* symbol)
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
        juce::StringArray command { "jalv.gtk3", "--jack-name", jalv.client };

        for (const auto& knob : namedKnobs)
            command.addArray ({ "-c", juce::String (knob.name) + "=" + juce::String (knobs.*knob.value) });

        command.add (ZM5_LV2_URI);

        if (auto started = jalv.start (command); ! started)
            return started;

        // The face that the host's values turned: the knobs where jalv set them.
        Zm5Processor expected;
        TestHelpers::applyKnobs (expected, knobs);
        return ScreenFace::findEngagedFace (display, face, EditorTestHelpers::renderFace (expected));
    }

    // Saves the state through the window's File menu (Ctrl+S) and its file dialog. The face
    // can take the keyboard's focus from a click, which on a busy machine may happen after the
    // window has been activated again, and then keeps jalv from hearing the keys: like a
    // user, the test presses them again every few seconds until the dialog shows.
    testing::AssertionResult saveState (const juce::File& folder)
    {
        using X11Windows::runXdotool;
        auto lastPress = juce::Time::getMillisecondCounter() - 5000;
        testing::AssertionResult pressed = testing::AssertionSuccess();

        const auto shown = pollUntil (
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
            },
            patientTimeoutMs,
            lookAgainMs);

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

        if (! pollUntil (
                [&] { return folder.getChildFile ("state.ttl").existsAsFile(); }, patientTimeoutMs, lookAgainMs))
            return testing::AssertionFailure() << "jalv.gtk3 saved no state in " << folder.getFullPathName();

        return testing::AssertionSuccess();
    }

    juce::Point<int> onScreen (juce::Point<int> pointInFace) const
    {
        return face.onScreen (pointInFace);
    }

    const juce::String& client() const noexcept
    {
        return jalv.client;
    }

private:
    JalvOnJack jalv { "zm5-jalv-face" };
    ScreenFace::FaceOnScreen face;
};

} // namespace LiveAudioHarness
