#include "FuzzChecks.h"
#include "SavedState.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

// Restores a state block made of the fuzzer's bytes, then saves the result and restores
// that: whatever a host hands over, the parameters stay finite and in range and a saved
// state comes back as it was saved. One input in slowCheckRate also checks that the tree
// rebuilt from whatever parses holds one entry per parameter with a value in range, and
// restores the saved state into a fresh instance, which then processes a loud block.
// Blocks that are refused only have to leave the defaults alone.
namespace
{
constexpr std::uint32_t slowCheckRate = 8;

// A loud stereo block with peaks well above full scale, so the output has to be clipped.
juce::AudioBuffer<float> loudBlock()
{
    constexpr auto numSamples = 512;
    juce::AudioBuffer<float> block (2, numSamples);

    for (auto channel = 0; channel < 2; ++channel)
        for (auto i = 0; i < numSamples; ++i)
            block.setSample (channel,
                             i,
                             3.0f * std::sin (0.05f * static_cast<float> (i * (channel + 1))) *
                                 std::exp (-0.004f * static_cast<float> (i)));

    return block;
}

// One processor serves every input: the state path keeps nothing from one restore to the
// next but the parameter tree, which each input starts from at its defaults, so an input
// that breaks an invariant breaks it again when replayed alone. The defaults go back as the
// tree that restoring the default state builds, which saves as that state's very bytes
// (checked once); that spares every input a parse. Like the message manager, the
// processor lives until the fuzzer exits.
struct SharedProcessor
{
    Zm5Processor& processor = *std::make_unique<Zm5Processor>().release();
    const FuzzChecks::RawValueReader raw { processor };
    const juce::MemoryBlock defaultState = saved (processor);
    const FuzzChecks::RawValues defaultValues = raw.read();
    const juce::ValueTree defaultTree = restoredTree (defaultState);

    static juce::MemoryBlock saved (Zm5Processor& source)
    {
        juce::MemoryBlock block;
        source.getStateInformation (block);
        return block;
    }

    juce::ValueTree restoredTree (const juce::MemoryBlock& state)
    {
        FuzzChecks::requireRestoresTo (processor, raw, state, raw.read());
        return processor.apvts.copyState();
    }

    Zm5Processor& atDefaults()
    {
        processor.apvts.replaceState (defaultTree.createCopy());

        if (const auto values = raw.read(); values != defaultValues)
            FuzzChecks::fail ("restoring the default state left " + FuzzChecks::describe (values));

        return processor;
    }
};

SharedProcessor& sharedProcessor()
{
    static SharedProcessor shared;
    return shared;
}
} // namespace

// The framework's message manager lives for the whole run, as in a host. It is never shut
// down: the fuzzer ends with exit(), when the framework's own statics may already be gone.
extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    juce::initialiseJuce_GUI();
    sharedProcessor();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > static_cast<std::size_t> (std::numeric_limits<int>::max()))
        return 0;

    auto& shared = sharedProcessor();
    auto& processor = shared.atDefaults();
    const auto slowChecks = FuzzChecks::runsSlowChecks (data, size, slowCheckRate);

    if (slowChecks && SavedState::parserCanRead (data, static_cast<int> (size)))
        if (const auto xml = juce::AudioProcessor::getXmlFromBinary (data, static_cast<int> (size)))
            FuzzChecks::requireRebuiltTreeIsClean (juce::ValueTree::fromXml (*xml), processor);

    const auto defaultTree = processor.apvts.state;
    processor.setStateInformation (data, static_cast<int> (size));
    FuzzChecks::requireParametersInRange (processor, shared.raw);

    // A refused block leaves the very tree the defaults went back as, whose saving and
    // restoring the start already checked; it may change nothing.
    if (processor.apvts.state == defaultTree)
    {
        FuzzChecks::require (shared.raw.read() == shared.defaultValues, "a refused block changed the parameters");
        return 0;
    }

    const auto saved = SharedProcessor::saved (processor);
    const auto values = shared.raw.read();
    FuzzChecks::requireRestoresTo (processor, shared.raw, saved, values);

    if (! slowChecks)
        return 0;

    Zm5Processor fresh;
    FuzzChecks::requireRestoresIntoFresh (fresh, saved, values);
    fresh.prepareToPlay (48000.0, 512);
    auto block = loudBlock();
    FuzzChecks::processAndCheck (fresh, FuzzChecks::RawValueReader (fresh), block);
    return 0;
}
