#include "EditorTestHelpers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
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
            bounded = bounded && TestProbes::isFiniteWithinFullScale (out);
        }

    return unchanged || bounded;
}

// One of the host's threads: repeats its step until it is stopped, counting the steps.
class HostThread final : public juce::Thread
{
public:
    HostThread (const juce::String& name, std::function<void()> stepToRepeat) :
        juce::Thread (name),
        step (std::move (stepToRepeat))
    {
    }

    ~HostThread() override
    {
        stopThread (10000);
    }

    void run() override
    {
        while (! threadShouldExit())
        {
            step();
            ++steps;
        }
    }

    std::atomic<int> steps { 0 };

private:
    std::function<void()> step;
};

// The audio thread: blocks of any size of noise up to +12 dBFS, now and then a NaN, and now
// and then the host stops and prepares again at another rate.
std::function<void()> audioStep (Zm5Processor& processor, std::atomic<int>& brokenBlocks)
{
    struct Scratch
    {
        std::mt19937 random { 7 };
        juce::AudioBuffer<float> input { 2, maxBlockSize };
        juce::AudioBuffer<float> output { 2, maxBlockSize };
        juce::MidiBuffer midi;
    };

    return [&processor, &brokenBlocks, scratch = std::make_shared<Scratch>()]
    {
        std::uniform_int_distribution<int> blockSizes (0, maxBlockSize);
        std::uniform_real_distribution<float> levels (0.0f, 4.0f);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        constexpr std::array<double, 4> sampleRates { 44100.0, 48000.0, 96000.0, 8000.0 };
        auto& random = scratch->random;

        if (random() % 500 == 0)
            processor.prepareToPlay (sampleRates[random() % sampleRates.size()], maxBlockSize);

        const auto numSamples = blockSizes (random);
        const auto level = levels (random);

        for (auto channel = 0; channel < 2; ++channel)
            for (auto i = 0; i < numSamples; ++i)
                scratch->input.setSample (channel, i, level * noise (random));

        if (numSamples > 0 && random() % 8 == 0)
            scratch->input.setSample (
                0, static_cast<int> (random() % static_cast<unsigned> (numSamples)), std::nanf (""));

        scratch->output.makeCopyOf (scratch->input, true);
        juce::AudioBuffer<float> block (scratch->output.getArrayOfWritePointers(), 2, numSamples);
        processor.processBlock (block, scratch->midi);

        if (! blockIsSane (scratch->input, scratch->output, numSamples))
            ++brokenBlocks;
    };
}

// Host automation: any parameter to any value. A host's NaN or values outside 0 to 1 have
// tests of their own, which check what the framework's debug builds assert about them.
std::function<void()> automationStep (Zm5Processor& processor)
{
    return [&processor, random = std::mt19937 { 11 }]() mutable
    {
        std::uniform_real_distribution<float> values (0.0f, 1.0f);
        const auto& parameters = processor.getParameters();
        auto* parameter = parameters[static_cast<int> (random() % static_cast<unsigned> (parameters.size()))];
        parameter->setValueNotifyingHost (values (random));
        std::this_thread::yield();
    };
}

// Saves the state and restores it, or restores one saved earlier.
std::function<void()> stateStep (Zm5Processor& processor)
{
    struct Saves
    {
        juce::MemoryBlock earlier;
        int restores = 0;
    };

    auto saves = std::make_shared<Saves>();
    processor.getStateInformation (saves->earlier);

    return [&processor, saves]
    {
        juce::MemoryBlock saved;
        processor.getStateInformation (saved);
        const auto& restored = saves->restores % 2 == 0 ? saved : saves->earlier;
        processor.setStateInformation (restored.getData(), static_cast<int> (restored.getSize()));

        if (saves->restores % 16 == 0)
            saves->earlier = saved;

        ++saves->restores;
        juce::Thread::sleep (1);
    };
}

TEST (ThreadedStress, AudioAutomationStateAndEditorAtOnceKeepEveryInvariant)
{
    Zm5Processor processor;
    processor.prepareToPlay (48000.0, maxBlockSize);

    std::atomic<int> brokenBlocks { 0 };

    struct Row
    {
        HostThread thread;
        int minimumSteps;
    };

    // Every thread goes on until each has done its share, the editor openings included, on
    // a quiet machine in a few seconds; a machine too busy to get there within the patient
    // time-out fails the test.
    std::array<Row, 3> threads { {
        { { "stress audio", audioStep (processor, brokenBlocks) }, 2000 },
        { { "stress automation", automationStep (processor) }, 2000 },
        { { "stress state", stateStep (processor) }, 200 },
    } };
    constexpr auto editorOpenings = 10;

    threads[0].thread.startThread (juce::Thread::Priority::highest);
    threads[1].thread.startThread();
    threads[2].thread.startThread();

    // Meanwhile the editor opens, is clicked and closes again and again.
    auto editorsOpened = 0;
    pollUntil (
        [&]
        {
            if (editorsOpened >= editorOpenings &&
                std::all_of (threads.begin(),
                             threads.end(),
                             [] (const Row& row) { return row.thread.steps.load() >= row.minimumSteps; }))
                return true;

            const auto editor = openEditor (processor);
            EXPECT_NE (editor, nullptr);

            if (editor == nullptr)
                return true;

            editor->setVisible (true);
            renderFace (*editor);
            click (*editor, { 180, 322 });
            pumpFor (20);
            renderFace (*editor);
            ++editorsOpened;
            return false;
        });

    for (auto& row : threads)
        row.thread.stopThread (10000);

    pumpFor (100);

    EXPECT_EQ (brokenBlocks.load(), 0) << "of " << threads[0].thread.steps.load() << " blocks";

    for (const auto& row : threads)
        EXPECT_GE (row.thread.steps.load(), row.minimumSteps) << row.thread.getThreadName();

    EXPECT_GE (editorsOpened, editorOpenings);

    for (const auto* parameter : processor.getParameters())
    {
        const auto value = parameter->getValue();
        EXPECT_TRUE (std::isfinite (value) && value >= 0.0f && value <= 1.0f) << parameter->getName (32) << value;
    }
}
} // namespace
