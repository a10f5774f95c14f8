#include "SavedState.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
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

// The number that a value's text starts with, read as the framework reads numbers (white
// space and one plus sign skipped, the longest number at the start, 0 where none starts,
// infinity beyond a double's range), but without its int overflow on exponents of ten
// digits or more ("0e7777777777"), which it would reach through the value's conversion.
double numberAtStartOf (const juce::String& text)
{
    const auto utf8 = text.trimStart().toStdString();
    std::string_view number { utf8 };

    if (! number.empty() && number.front() == '+')
        number.remove_prefix (1);

    auto value = 0.0;
    const auto [end, error] = std::from_chars (number.data(), number.data() + number.size(), value);

    if (error == std::errc::invalid_argument)
        return 0.0;

    if (error == std::errc::result_out_of_range)
    {
        // Too large or too small for a double: which one, the exponent's sign tells.
        const std::string_view read { number.data(), static_cast<size_t> (end - number.data()) };
        const auto exponent = read.find_last_of ("eE");
        const auto tiny = exponent != std::string_view::npos && read.substr (exponent + 1, 1) == "-";
        const auto negative = number.front() == '-';
        return tiny ? 0.0
                    : (negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity());
    }

    return value;
}

// Whether the bytes up to the first zero (where the framework's copy of the text ends) are
// UTF-8 in its one valid form: no overlong form, no surrogate, nothing beyond U+10FFFF, no
// stray continuation byte and no sequence cut short. The framework's own check lets overlong
// forms through, which its parser decodes to markup characters ("\xC0\xA6" to '&') that a
// check of the bytes would not see.
bool isStrictUtf8 (std::string_view text)
{
    for (size_t i = 0; i < text.size() && text[i] != 0;)
    {
        const auto lead = static_cast<unsigned char> (text[i]);

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        // The length of the sequence and the range its second byte must lie in, which rules
        // out the overlong forms, the surrogates and the code points beyond U+10FFFF.
        size_t length = 0;
        unsigned char secondLow = 0x80, secondHigh = 0xBF;

        if (lead >= 0xC2 && lead <= 0xDF)
            length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF)
            length = 3;
        else if (lead >= 0xF0 && lead <= 0xF4)
            length = 4;
        else
            return false;

        if (lead == 0xE0)
            secondLow = 0xA0;
        else if (lead == 0xED)
            secondHigh = 0x9F;
        else if (lead == 0xF0)
            secondLow = 0x90;
        else if (lead == 0xF4)
            secondHigh = 0x8F;

        if (text.size() - i < length)
            return false;

        for (size_t k = 1; k < length; ++k)
        {
            const auto byte = static_cast<unsigned char> (text[i + k]);
            const auto low = k == 1 ? secondLow : static_cast<unsigned char> (0x80);
            const auto high = k == 1 ? secondHigh : static_cast<unsigned char> (0xBF);

            if (byte < low || byte > high)
                return false;
        }

        i += length;
    }

    return true;
}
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
    return isStrictUtf8 (text) && text.find ("<?", 1) == std::string_view::npos &&
           text.find ('&') == std::string_view::npos;
}

void dropText (juce::XmlElement& element)
{
    element.deleteAllTextElements();

    for (auto* child : element.getChildIterator())
        dropText (*child);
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
            const auto value = numberAtStartOf (candidate[valueProperty].toString());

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
