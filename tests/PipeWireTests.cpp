#include "LiveAudioHarness.h"

#include <sys/stat.h>

#include <optional>

// The standalone program through PipeWire's JACK, as most desktop players meet it: a private
// PipeWire server of the test's own, with WirePlumber, a session bus and two nodes that need
// no hardware, a sink "test-sink" and a source "test-source". Neither offers a device named
// "system", which the README tells users to choose and which the program's settings hold
// here. The test's own JACK clients reach PipeWire only when the test runs under pw-jack:
// ctest runs these as their own test, LiveAudioPipeWire.
namespace
{
using namespace LiveAudioHarness;

// Runs a command to its end; its output, or nothing if it failed.
std::optional<juce::String> runToEnd (const juce::StringArray& command)
{
    juce::ChildProcess process;

    if (! process.start (command))
        return std::nullopt;

    const auto output = process.readAllProcessOutput();

    if (! process.waitForProcessToFinish (patientTimeoutMs) || process.getExitCode() != 0)
        return std::nullopt;

    return output;
}

// A PipeWire server that only this test's processes find: its socket, configuration and
// WirePlumber's saved state live in the scratch folder, and its session bus is its own.
// Each start runs PipeWire and WirePlumber anew and makes the two test nodes again; a stop
// ends both processes, by the ids of the ones it started.
class PipeWireServer
{
public:
    PipeWireServer()
    {
        folder.createDirectory();
        chmod (folder.getFullPathName().toRawUTF8(), 0700);
        environment.set ("XDG_RUNTIME_DIR", folder.getFullPathName());
        environment.set ("PIPEWIRE_RUNTIME_DIR", folder.getFullPathName());
        environment.set ("XDG_CONFIG_HOME", folder.getChildFile ("config").getFullPathName());
        environment.set ("XDG_STATE_HOME", folder.getChildFile ("state").getFullPathName());
        environment.set ("PIPEWIRE_REMOTE", std::nullopt);
        environment.set ("JACK_DEFAULT_SERVER", std::nullopt);
        environment.set ("JACK_NO_START_SERVER", juce::String ("1"));
    }

    ~PipeWireServer()
    {
        stop();

        if (bus != nullptr)
        {
            bus->sendSignal (SIGTERM);
            bus->waitForExit (patientTimeoutMs);
        }
    }

    PipeWireServer (const PipeWireServer&) = delete;
    PipeWireServer& operator= (const PipeWireServer&) = delete;

    testing::AssertionResult start()
    {
        if (auto started = startBus(); ! started)
            return started;

        ++starts;
        pipeWire = std::make_unique<SpawnedProcess>();

        if (! pipeWire->start ({ "pipewire" }, log ("pipewire")))
            return testing::AssertionFailure() << "pipewire did not start";

        if (! pollUntil (
                [] {
                    return runToEnd ({ "pw-cli", "info", "0" }).has_value();
                },
                patientTimeoutMs,
                lookAgainMs))
            return testing::AssertionFailure() << "PipeWire did not come up:\n" << pipeWire->readOutput();

        wirePlumber = std::make_unique<SpawnedProcess>();

        if (! wirePlumber->start ({ "wireplumber" }, log ("wireplumber")))
            return testing::AssertionFailure() << "wireplumber did not start";

        for (const auto& [name, mediaClass] :
             { std::pair { "test-sink", "Audio/Sink" }, std::pair { "test-source", "Audio/Source/Virtual" } })
        {
            const auto properties = juce::String ("{ factory.name=support.null-audio-sink node.name=") + name +
                                    " media.class=" + mediaClass + " object.linger=true audio.position=[FL FR] }";

            if (! runToEnd ({ "pw-cli", "create-node", "adapter", properties }).has_value())
                return testing::AssertionFailure() << "PipeWire did not make the node " << name;
        }

        // WirePlumber has taken the nodes in when it has made them the defaults.
        const auto ready = pollUntil (
            []
            {
                const auto metadata = runToEnd ({ "pw-metadata", "-n", "default" });
                return portExists ("test-sink:monitor_FR") && portExists ("test-source:capture_FR") &&
                       metadata.has_value() && metadata->contains ("default.audio.sink") &&
                       metadata->contains ("default.audio.source");
            },
            patientTimeoutMs,
            lookAgainMs);

        if (! ready)
            return testing::AssertionFailure()
                   << "the test nodes did not come up, or the test does not run under pw-jack:\n"
                   << pipeWire->readOutput() << wirePlumber->readOutput();

        return testing::AssertionSuccess();
    }

    void stop()
    {
        for (auto* process : { wirePlumber.get(), pipeWire.get() })
        {
            if (process != nullptr && process->isRunning())
            {
                process->sendSignal (SIGTERM);
                process->waitForExit (patientTimeoutMs);
            }
        }
    }

private:
    juce::File log (const juce::String& name) const
    {
        return folder.getChildFile (name + "-" + juce::String (starts) + ".log");
    }

