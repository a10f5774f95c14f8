#include "PluginProcessor.h"
#include "ReferenceCompressor.h"
#include "signal_path/Kernels.h"

#include <benchmark/benchmark.h>

#include <map>
#include <random>
#include <string>

// processBlock of the plug-in against the literal one-sample-at-a-time chain, at 48 kHz
// in stereo 512-sample blocks, reported in seconds per sample and channel, followed by
// the plug-in's speed-up over the reference for each case.
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int numChannels = 2;
constexpr int signalBlocks = 64;

enum class Signal
{
    noise,
    guitar,
    quiet,
    silence
};

// A loop of input long enough that the detector sees more than one block's worth of it.
juce::AudioBuffer<float> makeSignal (Signal signal)
{
    juce::AudioBuffer<float> buffer (numChannels, blockSize * signalBlocks);
    std::mt19937 random (42);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    const auto noteLength = static_cast<int> (sampleRate * 0.17);

    for (auto channel = 0; channel < numChannels; ++channel)
        for (auto i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto t = static_cast<double> (i % noteLength) / sampleRate;
            const auto pluck = std::exp (-6.0 * t) * std::sin (2.0 * juce::MathConstants<double>::pi * 196.0 * t) +
                               0.4 * std::exp (-9.0 * t) * std::sin (2.0 * juce::MathConstants<double>::pi * 392.0 * t);

            const auto value = signal == Signal::noise    ? 0.5f * uniform (random)
                               : signal == Signal::guitar ? static_cast<float> (0.6 * pluck)
                               : signal == Signal::quiet  ? 0.001f * uniform (random)
                                                          : 0.0f;
            buffer.setSample (channel, i, value);
        }

    return buffer;
}

// Which knobs the host automates: none, all four with new values every block, or only
// Sustain, as a player riding it.
enum class Automation
{
    none,
    allFour,
    sustain
};

template <typename Process>
void runBlocks (benchmark::State& state, Signal signal, Automation automation, Process&& process)
{
    const auto input = makeSignal (signal);
    juce::AudioBuffer<float> block (numChannels, blockSize);
    auto index = 0;

    for (auto _ : state)
    {
        // Automation of all four knobs: new targets every block.
        const auto position = automation != Automation::none ? static_cast<float> (index % 97) / 96.0f : 0.5f;

        for (auto channel = 0; channel < numChannels; ++channel)
            block.copyFrom (channel, 0, input, channel, (index % signalBlocks) * blockSize, blockSize);

        process (block, position);
        benchmark::DoNotOptimize (block.getReadPointer (0));
        ++index;
    }

    state.counters["per_sample_channel"] =
        benchmark::Counter (static_cast<double> (state.iterations() * blockSize * numChannels),
                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The two block functions stay out of line so that callgrind can count exactly their
// instructions (scripts/count-instructions.sh).
[[gnu::noinline]] void processPluginBlock (Zm5Processor& processor, juce::AudioBuffer<float>& block)
{
    juce::MidiBuffer midi;
    processor.processBlock (block, midi);
}

[[gnu::noinline]] void processReferenceBlock (ReferenceCompressor& compressor,
                                              juce::AudioBuffer<float>& block,
                                              const ReferenceCompressor::Knobs& knobs)
{
    compressor.process ({ block.getWritePointer (0), block.getWritePointer (1) }, 2, block.getNumSamples(), knobs);
}

void plugin (benchmark::State& state, Signal signal, Automation automation)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    Zm5Processor processor;
    processor.prepareToPlay (sampleRate, blockSize);

    // The raw values are written as a host's parameter changes reach them, so only
    // processBlock is timed.
    const std::array<std::atomic<float>*, 4> controls { processor.apvts.getRawParameterValue (ParameterIds::level),
                                                        processor.apvts.getRawParameterValue (ParameterIds::tone),
                                                        processor.apvts.getRawParameterValue (ParameterIds::attack),
                                                        processor.apvts.getRawParameterValue (ParameterIds::sustain) };

    runBlocks (state,
               signal,
               automation,
               [&] (juce::AudioBuffer<float>& block, float position)
               {
                   for (auto* control : controls)
                       control->store (automation == Automation::sustain && control != controls.back() ? 0.5f
                                                                                                       : position);

                   processPluginBlock (processor, block);
               });
}

void reference (benchmark::State& state, Signal signal, Automation automation)
{
    ReferenceCompressor compressor;
    compressor.prepare (sampleRate);

    runBlocks (state,
               signal,
               automation,
               [&] (juce::AudioBuffer<float>& block, float position)
               {
                   const auto others = automation == Automation::sustain ? 0.5f : position;
                   processReferenceBlock (compressor, block, { others, others, others, position });
               });
}

// Prints, after the usual table, how many times cheaper the plug-in is than the reference.
class RatioReporter final : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);

        for (const auto& run : runs)
            cpuTimes[run.benchmark_name()] = run.GetAdjustedCPUTime();
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();

        for (const auto& [name, time] : cpuTimes)
        {
            if (name.rfind ("plugin/", 0) != 0)
                continue;

            const auto match = cpuTimes.find ("reference/" + name.substr (7));

            if (match != cpuTimes.end())
                GetOutputStream() << "speed-up " << name.substr (7) << ": " << match->second / time << "x\n";
        }
    }

private:
    std::map<std::string, double> cpuTimes;
};
} // namespace

BENCHMARK_CAPTURE (plugin, noise_steady, Signal::noise, Automation::none);
BENCHMARK_CAPTURE (reference, noise_steady, Signal::noise, Automation::none);
BENCHMARK_CAPTURE (plugin, guitar_steady, Signal::guitar, Automation::none);
BENCHMARK_CAPTURE (reference, guitar_steady, Signal::guitar, Automation::none);
BENCHMARK_CAPTURE (plugin, noise_moving, Signal::noise, Automation::allFour);
BENCHMARK_CAPTURE (reference, noise_moving, Signal::noise, Automation::allFour);
BENCHMARK_CAPTURE (plugin, guitar_moving, Signal::guitar, Automation::allFour);
BENCHMARK_CAPTURE (reference, guitar_moving, Signal::guitar, Automation::allFour);
BENCHMARK_CAPTURE (plugin, noise_sustain_moving, Signal::noise, Automation::sustain);
BENCHMARK_CAPTURE (reference, noise_sustain_moving, Signal::noise, Automation::sustain);
BENCHMARK_CAPTURE (plugin, quiet_steady, Signal::quiet, Automation::none);
BENCHMARK_CAPTURE (plugin, silence_steady, Signal::silence, Automation::none);

int main (int argc, char** argv)
{
    // The noise cases again at every vector width that this processor runs, to show which
    // is fastest here (the plug-in runs the widest).
    const auto widths = SignalPath::widthsOfThisProcessor();

    for (const auto width : widths)
        for (const auto moving : { false, true })
            benchmark::RegisterBenchmark (
                (std::string ("width/") + SignalPath::nameOf (width) + (moving ? "/noise_moving" : "/noise_steady"))
                    .c_str(),
                [width, moving, widest = widths.back()] (benchmark::State& state)
                {
                    SignalPath::setActiveWidthForTests (width);
                    plugin (state, Signal::noise, moving ? Automation::allFour : Automation::none);
                    SignalPath::setActiveWidthForTests (widest);
                });

    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();
    return 0;
}
