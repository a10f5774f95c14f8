// zm5_lv2_port_layout URI: the ports that the LV2 plug-in with this URI connects, as
// Lv2Ports.h lays them out, one "index symbol" line each in the order of their indices: the
// audio ports by channel, the parameters by their IDs (which are their ports' symbols), the
// host's enable switch and free-wheeling flag. tests/check-lv2-bundle.sh holds the lines
// against the ports in the built bundle's Turtle.
#include "Lv2Ports.h"
#include "PluginProcessor.h"

#include <cstdio>
#include <map>
#include <string>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "Usage: %s PLUGIN_URI\n", argv[0]);
        return 2;
    }

    const auto* layout = Lv2Ports::layoutOf (argv[1]);

    if (layout == nullptr)
    {
        std::fprintf (stderr, "No LV2 plug-in <%s> here\n", argv[1]);
        return 1;
    }

    std::map<std::uint32_t, std::string> symbols;
    auto portsShared = false;
    const auto add = [&] (std::uint32_t port, std::string symbol)
    { portsShared = ! symbols.emplace (port, std::move (symbol)).second || portsShared; };

    for (std::size_t channel = 0; channel < static_cast<std::size_t> (layout->numChannels); ++channel)
    {
        add (layout->audioInputs[channel], "audio_in_" + std::to_string (channel + 1));
        add (layout->audioOutputs[channel], "audio_out_" + std::to_string (channel + 1));
    }

    for (std::size_t index = 0; index < layout->parameterPorts.size(); ++index)
        add (layout->parameterPorts[index], ParameterIds::all[index]);

    add (layout->enabled, "enabled");
    add (layout->freeWheeling, "freeWheeling");

    for (const auto& [port, symbol] : symbols)
        std::printf ("%u %s\n", port, symbol.c_str());

    if (portsShared)
    {
        std::fprintf (stderr, "Two roles share a port in <%s>\n", argv[1]);
        return 1;
    }

    return 0;
}
