#include "SavedState.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

namespace SavedState
{
namespace
{
const juce::Identifier entryType { "PARAM" };
const juce::Identifier idProperty { "id" };
const juce::Identifier valueProperty { "value" };
} // namespace

bool parserCanRead (const void* data, int sizeInBytes)
{
    constexpr auto headerSize = 8;

    if (sizeInBytes <= headerSize)
        return true;

    const auto* bytes = static_cast<const char*> (data);
    const auto length = static_cast<int> (juce::ByteOrder::littleEndianInt (bytes + 4));
    const auto textSize = std::min (sizeInBytes - headerSize, length);

    if (textSize <= 0)
        return true;

    const std::string_view text { bytes + headerSize, static_cast<size_t> (textSize) };
    return juce::CharPointer_UTF8::isValidString (text.data(), textSize) &&
           text.find ("<?", 1) == std::string_view::npos && text.find ('&') == std::string_view::npos;
}

juce::ValueTree rebuiltEntries (const juce::ValueTree& restored,
                                const juce::Identifier& stateType,
                                const juce::Array<juce::AudioProcessorParameter*>& parameters)
{
    struct Entry
    {
        int position;
        juce::String id;
        float value;
    };

    std::vector<Entry> named, unnamed;

    for (const auto* parameter : parameters)
    {
        const auto& ranged = dynamic_cast<const juce::RangedAudioParameter&> (*parameter);
        const auto id = ranged.getParameterID();
        auto normalised = ranged.getDefaultValue();
        auto position = -1;

        for (auto index = restored.getNumChildren(); --index >= 0 && position < 0;)
        {
            const auto candidate = restored.getChild (index);

            if (candidate[idProperty].toString() != id)
                continue;

            position = index;
            const auto value = static_cast<double> (candidate[valueProperty]);

            if (candidate.hasProperty (valueProperty) && std::isfinite (value))
            {
                constexpr auto largest = static_cast<double> (std::numeric_limits<float>::max());
                normalised = ranged.convertTo0to1 (static_cast<float> (juce::jlimit (-largest, largest, value)));
            }
        }

        (position >= 0 ? named : unnamed).push_back ({ position, id, ranged.convertFrom0to1 (normalised) });
    }

    std::sort (named.begin(), named.end(), [] (const auto& a, const auto& b) { return a.position < b.position; });
    std::sort (unnamed.begin(), unnamed.end(), [] (const auto& a, const auto& b) { return a.id < b.id; });
    juce::ValueTree entries { stateType };

    for (const auto* group : { &named, &unnamed })
    {
        for (const auto& [position, id, value] : *group)
        {
            juce::ValueTree entry { entryType };
            entry.setProperty (idProperty, id, nullptr);
            entry.setProperty (valueProperty, static_cast<double> (value), nullptr);
            entries.appendChild (entry, nullptr);
        }
    }

    return entries;
}
} // namespace SavedState
