#include "HostedFormats.h"

namespace HostedFormats
{
namespace
{
// The VST3 module lives in <bundle>/Contents/x86_64-linux/.
juce::File vst3Bundle()
{
    return juce::File (ZM5_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
}
} // namespace

const char* nameOf (Format format)
{
    return format == Format::vst3 ? "VST3" : "LV2";
}

HostedPlugin::HostedPlugin (Format formatToLoad)
{
    if (formatToLoad == Format::vst3)
    {
        format = std::make_unique<juce::VST3PluginFormat>();
        where = vst3Bundle().getFullPathName();
        format->findAllTypesForFile (descriptions, where);
    }
    else
    {
        // LV2 hosts find plug-ins by URI among the bundles in the folders they search,
        // which the framework reads once, when the format is made: ctest gives the tests a
        // home whose ~/.lv2 is the build's LV2 folder (see tests/CMakeLists.txt).
        format = std::make_unique<juce::LV2PluginFormat>();
        where = juce::String (ZM5_LV2_URI) + " in ~/.lv2";
        format->findAllTypesForFile (descriptions, ZM5_LV2_URI);
    }

    if (descriptions.size() == 1)
        description = *descriptions.getFirst();
}

testing::AssertionResult HostedPlugin::found() const
{
    if (descriptions.size() != 1)
        return testing::AssertionFailure() << "the host found " << descriptions.size() << " plug-ins at " << where;

    return testing::AssertionSuccess();
}

std::unique_ptr<juce::AudioPluginInstance>
HostedPlugin::createInstance (double sampleRate, int blockSize, juce::String& error)
{
    return format->createInstanceFromDescription (description, sampleRate, blockSize, error);
}
} // namespace HostedFormats
