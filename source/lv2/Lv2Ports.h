#pragma once

#include "PluginProcessor.h"

#include <cstdint>
#include <cstring>
#include <optional>

// The LV2 plug-ins' ports, shared by the plug-in and its UI. Each plug-in has its audio
// inputs, then its outputs, then the controls: level, tone, attack, sustain, the host's
// enable switch, the footswitch, and the host's free-wheeling flag (rendering faster than
// real time). In the stereo plug-in that keeps the audio ports (0 to 3) and the enable
// switch (8) where earlier versions had them; the free-wheeling flag, which earlier versions
// had too, keeps their sessions, which hold its value, free of a port the host cannot find.
namespace Lv2Ports
{
inline constexpr auto stereoUri = ZM5_LV2_URI;
inline constexpr auto monoUri = ZM5_LV2_MONO_URI;

// The pedal's saved state, under the key that earlier versions used, so that their sessions open.
inline constexpr auto stateKeyUri = ZM5_LV2_URI ":StateString";

inline constexpr int numParameters = static_cast<int> (ParameterIds::all.size());
inline constexpr int bypassParameter = numParameters - 1;

class Layout
{
public:
    // The layout of the plug-in with this URI, if it is one of ours.
    static std::optional<Layout> ofPlugin (const char* uri) noexcept
    {
        if (std::strcmp (uri, stereoUri) == 0)
            return Layout { 2 };

        if (std::strcmp (uri, monoUri) == 0)
            return Layout { 1 };

        return std::nullopt;
    }

    int numChannels() const noexcept
    {
        return channels;
    }

    std::uint32_t audioInput (int channel) const noexcept
    {
        return static_cast<std::uint32_t> (channel);
    }

    std::uint32_t audioOutput (int channel) const noexcept
    {
        return static_cast<std::uint32_t> (channels + channel);
    }

    // The port of the parameter at this index of ParameterIds::all.
    std::uint32_t parameterPort (int parameterIndex) const noexcept
    {
        return firstControl() +
               static_cast<std::uint32_t> (parameterIndex == bypassParameter ? parameterIndex + 1 : parameterIndex);
    }

    std::uint32_t enabledPort() const noexcept
    {
        return firstControl() + static_cast<std::uint32_t> (bypassParameter);
    }

    std::uint32_t freeWheelingPort() const noexcept
    {
        return firstControl() + static_cast<std::uint32_t> (numParameters + 1);
    }

    // The parameter whose port this is, if it is a parameter's.
    std::optional<int> parameterOfPort (std::uint32_t port) const noexcept
    {
        for (int index = 0; index < numParameters; ++index)
            if (parameterPort (index) == port)
                return index;

        return std::nullopt;
    }

private:
    explicit Layout (int numChannels) noexcept :
        channels (numChannels)
    {
    }

    std::uint32_t firstControl() const noexcept
    {
        return static_cast<std::uint32_t> (2 * channels);
    }

    int channels;
};
} // namespace Lv2Ports
