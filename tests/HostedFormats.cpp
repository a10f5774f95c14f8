#include "HostedFormats.h"

namespace HostedFormats
{
namespace
{
// What a host is given: on Linux the bundle, in which the module lives in
// <bundle>/Contents/x86_64-linux/; on Windows the module itself, as the framework's VST3
// hosting there opens the path it is given as the module.
juce::File vst3HostPath()
{
    const juce::File module (ZM5_VST3_BINARY);
#if JUCE_WINDOWS
    return module;
#else
    return module.getParentDirectory().getParentDirectory().getParentDirectory();
#endif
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
        where = vst3HostPath().getFullPathName();
        format->findAllTypesForFile (descriptions, where);
    }
#if JUCE_PLUGINHOST_LV2
    else
    {
        // LV2 hosts find plug-ins by URI among the bundles in the folders they search,
        // which the framework reads once, when the format is made: ctest gives the tests a
        // home whose ~/.lv2 is the build's LV2 folder (see tests/CMakeLists.txt).
        format = std::make_unique<juce::LV2PluginFormat>();
        where = juce::String (ZM5_LV2_URI) + " in ~/.lv2";
        format->findAllTypesForFile (descriptions, ZM5_LV2_URI);
    }
#endif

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
