#include "FuzzChecks.h"
#include "SavedState.h"

#include <cstddef>
#include <cstdint>
#include <limits>

// Restores a state block made of the fuzzer's bytes, then saves the result, restores
// that and processes a block: whatever a host hands over, the parameters stay finite
// and in range, a saved state comes back as it was saved and the audio stays sane. The
// tree rebuilt from whatever parses holds one entry per parameter, with a value in range.
namespace
{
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
} // namespace

// The framework's message manager lives for the whole run, as in a host. It is never shut
// down: the fuzzer ends with exit(), when the framework's own statics may already be gone.
extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    juce::initialiseJuce_GUI();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > static_cast<std::size_t> (std::numeric_limits<int>::max()))
        return 0;

    Zm5Processor processor;

    if (SavedState::parserCanRead (data, static_cast<int> (size)))
        if (const auto xml = juce::AudioProcessor::getXmlFromBinary (data, static_cast<int> (size)))
            FuzzChecks::requireRebuiltTreeIsClean (juce::ValueTree::fromXml (*xml), processor);

    processor.setStateInformation (data, static_cast<int> (size));
    FuzzChecks::requireParametersInRange (processor);

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    FuzzChecks::requireRestoresTo (processor, saved, FuzzChecks::rawValues (processor));

    processor.prepareToPlay (48000.0, 512);
    auto block = loudBlock();
    FuzzChecks::processAndCheck (processor, block);
    return 0;
}
