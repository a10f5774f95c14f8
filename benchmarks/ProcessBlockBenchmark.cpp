#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <random>

// Cost of processBlock at 48 kHz with stereo 512-sample blocks, reported as
// nanoseconds per sample per channel.
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int numChannels = 2;

juce::AudioBuffer<float> whiteNoise (float peak)
{
    juce::AudioBuffer<float> noise (numChannels, blockSize);
    std::mt19937 random (42);
    std::uniform_real_distribution<float> distribution (-peak, peak);

    for (auto channel = 0; channel < numChannels; ++channel)
        for (auto i = 0; i < blockSize; ++i)
            noise.setSample (channel, i, distribution (random));

    return noise;
}

void runProcessBlock (benchmark::State& state, bool controlsMoving)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    Zm5Processor processor;
    processor.prepareToPlay (sampleRate, blockSize);

    const auto input = whiteNoise (0.5f); // -6 dBFS peaks
    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    juce::MidiBuffer midi;
    // Automation is simulated by writing the raw values, as the host's parameter
    // changes reach them, so that only processBlock is timed.
    std::array<std::atomic<float>*, 4> controls { processor.apvts.getRawParameterValue (ParameterIds::level),
                                                  processor.apvts.getRawParameterValue (ParameterIds::tone),
                                                  processor.apvts.getRawParameterValue (ParameterIds::attack),
                                                  processor.apvts.getRawParameterValue (ParameterIds::sustain) };
    auto block = 0;

    for (auto _ : state)
    {
        if (controlsMoving)
        {
            const auto position = static_cast<float> (block % 100) / 100.0f;

            for (auto* control : controls)
                control->store (position);
        }

        buffer.makeCopyOf (input, true);
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        ++block;
    }

    state.counters["time_per_sample_channel"] =
        benchmark::Counter (static_cast<double> (state.iterations() * blockSize * numChannels),
                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void processBlockSteady (benchmark::State& state)
{
    runProcessBlock (state, false);
}

void processBlockMoving (benchmark::State& state)
{
    runProcessBlock (state, true);
}
} // namespace

BENCHMARK (processBlockSteady);
BENCHMARK (processBlockMoving);

BENCHMARK_MAIN();
