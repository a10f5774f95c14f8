/*
 * Finds the plug-in bundle, loads it and drives it through a run. load() is the gate: it checks
 * the plug-in's identity and its first five parameters before the constructor keeps pointers to
 * them. After that, prepare() must succeed before process() is called, and is called again to
 * start another run. The order of parameterNames is shared by the kept pointers and by the values
 * prepare() sets, so the three must change together.
 */
#include "HostedPedal.h"

#include <algorithm>

namespace
{
// load() compares the name and vendor exactly, so a plug-in that renames itself is refused until
// these match again.
constexpr auto pluginName = "ZM-5 Compressor";
constexpr auto vendorName = "Kestrine Verada";
constexpr auto bundleName = "ZM-5 Compressor.vst3";

// The plug-in's own parameters come first, in this order; the host bypass follows them.
constexpr std::array<const char*, 5> parameterNames { "Level", "Tone", "Attack", "Sustain", "Bypass" };

} // namespace

// Three fixed decimals guarantee a point, which stops the trimming of zeros from eating into the
// whole part: 0.25 goes from "0.250" to "0.25", and 1 from "1.000" through "1." to "1".
juce::String PedalSettings::formatValue (float value)
{
    const auto text = juce::String (value, 3).trimCharactersAtEnd ("0");
    return text.endsWith (".") ? text.dropLastCharacters (1) : text;
}

// Follows the order of pedalKnobs and mentions bypass just when it is on. With the default
// settings and "tone" left out, it gives "level 0.5, attack 0.5, sustain 0.5".
juce::String PedalSettings::describe (const juce::String& leaveOut) const
{
    juce::StringArray parts;

    for (const auto& knob : pedalKnobs)
        if (leaveOut != knob.name)
            parts.add (juce::String (knob.name) + " " + formatValue (this->*(knob.value)));

    if (bypass)
        parts.add ("bypassed");

    return parts.joinIntoString (", ");
}

// The path returned may not exist. load() checks that and puts the path in its error message.
juce::File HostedPedal::defaultBundle()
{
#if JUCE_WINDOWS
    // Where VST3 hosts on Windows look: the system's common VST3 folder, into which the
    // installer puts the bundle.
    return juce::File (
               juce::SystemStats::getEnvironmentVariable ("CommonProgramFiles", "C:\\Program Files\\Common Files"))
        .getChildFile ("VST3")
        .getChildFile (bundleName);
#else
    // The module lives in <bundle>/Contents/x86_64-linux/.
    const auto built =
        juce::File (ZM5_BUILT_BUNDLE_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();

    if (built.isDirectory())
        return built;

    // Where VST3 hosts on Linux look, in their order: the user's own copy comes first.
    const std::array<juce::File, 3> installed {
        juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3").getChildFile (bundleName),
        juce::File ("/usr/lib/vst3").getChildFile (bundleName),
        juce::File ("/usr/local/lib/vst3").getChildFile (bundleName),
    };

    const auto found = std::find_if (
        installed.begin(), installed.end(), [] (const juce::File& bundle) { return bundle.isDirectory(); });
    // With nothing installed, found is the end iterator and must not be dereferenced, so the first
    // candidate stands in.
    return found != installed.end() ? *found : installed.front();
#endif
}

// Returns null and fills in error on failure. An instance already created is freed on the way out
// if its parameters do not match.
std::unique_ptr<HostedPedal> HostedPedal::load (const juce::File& bundle, juce::String& error)
{
    if (! bundle.exists())
    {
        error = "no plug-in bundle at '" + bundle.getFullPathName() + "'";
        return nullptr;
    }

    // The framework's VST3 hosting on Windows opens the path it is given as the module
    // itself, so a bundle folder is given as the module inside it.
    auto module = bundle;
#if JUCE_WINDOWS
    // A folder "P.vst3" becomes "P.vst3/Contents/x86_64-win/P.vst3". A path that is already a file
    // is used unchanged.
    if (bundle.isDirectory())
        module = bundle.getChildFile ("Contents").getChildFile ("x86_64-win").getChildFile (bundle.getFileName());
#endif

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, module.getFullPathName());

    const auto* description = found.isEmpty() ? nullptr : found.getFirst();

    // The size is tested first, so description is not touched when it is null. A file that offers
    // several plug-ins is refused too, rather than having one picked from it.
    if (found.size() != 1 || description->name != pluginName || description->manufacturerName != vendorName)
    {
        error = "'" + bundle.getFullPathName() + "' is not the " + pluginName + " plug-in";
        return nullptr;
    }

    juce::String instanceError;
    // The sample rate here is just a starting value; prepare() sets the real one for each run.
    auto instance = format.createInstanceFromDescription (*description, 48000.0, blockSize, instanceError);

    if (instance == nullptr)
    {
        error = "could not load '" + bundle.getFullPathName() + "': " + instanceError;
        return nullptr;
    }

    const auto& hostedParameters = instance->getParameters();

    for (size_t i = 0; i < parameterNames.size(); ++i)
    {
        // The array returns null for an index past its end, so a plug-in with too few parameters
        // fails the test below instead of reading out of bounds. Parameters after the fifth are
        // not looked at.
        const auto* parameter = hostedParameters[static_cast<int> (i)];

        if (parameter == nullptr || parameter->getName (64) != parameterNames[i])
        {
            error = "'" + bundle.getFullPathName() + "' does not have the " + pluginName + "'s controls";
            return nullptr;
        }
    }

    return std::make_unique<HostedPedal> (std::move (instance));
}

