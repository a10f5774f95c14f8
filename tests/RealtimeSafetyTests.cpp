#include "Sanitizers.h"
#include "TestHelpers.h"

#include <atomic>
#include <cstddef>

// Counts every heap allocation made while a test asks for it. The C allocation
// functions, which operator new and the framework's heap blocks both end in, are
// replaced for the whole test binary; counting is off unless a test switches it on
// around the code under scrutiny. Sanitizer builds bring their own allocator.
#define ZM5_COUNTS_ALLOCATIONS (! ZM5_SANITIZED_HEAP)

namespace
{
std::atomic<bool> countingAllocations { false };
std::atomic<int> allocationCount { 0 };
} // namespace

#if ZM5_COUNTS_ALLOCATIONS
namespace
{
void noteAllocation() noexcept
{
    if (countingAllocations.load (std::memory_order_relaxed))
        allocationCount.fetch_add (1, std::memory_order_relaxed);
}
} // namespace

extern "C"
{
    void* __libc_malloc (std::size_t size);
    void* __libc_calloc (std::size_t count, std::size_t size);
    void* __libc_realloc (void* memory, std::size_t size);

    void* malloc (std::size_t size)
    {
        noteAllocation();
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size)
    {
        noteAllocation();
        return __libc_calloc (count, size);
    }

    void* realloc (void* memory, std::size_t size)
    {
        noteAllocation();
        return __libc_realloc (memory, size);
    }
}
#endif

namespace
{
using namespace TestHelpers;

TEST (RealtimeSafety, ProcessBlockNeverAllocates)
{
    if (! ZM5_COUNTS_ALLOCATIONS)
        GTEST_SKIP() << "the sanitizer's allocator cannot be counted";

    for (const auto blockSize : { 1, 64, 512, 4096 })
    {
        Zm5Processor processor;
        processor.prepareToPlay (48000.0, blockSize);
        auto signal = pluckedSignal (2, 4 * blockSize, 48000.0);
        juce::MidiBuffer midi;

        allocationCount = 0;
        countingAllocations = true;

        for (auto start = 0; start < signal.getNumSamples(); start += blockSize)
        {
            juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), 2, start, blockSize);
            // Controls move between blocks, and the bypass goes on and off.
            processor.apvts.getRawParameterValue (ParameterIds::tone)->store (0.25f * static_cast<float> (start % 4));
            processor.apvts.getRawParameterValue (ParameterIds::bypass)->store (start % 3 == 2 ? 1.0f : 0.0f);
            processor.processBlock (block, midi);
        }

        countingAllocations = false;
        EXPECT_EQ (allocationCount.load(), 0) << "block size " << blockSize;
    }
}

TEST (RealtimeSafety, TheAllocationCounterSeesAllocations)
{
    if (! ZM5_COUNTS_ALLOCATIONS)
        GTEST_SKIP() << "the sanitizer's allocator cannot be counted";

    allocationCount = 0;
    countingAllocations = true;
    const auto buffer = std::make_unique<juce::AudioBuffer<float>> (2, 512);
    countingAllocations = false;
    EXPECT_GT (allocationCount.load(), 0);
}
} // namespace
