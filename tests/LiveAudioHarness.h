#pragma once

#include "AudioFiles.h"
#include "EditorTestHelpers.h"
#include "SpawnedProcess.h"
#include "TemporaryHome.h"

#include <jack/jack.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>

// What the live-audio tests share: a scratch folder, a JACK server of the test's own, the
// test's player and recorder clients, zm5-render's output to compare with, and the standalone
// program with a home of its own. The JACK calls go to whichever libjack the test runs with:
// jackd2's, or PipeWire's under pw-jack.
namespace LiveAudioHarness
{
using EditorTestHelpers::patientTimeoutMs;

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

// Runs until the condition holds or the patient time-out is up; whether it held.
inline bool waitUntil (const std::function<bool()>& condition, int timeoutMs = patientTimeoutMs)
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
        setenv ("JACK_DEFAULT_SERVER", name.toRawUTF8(), 1);
        setenv ("JACK_NO_START_SERVER", "1", 1);
    }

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

        if (! waitUntil (jackServerAnswers))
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

    // How much of the signal the last recording holds: all of it, unless the server stopped
    // calling the test's clients.
    int samplesRecorded() const noexcept
    {
        return recorded.load();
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
inline juce::AudioBuffer<float> phraseAfterSilence (int phraseSamples, int lead = sampleRate / 2)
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
inline juce::AudioBuffer<float> rendered (const juce::AudioBuffer<float>& signal, const Knobs& knobs)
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
inline float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    auto largest = 0.0f;

    for (auto channel = 0; channel < 2; ++channel)
        for (auto i = 0; i < a.getNumSamples(); ++i)
            largest = std::max (largest, std::abs (a.getSample (channel, i) - b.getSample (channel, i)));

    return largest;
}

// What the program's settings hold besides the knobs.
struct SavedOptions
{
    bool footswitchOn = false;
    bool inputMuted = false;
    // The JACK server's "system" device at the test's rate and period; without it the
    // program has no device of its own to open.
    bool jackDevice = true;
};

// The standalone program with a home of its own, whose settings by default choose the JACK
// server's "system" device at its rate, unmute the input and set the knobs.
class ProgramOnJack
{
public:
    ProgramOnJack (const Knobs& knobs, int period, const SavedOptions& options = {})
    {
        Zm5Processor processor;
        TestHelpers::applySettings (processor,
                                    { knobs.level, knobs.tone, knobs.attack, knobs.sustain, options.footswitchOn });
        juce::MemoryBlock state;
        processor.getStateInformation (state);

        juce::PropertiesFile settings (home.getFile().getChildFile (".config/ZM-5 Compressor.settings"), {});

        if (options.jackDevice)
        {
            juce::XmlElement setup ("DEVICESETUP");
            setup.setAttribute ("deviceType", "JACK");
            setup.setAttribute ("audioOutputDeviceName", "system");
            setup.setAttribute ("audioInputDeviceName", "system");
            setup.setAttribute ("audioDeviceRate", sampleRate);
            setup.setAttribute ("audioDeviceBufferSize", period);
            settings.setValue ("audioSetup", &setup);
        }

        settings.setValue ("shouldMuteInput", options.inputMuted);
        settings.setValue ("filterState", state.toBase64Encoding());
        settings.saveIfNeeded();
    }

    ~ProgramOnJack()
    {
        if (program.isRunning())
        {
            program.sendSignal (SIGTERM);
            program.waitForExit (patientTimeoutMs);
        }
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

        if (! program.start (command, home.getFile().getChildFile ("output.txt")))
            return testing::AssertionFailure() << "the program did not start";

        return testing::AssertionSuccess();
    }

    SpawnedProcess& process() noexcept
    {
        return program;
    }

    juce::File homeFolder() const
    {
        return home.getFile();
    }

private:
    // The program, declared after its home, ends before the home goes.
    const TemporaryHome home;
    SpawnedProcess program;
};

// Whether a window's title on the display contains the text.
inline bool windowTitled (const juce::String& text)
{
    juce::ChildProcess search;
    return search.start (juce::StringArray { "xdotool", "search", "--name", text }) &&
           search.readAllProcessOutput().trim().isNotEmpty();
}

inline bool portExists (const char* port)
{
    jack_status_t status {};
    auto* probe = jack_client_open ("zm5-port-probe", JackNoStartServer, &status);

    if (probe == nullptr)
        return false;

    const auto found = jack_port_by_name (probe, port) != nullptr;
    jack_client_close (probe);
    return found;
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

    if (auto opened = client.open(); ! opened)
        return opened;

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
    ASSERT_TRUE (waitUntil (
        [&] { return program.process().readOutput().contains ("(JACK) stopped") || ! program.process().isRunning(); }))
        << program.process().readOutput();
    ASSERT_TRUE (program.process().isRunning()) << "the program " << program.process().describeEnd() << "\n"
                                                << program.process().readOutput();
    EXPECT_TRUE (waitUntil ([] { return windowTitled ("audio device lost"); }));
    std::cout << "the loss was reported and shown "
              << juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - stoppedAt)
              << " ms after the server stopped" << std::endl;

    // The outage itself, the length that this case is about.
    juce::Thread::sleep (outageMs);
    ASSERT_TRUE (server.start());
    const auto returned = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (waitUntil (
        [&]
        { return program.process().readOutput().contains ("(JACK) is back") && portExists ("ZM-5 Compressor:out_2"); }))
        << program.process().readOutput();
    const auto rejoinMs = juce::Time::getMillisecondCounterHiRes() - returned;
    std::cout << "after an outage of " << outageMs << " ms the program played again " << juce::roundToInt (rejoinMs)
              << " ms after the server's return" << std::endl;
    EXPECT_LE (rejoinMs, rejoinPromiseMs);
    EXPECT_TRUE (waitUntil ([] { return ! windowTitled ("audio device lost") && windowTitled ("ZM-5 Compressor"); }));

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
} // namespace LiveAudioHarness