    // The session bus runs from the first start to the end, as a desktop session's does.
    testing::AssertionResult startBus()
    {
        if (bus != nullptr)
            return testing::AssertionSuccess();

        bus = std::make_unique<SpawnedProcess>();

        if (! bus->start ({ "dbus-daemon", "--session", "--nofork", "--print-address=1" }, log ("dbus")))
            return testing::AssertionFailure() << "dbus-daemon did not start";

        juce::String address;

        if (! pollUntil (
                [&]
                {
                    address = linesContaining (bus->readOutput(), "unix:")[0].trim();
                    return address.isNotEmpty();
                },
                patientTimeoutMs,
                lookAgainMs))
            return testing::AssertionFailure() << "the session bus gave no address:\n" << bus->readOutput();

        environment.set ("DBUS_SESSION_BUS_ADDRESS", address);
        return testing::AssertionSuccess();
    }

    const juce::File folder = scratchFolder().getChildFile ("pipewire");
    EnvironmentOverride environment;
    int starts = 0;
    std::unique_ptr<SpawnedProcess> bus, pipeWire, wirePlumber;
};

// A private PipeWire server and the program on it, windowed, with "system" as its saved
// JACK device, its input unmuted, and the knobs set.
class PipeWireTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (server.start());
        ASSERT_TRUE (program.start());
        ASSERT_TRUE (portAppears ("ZM-5 Compressor:out_2")) << program.process().readOutput();
    }

    static constexpr Knobs knobs { 0.7f, 0.3f, 0.9f, 1.0f };
    // Declared first, it goes last: the server's folder is in it.
    const ScratchFolder scratch;
    const juce::AudioBuffer<float> signal = phraseAfterSilence (sampleRate);
    PipeWireServer server;
    ProgramOnJack program { knobs, 256 };
};

class LiveAudioPipeWire : public PipeWireTest
{
};

TEST_F (LiveAudioPipeWire, TheProgramSoundsLikeTheRenderer)
{
    EXPECT_TRUE (soundsLikeTheRenderer (signal, rendered (signal, knobs))) << program.process().readOutput();
}

// The links into the program's inputs that close a loop through it, as pw-link lists them:
// from its own outputs, or from a sink's monitor ports (the only sink here, into which its
// outputs play), each as "from -> to".
juce::StringArray loopsThroughTheProgram (const juce::String& links)
{
    juce::StringArray loops;
    juce::String port;

    for (const auto& line : juce::StringArray::fromLines (links))
    {
        if (! line.startsWithChar (' '))
            port = line.trim();
        else if (const auto from = line.fromFirstOccurrenceOf ("|<-", false, false).trim();
                 line.contains ("|<-") && port.startsWith (juce::String (programClient) + ":in_") &&
                 (from.startsWith (juce::String (programClient) + ":out_") || from.contains (":monitor_")))
            loops.add (from + " -> " + port);
    }

    return loops;
}

// Where the program's inputs find no capture ports of a device, it leaves them unconnected
// and says so once; they never hear its own output, straight or through the sink's monitor.
// Its connections settle after it opens its device: the links are read until it has said so
// and for a few seconds after, each reading then without a loop, and so is the last one
// read when it never says so.
TEST_F (LiveAudioPipeWire, TheInputsAreNeverLinkedToTheProgramsOwnOutput)
{
    constexpr auto settlingMs = 3000.0;
    std::optional<double> saidAt;
    juce::String links;
    juce::StringArray loops;

    pollUntil (
        [&]
        {
            links = runToEnd ({ "pw-link", "-l" }).value_or ("(pw-link failed)");

            if (! saidAt.has_value() && program.process().readOutput().contains ("inputs are left unconnected"))
                saidAt = juce::Time::getMillisecondCounterHiRes();

            if (saidAt.has_value())
                loops.addArray (loopsThroughTheProgram (links));

            return ! loops.isEmpty() ||
                   (saidAt.has_value() && juce::Time::getMillisecondCounterHiRes() - *saidAt >= settlingMs);
        },
        patientTimeoutMs,
        lookAgainMs);

    loops.addArray (loopsThroughTheProgram (links));
    loops.removeDuplicates (false);
    std::cout << "PipeWire's links with the program running:\n" << links << std::endl;
    EXPECT_TRUE (loops.isEmpty()) << loops.joinIntoString ("\n") << "\n" << links;
    const auto output = program.process().readOutput();
    EXPECT_EQ (linesContaining (output, "inputs are left unconnected").size(), 1) << output;
}

// PipeWire goes away while the program plays, for a moment and for longer than the program
// waits for a device's callbacks, and comes back with WirePlumber and the test nodes.
class LiveAudioPipeWireServer : public PipeWireTest, public testing::WithParamInterface<int>
{
};

INSTANTIATE_TEST_SUITE_P (Outages,
                          LiveAudioPipeWireServer,
                          testing::Values (500, 5000),
                          [] (const testing::TestParamInfo<int>& parameter)
                          { return "awayFor" + std::to_string (parameter.param) + "ms"; });

TEST_P (LiveAudioPipeWireServer, IsReportedLostAndRejoinedWhenItReturns)
{
    expectRejoinAfterOutage (server, program, GetParam(), signal, rendered (signal, knobs), {});
}
} // namespace
