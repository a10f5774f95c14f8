/*
 * Finds the JACK clients that carry the program's name, cuts the connections that bring their own
 * output back to their inputs, and gives inputs left with nothing a capture device instead.
 * guardInputs opens a short-lived client of its own, lists the ports once, and passes each
 * matching client's share to guardClient, which does the cutting and reconnecting. The calls to
 * libjack go through the function pointers in Jack, loaded once per process by library(), so
 * isLoaded has to hold before a Graph is made.
 */
#include "JackInputGuard.h"

#include <jack/jack.h>

#include <dlfcn.h>

#include <memory>

namespace JackInputGuard
{
namespace
{
// The few functions of libjack that the guard calls, looked up in the copy that the
// framework loads (pw-jack points it at PipeWire's). Like the framework, it keeps the library
// loaded until the process ends: unloaded at exit, what libjack still holds would be left
// unreachable.
struct Jack
{
    // With neither name found every pointer stays null and isLoaded is false.
    Jack()
    {
        for (const auto* name : { "libjack.so.0", "libjack.so" })
            if ((library = dlopen (name, RTLD_LAZY)) != nullptr)
                break;

        if (library == nullptr)
            return;

        lookUp (clientOpen, "jack_client_open");
        lookUp (clientClose, "jack_client_close");
        lookUp (getPorts, "jack_get_ports");
        lookUp (portByName, "jack_port_by_name");
        lookUp (allConnections, "jack_port_get_all_connections");
        lookUp (connect, "jack_connect");
        lookUp (disconnect, "jack_disconnect");
        lookUp (release, "jack_free");
        lookUp (setErrorFunction, "jack_set_error_function");
        lookUp (setInfoFunction, "jack_set_info_function");
    }

    Jack (const Jack&) = delete;
    Jack& operator= (const Jack&) = delete;

    // Leaves out the two printer setters: guarding works without them, and quietenLibrary tests
    // each for null itself.
    bool isLoaded() const
    {
        return clientOpen != nullptr && clientClose != nullptr && getPorts != nullptr && portByName != nullptr &&
               allConnections != nullptr && connect != nullptr && disconnect != nullptr && release != nullptr;
    }

    // decltype takes only the type from jack.h, so these declarations need no link to libjack.
    decltype (&::jack_client_open) clientOpen = nullptr;
    decltype (&::jack_client_close) clientClose = nullptr;
    decltype (&::jack_get_ports) getPorts = nullptr;
    decltype (&::jack_port_by_name) portByName = nullptr;
    decltype (&::jack_port_get_all_connections) allConnections = nullptr;
    decltype (&::jack_connect) connect = nullptr;
    decltype (&::jack_disconnect) disconnect = nullptr;
    decltype (&::jack_free) release = nullptr;
    decltype (&::jack_set_error_function) setErrorFunction = nullptr;
    decltype (&::jack_set_info_function) setInfoFunction = nullptr;

private:
    template <typename Function>
    void lookUp (Function& function, const char* name)
    {
        function = reinterpret_cast<Function> (dlsym (library, name));
    }

    void* library = nullptr;
};

juce::String clientOf (const juce::String& port)
{
    return port.upToFirstOccurrenceOf (":", false, false);
}

// PipeWire names the ports that repeat what a sink plays "monitor_FL", "monitor_FR" and so on.
bool isMonitor (const juce::String& port)
{
    return port.fromFirstOccurrenceOf (":", false, false).startsWith ("monitor_");
}

// A JACK client of a program of this name: JACK numbers a second one "NAME-01".
bool isOurs (const juce::String& client, const juce::String& clientName)
{
    // Taking the digits after the last dash matters when the name has a dash too: in "ZM-5
    // Compressor-01" they are "01", where the first dash would give "5 Compressor-01".
    return client == clientName || (client.startsWith (clientName + "-") &&
                                    client.fromLastOccurrenceOf ("-", false, false).containsOnly ("0123456789"));
}

// One JACK client's view of the graph, closed when it goes.
class Graph
{
public:
    // JackNoStartServer makes the open fail when no server runs, instead of starting one; client
    // is then null and isOpen false. The Jack is kept by reference and has to outlive the graph.
    explicit Graph (const Jack& jackToUse) :
        jack (jackToUse)
    {
        jack_status_t status {};
        client = jack.clientOpen ("zm5-input-guard", JackNoStartServer, &status);
    }

    ~Graph()
    {
        if (client != nullptr)
            jack.clientClose (client);
    }

    Graph (const Graph&) = delete;
    Graph& operator= (const Graph&) = delete;

    bool isOpen() const
    {
        return client != nullptr;
    }

    // The audio ports with all of the flags, by full name, in the server's order.
    juce::StringArray ports (unsigned long flags) const
    {
        return takeList (jack.getPorts (client, nullptr, JACK_DEFAULT_AUDIO_TYPE, flags));
    }

    // The port may have gone since it was listed, which reads as no connections. The "all" variant
    // of the call also answers for ports that belong to other clients.
    juce::StringArray connectionsOf (const juce::String& port) const
    {
        auto* handle = jack.portByName (client, port.toRawUTF8());
        return handle == nullptr ? juce::StringArray {} : takeList (jack.allConnections (client, handle));
    }

