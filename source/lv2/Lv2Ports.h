#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

// The LV2 plug-ins' ports, shared by the plug-in and its UI: their indices as dsp.ttl.in
// lists them, one enum per plug-in. tests/check-lv2-bundle.sh holds each enum against the
// built bundle's Turtle.
namespace Lv2Ports
{
inline constexpr auto stereoUri = ZM5_LV2_URI;
inline constexpr auto monoUri = ZM5_LV2_MONO_URI;

// The pedal's saved state, under the key that earlier versions used, so that their sessions open.
inline constexpr auto stateKeyUri = ZM5_LV2_URI ":StateString";

namespace Stereo
{
enum Port : std::uint32_t
{
    audioIn1,
    audioIn2,
    audioOut1,
    audioOut2,
    level,
    tone,
    attack,
    sustain,
    enabled,
    bypass,
    freeWheeling
};
} // namespace Stereo

namespace Mono
{
enum Port : std::uint32_t
{
    audioIn1,
    audioOut1,
    level,
    tone,
    attack,
    sustain,
    enabled,
    bypass,
    freeWheeling
};
} // namespace Mono

inline constexpr int maxChannels = 2;
inline constexpr int numParameters = 5;

// What the plug-in and its UI look up of one plug-in's ports.
struct Layout
{
    const char* uri;
    int numChannels;
    // The first numChannels entries are ports.
    std::array<std::uint32_t, maxChannels> audioInputs;
    std::array<std::uint32_t, maxChannels> audioOutputs;
    // In the order of ParameterIds::all: level, tone, attack, sustain, the footswitch.
    std::array<std::uint32_t, numParameters> parameterPorts;
    // The host's enable switch (its bypass) and its free-wheeling flag (rendering faster
    // than real time).
    std::uint32_t enabled;
    std::uint32_t freeWheeling;

    // The parameter whose port this is, if it is a parameter's.
    std::optional<int> parameterOfPort (std::uint32_t port) const noexcept
    {
        for (std::size_t index = 0; index < parameterPorts.size(); ++index)
            if (parameterPorts[index] == port)
                return static_cast<int> (index);

        return std::nullopt;
    }
};

inline constexpr std::array<Layout, 2> layouts {
    Layout { stereoUri,
             2,
             { Stereo::audioIn1, Stereo::audioIn2 },
             { Stereo::audioOut1, Stereo::audioOut2 },
             { Stereo::level, Stereo::tone, Stereo::attack, Stereo::sustain, Stereo::bypass },
             Stereo::enabled,
             Stereo::freeWheeling },
    Layout { monoUri,
             1,
             { Mono::audioIn1 },
             { Mono::audioOut1 },
             { Mono::level, Mono::tone, Mono::attack, Mono::sustain, Mono::bypass },
             Mono::enabled,
             Mono::freeWheeling },
};

// The layout of the plug-in with this URI, if it is one of ours.
inline const Layout* layoutOf (const char* uri) noexcept
{
    for (const auto& layout : layouts)
        if (std::strcmp (uri, layout.uri) == 0)
            return &layout;

    return nullptr;
}
} // namespace Lv2Ports
