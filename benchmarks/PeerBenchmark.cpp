#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <iomanip>
#include <map>
#include <random>

// The built VST3 bundle side by side with compressors that users already have, in one
// process and with the same hosting: the bundle through the framework's VST3 hosting,
// the LV2 compressors of Debian's x42-plugins, lsp-plugins-lv2, zam-plugins and swh-lv2
// through its LV2 hosting, and the framework's own dsp::Compressor in-process. Each runs
// the same -6 dBFS noise at 48 kHz in 512-sample blocks at a matched setting (threshold
// about -20 dBFS, ratio about 4:1, attack about 5 ms, release 200 ms). The repetitions
// run interleaved; the table gives the minimum and the median time per sample and
// channel, and the bundle's minimum as a ratio to the fastest peer's. An earlier build's
// bundle, named by ZM5_EARLIER_VST3, runs beside them for a before-and-after comparison.
// scripts/peer-benchmark.sh installs the peers and runs it.
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int signalBlocks = 64;
constexpr int repetitions = 15;

// One control as a host sets it: by its displayed name, in the control's own unit.
struct ControlValue
{
    const char* name;
    float value;
};

enum class Layout
{
    mono,
    stereo
};

// -6 dBFS white noise, long enough that the detectors see more than one block of it.
const juce::AudioBuffer<float>& noiseSignal()
{
    static const auto signal = []
    {
        juce::AudioBuffer<float> buffer (2, blockSize * signalBlocks);
        std::mt19937 random (42);
        std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);

        for (auto channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (auto i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (channel, i, uniform (random));

        return buffer;
    }();
    return signal;
}

// Feeds the noise through process block by block and counts samples of every channel.
template <typename Process>
void runBlocks (benchmark::State& state, int numChannels, Process&& process)
{
    const auto& input = noiseSignal();
    juce::AudioBuffer<float> block (numChannels, blockSize);
    auto index = 0;

    for (auto _ : state)
    {
        for (auto channel = 0; channel < numChannels; ++channel)
            block.copyFrom (channel, 0, input, channel, (index % signalBlocks) * blockSize, blockSize);

        // As a host's audio thread does, for every compressor alike.
        const juce::ScopedNoDenormals noDenormals;
        process (block, index);
        benchmark::DoNotOptimize (block.getReadPointer (0));
        ++index;
    }

    state.SetItemsProcessed (state.iterations() * blockSize * numChannels);
}

juce::AudioProcessorParameter* findControl (juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (auto* parameter : instance.getParameters())
        if (parameter->getName (256).equalsIgnoreCase (name))
            return parameter;

    return nullptr;
}

// The normalised value of a control's value in its own unit, for the linear ranges that
// the framework's hosting gives plug-in controls.
float normalisedValueOf (const juce::AudioProcessorParameter& parameter, float value)
{
    const auto low = parameter.getText (0.0f, 64).getFloatValue();
    const auto high = parameter.getText (1.0f, 64).getFloatValue();
    return high > low ? juce::jlimit (0.0f, 1.0f, (value - low) / (high - low)) : 0.0f;
}

juce::String describe (const juce::AudioProcessor::BusesLayout& buses)
{
    juce::StringArray inputs, outputs;

    for (const auto& bus : buses.inputBuses)
        inputs.add (juce::String (bus.size()));

    for (const auto& bus : buses.outputBuses)
        outputs.add (juce::String (bus.size()));

    return "inputs " + inputs.joinIntoString ("+") + ", outputs " + outputs.joinIntoString ("+");
}

// A hosted plug-in, loaded once and kept for every repetition of its case.
struct HostedPeer
{
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::String error;
};

HostedPeer loadPeer (juce::AudioPluginFormat& format,
                     const juce::String& fileOrIdentifier,
                     Layout layout,
                     const std::vector<ControlValue>& controls)
{
    juce::OwnedArray<juce::PluginDescription> descriptions;
    format.findAllTypesForFile (descriptions, fileOrIdentifier);

    if (descriptions.isEmpty())
        return { nullptr, "not found: " + fileOrIdentifier };

    HostedPeer peer;
    peer.instance = format.createInstanceFromDescription (*descriptions[0], sampleRate, blockSize, peer.error);

    if (peer.instance == nullptr)
        return { nullptr, "cannot be loaded: " + peer.error };

    // A plug-in whose main buses already have the channels runs as it comes (the LV2
    // hosting lists its ports as discrete channels, a side chain among the main inputs);
    // others are asked for the layout. Inputs beyond the signal's are fed silence.
    const auto channels = layout == Layout::mono ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    auto buses = peer.instance->getBusesLayout();
    const auto channelsOf = [] (const juce::Array<juce::AudioChannelSet>& set)
    { return set.isEmpty() ? 0 : set.getReference (0).size(); };

    if (channelsOf (buses.inputBuses) < channels.size() || channelsOf (buses.outputBuses) != channels.size())
    {
        const auto description = describe (buses);
        buses.inputBuses.set (0, channels);
        buses.outputBuses.set (0, channels);

        if (! peer.instance->setBusesLayout (buses))
            return { nullptr, "does not take " + channels.getDescription() + ", has " + description };
    }

    for (const auto& control : controls)
    {
        auto* parameter = findControl (*peer.instance, control.name);

        if (parameter == nullptr)
            return { nullptr, juce::String ("has no control ") + control.name };

        parameter->setValue (normalisedValueOf (*parameter, control.value));
    }

    peer.instance->prepareToPlay (sampleRate, blockSize);
    return peer;
}

// The hosts' formats and the loaded plug-ins, which main keeps for the whole run and
// lets go of before the framework shuts down.
struct Hosts
{
    juce::VST3PluginFormat vst3;
    juce::LV2PluginFormat lv2; // reads the LV2 folders once, when it is made
    std::map<std::string, HostedPeer> peers;

    HostedPeer& peer (const std::string& key, const std::function<HostedPeer()>& load)
    {
        auto found = peers.find (key);

        if (found == peers.end())
            found = peers.emplace (key, load()).first;

        return found->second;
    }
};

Hosts* hosts = nullptr;

void runHosted (benchmark::State& state, HostedPeer& peer, const std::function<void (int)>& beforeBlock = {})
{
    if (peer.instance == nullptr)
    {
        state.SkipWithError (peer.error.toRawUTF8());
        return;
    }

    auto& instance = *peer.instance;
    const auto numChannels = instance.getMainBusNumOutputChannels();
    juce::AudioBuffer<float> buffer (
        std::max (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels()), blockSize);
    juce::MidiBuffer midi;

    runBlocks (state,
               numChannels,
               [&] (juce::AudioBuffer<float>& block, int index)
               {
                   if (beforeBlock)
                       beforeBlock (index);

                   buffer.clear();

                   for (auto channel = 0; channel < numChannels; ++channel)
                       buffer.copyFrom (channel, 0, block, channel, 0, blockSize);

                   instance.processBlock (buffer, midi);
                   midi.clear();

                   for (auto channel = 0; channel < numChannels; ++channel)
                       block.copyFrom (channel, 0, buffer, channel, 0, blockSize);
               });
}

// The bundle at sustain 0.5 (threshold -21 dBFS, 5.75:1) and attack 0.5 (4.5 ms); its
// release is always 200 ms.
const std::vector<ControlValue> zm5Setting {
    { "Level", 0.5f }, { "Tone", 0.5f }, { "Attack", 0.5f }, { "Sustain", 0.5f }
};

// A build of the plug-in: this one, or an earlier one that the run measures beside it.
struct Zm5Build
{
    std::string name;
    juce::File bundle;
};

// The VST3 module lives in <bundle>/Contents/x86_64-linux/.
const Zm5Build thisBuild {
    "zm5", juce::File (ZM5_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory()
};

HostedPeer loadZm5 (const Zm5Build& build, Layout layout)
{
    return loadPeer (hosts->vst3, build.bundle.getFullPathName(), layout, zm5Setting);
}

void zm5Steady (benchmark::State& state, const Zm5Build& build, Layout layout)
{
    const auto key = build.name + (layout == Layout::mono ? " mono" : "");
    runHosted (state, hosts->peer (key, [&build, layout] { return loadZm5 (build, layout); }));
}

// All four knobs automated: the host sends new values for every block.
void zm5Moving (benchmark::State& state, const Zm5Build& build)
{
    auto& peer = hosts->peer (build.name + " moving", [&build] { return loadZm5 (build, Layout::stereo); });
    std::vector<juce::AudioProcessorParameter*> knobs;

    if (peer.instance != nullptr)
        for (const auto& control : zm5Setting)
            knobs.push_back (findControl (*peer.instance, control.name));

    runHosted (state,
               peer,
               [&knobs] (int index)
               {
                   const auto position = static_cast<float> (index % 97) / 96.0f;

                   for (auto* knob : knobs)
                       knob->setValue (position);
               });
}

// The three cases of one build, named <build>/stereo_steady, <build>/mono_steady and
// <build>/stereo_moving.
void registerZm5Cases (const Zm5Build& build)
{
    benchmark::RegisterBenchmark ((build.name + "/stereo_steady").c_str(), zm5Steady, build, Layout::stereo);
    benchmark::RegisterBenchmark ((build.name + "/mono_steady").c_str(), zm5Steady, build, Layout::mono);
    benchmark::RegisterBenchmark ((build.name + "/stereo_moving").c_str(), zm5Moving, build);
}

void lv2Peer (benchmark::State& state, const char* uri, const std::vector<ControlValue>& controls)
{
    runHosted (state,
               hosts->peer (uri, [uri, &controls] { return loadPeer (hosts->lv2, uri, Layout::stereo, controls); }));
}

void juceCompressor (benchmark::State& state)
{
    juce::dsp::Compressor<float> compressor;
    compressor.setThreshold (-20.0f);
    compressor.setRatio (4.0f);
    compressor.setAttack (5.0f);
    compressor.setRelease (200.0f);
    compressor.prepare ({ sampleRate, static_cast<juce::uint32> (blockSize), 2 });

    runBlocks (state,
               2,
               [&] (juce::AudioBuffer<float>& block, int)
               {
                   juce::dsp::AudioBlock<float> audio (block);
                   compressor.process (juce::dsp::ProcessContextReplacing<float> (audio));
               });
}

const std::vector<ControlValue> darcSetting {
    { "Threshold", -20.0f }, { "Ratio", 0.75f }, { "Attack Time", 0.005f }, { "Release Time", 0.2f }
};
const std::vector<ControlValue> lspSetting {
    { "Attack threshold", 0.1f }, { "Ratio", 4.0f }, { "Attack time", 5.0f }, { "Release time", 200.0f }
};
const std::vector<ControlValue> zamSetting {
    { "Threshold", -20.0f }, { "Ratio", 4.0f }, { "Attack", 5.0f }, { "Release", 200.0f }
};
const std::vector<ControlValue> sc4Setting { { "Threshold level (dB)", -20.0f },
                                             { "Ratio (1:n)", 4.0f },
                                             { "Attack time (ms)", 5.0f },
                                             { "Release time (ms)", 200.0f } };

// The peers, each named as the table shows it.
const std::map<std::string, std::string> peerSettings {
    { "juce_dsp_Compressor", "in-process, -20 dB, 4:1, 5 ms, 200 ms" },
    { "x42_darc_stereo", "LV2, -20 dB, ratio 0.75 of its 0..1 scale, 5 ms, 200 ms" },
    { "lsp_compressor_stereo", "LV2, -20 dB, 4:1, 5 ms, 200 ms" },
    { "zam_ZamCompX2", "LV2, -20 dB, 4:1, 5 ms, 200 ms" },
    { "swh_sc4", "LV2, -20 dB, 4:1, 5 ms, 200 ms" },
};

// Collects every repetition's time per sample and channel, then prints the table.
class PeerTableReporter final : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);

        for (const auto& run : runs)
        {
            if (run.run_type != Run::RT_Iteration)
                continue;

            auto& entry =
                entries[run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args)];

            if (run.error_occurred)
            {
                entry.error = run.error_message;
                continue;
            }

            const auto samples = run.counters.find ("items_per_second");

            if (samples != run.counters.end() && samples->second.value > 0.0)
                entry.nanoseconds.push_back (1.0e9 / samples->second.value);
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        auto& out = GetOutputStream();

        const auto fastestPeer = fastestOf ([] (const std::string& name) { return peerSettings.count (name) > 0; });

        out << "\nns per sample and channel, 48 kHz, 512-sample blocks, -6 dBFS noise, interleaved repetitions\n";
        out << std::left << std::setw (26) << "case" << std::right << std::setw (9) << "min" << std::setw (9)
            << "median" << std::setw (12) << "min/fastest" << std::setw (6) << "runs"
            << "  setting\n";

        for (const auto& [name, entry] : entries)
        {
            out << std::left << std::setw (26) << name << std::right << std::fixed << std::setprecision (2);

            if (entry.nanoseconds.empty())
            {
                out << "  not measured: " << (entry.error.empty() ? "no runs" : entry.error) << "\n";
                continue;
            }

            const auto minimum = minimumOf (name);
            out << std::setw (9) << minimum << std::setw (9) << medianOf (entry.nanoseconds) << std::setw (12)
                << (fastestPeer > 0.0 ? minimum / fastestPeer : 0.0) << std::setw (6) << entry.nanoseconds.size()
                << "  " << settingOf (name) << "\n";
        }

        printRatios (out, "zm5", "", fastestPeer);
        printRatios (out, "earlier", "the earlier build:\n", fastestPeer);
    }