    void connect (const juce::String& source, const juce::String& destination) const
    {
        jack.connect (client, source.toRawUTF8(), destination.toRawUTF8());
    }

    void disconnect (const juce::String& source, const juce::String& destination) const
    {
        jack.disconnect (client, source.toRawUTF8(), destination.toRawUTF8());
    }

private:
    // Copies the null-terminated list before giving it back through jack_free, as libjack
    // allocated it. JACK returns null when there is nothing to list.
    juce::StringArray takeList (const char** names) const
    {
        juce::StringArray list;

        if (names != nullptr)
        {
            for (auto** name = names; *name != nullptr; ++name)
                list.add (juce::CharPointer_UTF8 (*name));

            jack.release (static_cast<void*> (names));
        }

        return list;
    }

    const Jack& jack;
    jack_client_t* client = nullptr;
};

// The ports of the first client with physical outputs that are not a sink's monitor: a
// sound card's or an audio interface's capture.
juce::StringArray captureOfFirstDevice (const Graph& graph, const juce::String& clientName)
{
    juce::StringArray capture;

    // JACK calls a capture port an output, since it feeds the graph. The first port accepted
    // settles the client: from a:1, b:1, a:2 it takes a:1 and a:2.
    for (const auto& port : graph.ports (JackPortIsOutput | JackPortIsPhysical))
    {
        const auto client = clientOf (port);

        if (isMonitor (port) || isOurs (client, clientName) || (! capture.isEmpty() && client != clientOf (capture[0])))
            continue;

        capture.add (port);
    }

    return capture;
}

Result guardClient (const Graph& graph,
                    const juce::String& ourClient,
                    const juce::StringArray& inputs,
                    const juce::StringArray& outputs,
                    const juce::String& clientName)
{
    // Gathered before anything is cut. A sink's monitor ports share the client name of its
    // playback ports, so the name tells which monitors carry this output.
    juce::StringArray playedInto;

    for (const auto& output : outputs)
        for (const auto& destination : graph.connectionsOf (output))
            playedInto.addIfNotAlreadyThere (clientOf (destination));

    Result result;
    auto anyConnected = false;

    for (const auto& input : inputs)
    {
        for (const auto& source : graph.connectionsOf (input))
        {
            const auto client = clientOf (source);

            // With the output going to "Speakers:playback_FL", "Speakers:monitor_FL" is cut, while
            // the monitor of a sink not played into stays and counts as connected.
            if (client == ourClient || (isMonitor (source) && playedInto.contains (client)))
            {
                graph.disconnect (source, input);
                result.loopedThrough = client;
            }
            else
                anyConnected = true;
        }
    }

    result.inputsConnected = anyConnected;

    // Only a client that lost a loop and has no other source is reconnected; inputs that were
    // simply unconnected are left so.
    if (result.loopedThrough.isEmpty() || anyConnected)
        return result;

    const auto capture = captureOfFirstDevice (graph, clientName);

    // Pairs ports by position up to the shorter list: with one capture port and two inputs, only
    // the first input is connected.
    for (auto i = 0; i < juce::jmin (capture.size(), inputs.size()); ++i)
        graph.connect (capture[i], inputs[i]);

    if (! capture.isEmpty())
    {
        result.capturedFrom = clientOf (capture[0]);
        result.inputsConnected = true;
    }

    return result;
}

const Jack& library()
{
    static const Jack jack;
    return jack;
}
} // namespace

void quietenLibrary()
{
    const auto& jack = library();

    for (auto* setPrinter : { jack.setErrorFunction, jack.setInfoFunction })
        if (setPrinter != nullptr)
            setPrinter ([] (const char*) {});
}

Result guardInputs (const juce::String& clientName)
{
    const auto& jack = library();

    if (! jack.isLoaded())
        return {};

    const Graph graph (jack);

    if (! graph.isOpen())
        return {};

    const auto allInputs = graph.ports (JackPortIsInput);
    const auto allOutputs = graph.ports (JackPortIsOutput);
    juce::StringArray clients;

    for (const auto& port : allInputs)
        if (isOurs (clientOf (port), clientName))
            clients.addIfNotAlreadyThere (clientOf (port));

    // Starts true when there is a client, so that the && below can turn it false; with none found
    // it stays false.
    Result result { {}, {}, ! clients.isEmpty() };

    for (const auto& client : clients)
    {
        const auto ofClient = [&client] (const juce::StringArray& ports)
        {
            juce::StringArray those;

            for (const auto& port : ports)
                if (clientOf (port) == client)
                    those.add (port);

            return those;
        };

        const auto guarded = guardClient (graph, client, ofClient (allInputs), ofClient (allOutputs), clientName);
        result.inputsConnected = result.inputsConnected && guarded.inputsConnected;

        // A client without a loop must not blank what an earlier one reported; of several looped,
        // the last is kept.
        if (guarded.loopedThrough.isNotEmpty())
        {
            result.loopedThrough = guarded.loopedThrough;
            result.capturedFrom = guarded.capturedFrom;
        }
    }

    return result;
}
} // namespace JackInputGuard
