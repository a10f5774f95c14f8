#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <ostream>

// The plug-in formats that this build produces for hosts, each loaded from the build
// tree through the framework's own hosting of that format.
namespace HostedFormats
{
enum class Format
{
    vst3,
    lv2
};

#if JUCE_PLUGINHOST_LV2
inline constexpr std::array<Format, 2> all { Format::vst3, Format::lv2 };
#else
inline constexpr std::array<Format, 1> all { Format::vst3 };
#endif

const char* nameOf (Format format);

// For test names and failure messages: "VST3", "LV2".
inline std::ostream& operator<< (std::ostream& stream, Format format)
{
    return stream << nameOf (format);
}

inline std::string testNameOf (const testing::TestParamInfo<Format>& info)
{
    return nameOf (info.param);
}

// The built plug-in as a host finds it, ready to make instances.
class HostedPlugin
{
public:
    explicit HostedPlugin (Format formatToLoad);

    // Whether the host found exactly this build's plug-in; says what went wrong if not.
    testing::AssertionResult found() const;

    const juce::PluginDescription& getDescription() const
    {
        return description;
    }

    // A new instance, or nullptr with the host's reason in error.
    std::unique_ptr<juce::AudioPluginInstance> createInstance (double sampleRate, int blockSize, juce::String& error);

private:
    std::unique_ptr<juce::AudioPluginFormat> format;
    juce::OwnedArray<juce::PluginDescription> descriptions;
    juce::PluginDescription description;
    juce::String where;
};
} // namespace HostedFormats
