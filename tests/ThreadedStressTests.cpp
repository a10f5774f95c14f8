#include "EditorTestHelpers.h"

#include <atomic>
#include <chrono>
#include <limits>
#include <random>
#include <thread>

// The threads of a busy host at once: the audio thread processes block after block, an
// automation thread moves the parameters, another thread saves and restores the state,
// and the message thread opens, paints, clicks and closes the editor. Built with
// ThreadSanitizer, any data race among them ends the run; in every build each block must
// come back either untouched (bypassed) or finite and within full scale.
namespace
{
using namespace EditorTestHelpers;

constexpr auto runTime = std::chrono::seconds (6);
constexpr auto maxBlockSize = 1024;

// A block either went through unchanged, as a bypassed block does, or every sample is
// finite and within full scale.
bool blockIsSane (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output, int numSamples)
{
    auto unchanged = true;
    auto bounded = true;

    for (auto channel = 0; channel < output.getNumChannels(); ++channel)
        for (auto i = 0; i < numSamples; ++i)
        {
            const auto in = input.getSample (channel, i);
            const auto out = output.getSample (channel, i);
            unchanged = unchanged && (in == out || (std::isnan (in) && std::isnan (out)));
            bounded = bounded && std::isfinite (out) && std::abs (out) <= 1.0f;
        }

    return unchanged || bounded;
}

class AudioThread final : public juce::Thread
{
public:
    explicit AudioThread (Zm5Processor& processorToRun) :
        juce::Thread ("stress audio"),
        processor (processorToRun)
    {
    }

    ~AudioThread() override
    {
        stopThread (10000);
    }

    void run() override
    {
        std::mt19937 random (7);
        std::uniform_int_distribution<int> blockSizes (0, maxBlockSize);
        std::uniform_real_distribution<float> levels (0.0f, 4.0f);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        const std::array<double, 4> sampleRates { 44100.0, 48000.0, 96000.0, 8000.0 };
        juce::AudioBuffer<float> input (2, maxBlockSize);
        juce::AudioBuffer<float> output (2, maxBlockSize);
        juce::MidiBuffer midi;

        while (! threadShouldExit())
        {
            // Now and then the host stops and prepares again at another rate.
            if (random() % 500 == 0)
                processor.prepareToPlay (sampleRates[random() % sampleRates.size()], maxBlockSize);

            const auto numSamples = blockSizes (random);
            const auto level = levels (random);

            for (auto channel = 0; channel < 2; ++channel)
                for (auto i = 0; i < numSamples; ++i)
                    input.setSample (channel, i, level * noise (random));

            if (numSamples > 0 && random() % 8 == 0)
                input.setSample (0, static_cast<int> (random() % static_cast<unsigned> (numSamples)), std::nanf (""));

            output.makeCopyOf (input, true);
            juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, numSamples);
            processor.processBlock (block, midi);

            if (! blockIsSane (input, output, numSamples))
                ++brokenBlocks;

            ++blocks;
        }
    }

    std::atomic<int> blocks { 0 };
    std::atomic<int> brokenBlocks { 0 };

private:
    Zm5Processor& processor;
};

// Host automation: any parameter to any value, now and then one outside 0 to 1 or NaN.
class AutomationThread final : public juce::Thread
{
public:
    explicit AutomationThread (Zm5Processor& processorToAutomate) :
        juce::Thread ("stress automation"),
        processor (processorToAutomate)
    {
    }

    ~AutomationThread() override
    {
        stopThread (10000);
    }

    void run() override
    {
        std::mt19937 random (11);
        std::uniform_real_distribution<float> values (-0.25f, 1.25f);
        const auto& parameters = processor.getParameters();

        while (! threadShouldExit())
        {
            auto* parameter = parameters[static_cast<int> (random() % static_cast<unsigned> (parameters.size()))];
            const auto value = random() % 50 == 0 ? std::numeric_limits<float>::quiet_NaN() : values (random);
            parameter->setValueNotifyingHost (value);
            ++changes;
            std::this_thread::yield();
        }
    }

    std::atomic<int> changes { 0 };

private:
    Zm5Processor& processor;
};

// Saves the state and restores it, or restores one saved earlier.
class StateThread final : public juce::Thread
{
public:
    explicit StateThread (Zm5Processor& processorToSave) :
        juce::Thread ("stress state"),
        processor (processorToSave)
    {
    }

    ~StateThread() override
    {
        stopThread (10000);
    }

    void run() override
    {
        juce::MemoryBlock earlier;
        processor.getStateInformation (earlier);

        while (! threadShouldExit())
        {
            juce::MemoryBlock saved;
            processor.getStateInformation (saved);
            const auto& restored = restores % 2 == 0 ? saved : earlier;
            processor.setStateInformation (restored.getData(), static_cast<int> (restored.getSize()));

            if (restores % 16 == 0)
                earlier = saved;

            ++restores;
            wait (1);
        }
    }

    std::atomic<int> restores { 0 };

private:
    Zm5Processor& processor;
};

TEST (ThreadedStress, AudioAutomationStateAndEditorAtOnceKeepEveryInvariant)
{
    Zm5Processor processor;
    processor.prepareToPlay (48000.0, maxBlockSize);

    AudioThread audio (processor);
    AutomationThread automation (processor);
    StateThread state (processor);
    audio.startThread (juce::Thread::Priority::highest);
    automation.startThread();
    state.startThread();

    auto editorsOpened = 0;
    const auto deadline = std::chrono::steady_clock::now() + runTime;

    while (std::chrono::steady_clock::now() < deadline)
    {
        const std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->setVisible (true);
        renderFace (*editor);
        click (*editor, { 180, 322 });
        pumpFor (20);
        renderFace (*editor);
        ++editorsOpened;
    }

    audio.stopThread (10000);
    automation.stopThread (10000);
    state.stopThread (10000);
    pumpFor (100);

    EXPECT_EQ (audio.brokenBlocks.load(), 0) << "of " << audio.blocks.load() << " blocks";
    EXPECT_GT (audio.blocks.load(), 100);
    EXPECT_GT (automation.changes.load(), 100);
    EXPECT_GT (state.restores.load(), 10);
    EXPECT_GE (editorsOpened, 2);

    for (const auto* parameter : processor.getParameters())
    {
        const auto value = parameter->getValue();
        EXPECT_TRUE (std::isfinite (value) && value >= 0.0f && value <= 1.0f) << parameter->getName (32) << value;
    }
}
} // namespace