private:
    // The goals' three ratios for one build's cases, when they were measured.
    void printRatios (std::ostream& out, const std::string& build, const char* heading, double fastestPeer) const
    {
        const auto steady = minimumOf (build + "/stereo_steady");

        if (fastestPeer > 0.0 && steady > 0.0)
            out << "\n"
                << heading << "stereo, steady: " << steady / fastestPeer
                << " of the fastest peer's time (goal at most 0.35)\n"
                << "mono per channel: " << minimumOf (build + "/mono_steady") / steady
                << " of stereo (goal at most 1.4)\n"
                << "moving controls: " << minimumOf (build + "/stereo_moving") / steady
                << " of steady (goal at most 1.5)\n";
    }

    struct Entry
    {
        std::vector<double> nanoseconds;
        std::string error;
    };

    static double medianOf (std::vector<double> values)
    {
        std::sort (values.begin(), values.end());
        const auto middle = values.size() / 2;
        return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
    }

    static std::string settingOf (const std::string& name)
    {
        const auto found = peerSettings.find (name);

        if (found != peerSettings.end())
            return found->second;

        return "VST3, sustain 0.5 (-21 dB, 5.75:1), attack 0.5 (4.5 ms), 200 ms";
    }

    double minimumOf (const std::string& name) const
    {
        const auto found = entries.find (name);
        return found == entries.end() || found->second.nanoseconds.empty()
                   ? 0.0
                   : *std::min_element (found->second.nanoseconds.begin(), found->second.nanoseconds.end());
    }

    template <typename Predicate>
    double fastestOf (Predicate&& isPeer) const
    {
        auto fastest = 0.0;

        for (const auto& [name, entry] : entries)
            if (isPeer (name) && ! entry.nanoseconds.empty())
                fastest = fastest > 0.0 ? std::min (fastest, minimumOf (name)) : minimumOf (name);

        return fastest;
    }

    std::map<std::string, Entry> entries;
};
} // namespace