// The kept parameter pointers belong to the instance and are valid as long as it lives. They are
// read from the member, because the argument is empty once it has been moved.
HostedPedal::HostedPedal (std::unique_ptr<juce::AudioPluginInstance> instanceToUse) :
    instance (std::move (instanceToUse))
{
    for (size_t i = 0; i < parameters.size(); ++i)
        parameters[i] = instance->getParameters()[static_cast<int> (i)];
}

// The order matters: stop the earlier run, choose the layout, set the values, then start. On
// failure the plug-in is left stopped, and process() must not be called.
juce::Result HostedPedal::prepare (int numChannels, double sampleRate, const PedalSettings& settings)
{
    // One set serves both buses, as process() writes its output over its input and needs equal
    // channel counts.
    const auto channelSet = juce::AudioChannelSet::canonicalChannelSet (numChannels);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (channelSet);
    layout.outputBuses.add (channelSet);

    // A bus layout may change only while the plug-in is not set up to play. On the first run there
    // is nothing to release.
    instance->releaseResources();

    if (! instance->setBusesLayout (layout))
        return juce::Result::fail ("the plug-in does not accept " + channelSet.getDescription().toLowerCase() +
                                   " audio");

    // In the order of parameterNames. Parameters take normalised floats, so the switch becomes 1
    // or 0.
    const std::array<float, 5> values {
        settings.level, settings.tone, settings.attack, settings.sustain, settings.bypass ? 1.0f : 0.0f
    };

    // Set before prepareToPlay so that the run starts with these values rather than moving to them
    // from the last run's.
    for (size_t i = 0; i < parameters.size(); ++i)
        parameters[i]->setValue (values[i]);

    // Announces blockSize as the largest block to come, a limit process() keeps by splitting
    // longer buffers.
    instance->prepareToPlay (sampleRate, blockSize);
    return juce::Result::ok();
}

// The buffer must have the channel count given to prepare(). An empty one is left alone.
void HostedPedal::process (juce::AudioBuffer<float>& buffer)
{
    for (auto start = 0; start < buffer.getNumSamples(); start += blockSize)
    {
        // A buffer of 9600 samples is handled as 18 blocks of 512 and one of 384.
        const auto length = std::min (blockSize, buffer.getNumSamples() - start);
        // Refers to the caller's samples from start on without copying them, which is what makes
        // the processing in place.
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, length);
        instance->processBlock (block, midi);
        // A plug-in may leave events in this buffer, and they would be fed back to it with the
        // next block.
        midi.clear();
    }
}