BENCHMARK (juceCompressor)->Name ("juce_dsp_Compressor");
BENCHMARK_CAPTURE (lv2Peer, darc, "http://gareus.org/oss/lv2/darc#stereo", darcSetting)->Name ("x42_darc_stereo");
BENCHMARK_CAPTURE (lv2Peer, lsp, "http://lsp-plug.in/plugins/lv2/compressor_stereo", lspSetting)
    ->Name ("lsp_compressor_stereo");
BENCHMARK_CAPTURE (lv2Peer, zam, "urn:zamaudio:ZamCompX2", zamSetting)->Name ("zam_ZamCompX2");
BENCHMARK_CAPTURE (lv2Peer, sc4, "http://plugin.org.uk/swh-plugins/sc4", sc4Setting)->Name ("swh_sc4");

int main (int argc, char** argv)
{
    // Interleaved repetitions by default, so that a busy moment of the machine falls on
    // every case alike; flags given on the command line come later and win.
    std::string repeat = "--benchmark_repetitions=" + std::to_string (repetitions);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string minimumTime = "--benchmark_min_time=0.2";
    std::vector<char*> arguments { argv[0], repeat.data(), interleave.data(), minimumTime.data() };

    for (auto i = 1; i < argc; ++i)
        arguments.push_back (argv[i]);
    auto count = static_cast<int> (arguments.size());

    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    Hosts running;
    hosts = &running;

    // ZM5_EARLIER_VST3 names the bundle of an earlier build, measured in the same run as
    // "earlier" for a before-and-after comparison.
    const auto* earlierBundle = std::getenv ("ZM5_EARLIER_VST3");
    const Zm5Build earlierBuild { "earlier", juce::File (earlierBundle != nullptr ? earlierBundle : "") };
    registerZm5Cases (thisBuild);

    if (earlierBundle != nullptr)
        registerZm5Cases (earlierBuild);

    benchmark::Initialize (&count, arguments.data());

    if (benchmark::ReportUnrecognizedArguments (count, arguments.data()))
        return 1;

    PeerTableReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();
    hosts = nullptr;
    return 0;
}
