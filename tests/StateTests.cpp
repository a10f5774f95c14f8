#include "SavedState.h"
#include "TestHelpers.h"

#include <random>
#include <string>

namespace
{
using TestHelpers::rawValues;
using TestHelpers::setParameter;

constexpr auto& allIds = ParameterIds::all;

void setDistinctiveValues (Zm5Processor& processor)
{
    setParameter (processor, ParameterIds::level, 0.123f);
    setParameter (processor, ParameterIds::tone, 0.987f);
    setParameter (processor, ParameterIds::attack, 0.0f);
    setParameter (processor, ParameterIds::sustain, 1.0f);
    setParameter (processor, ParameterIds::bypass, 1.0f);
}

// The framework's state block around the given text: magic number, length, text, a zero.
juce::MemoryBlock stateBlockWithBytes (const std::string& text)
{
    juce::MemoryBlock block;
    const auto length = static_cast<std::int32_t> (text.size());
    const std::uint32_t magic = 0x21324356;
    block.append (&magic, 4);
    block.append (&length, 4);
    block.append (text.c_str(), text.size() + 1);
    return block;
}

juce::MemoryBlock stateBlockWithXml (const juce::String& xmlText)
{
    return stateBlockWithBytes (xmlText.toStdString());
}

juce::String paramsXml (const juce::String& level, const juce::String& bypass = "0")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PARAMS><PARAM id=\"level\" value=\"" + level +
           "\"/><PARAM id=\"tone\" value=\"0.25\"/><PARAM id=\"attack\" value=\"0.75\"/>"
           "<PARAM id=\"sustain\" value=\"0.125\"/><PARAM id=\"bypass\" value=\"" +
           bypass + "\"/></PARAMS>";
}

void expectSaneParametersAndOutput (Zm5Processor& processor)
{
    for (const auto value : rawValues (processor))
    {
        ASSERT_TRUE (std::isfinite (value));
        ASSERT_GE (value, 0.0f);
        ASSERT_LE (value, 1.0f);
    }

    setParameter (processor, ParameterIds::bypass, 0.0f);
    processor.prepareToPlay (44100.0, 512);
    auto buffer = TestHelpers::pluckedSignal (2, 2048, 44100.0);
    TestHelpers::processInBlocks (processor, buffer);
    TestHelpers::expectFiniteAndBounded (buffer, 2);
}

TEST (State, SavedBlockIsTheWrappedParameterTree)
{
    Zm5Processor processor;
    juce::MemoryBlock block;
    processor.getStateInformation (block);

    ASSERT_GT (block.getSize(), 9u);
    const auto* bytes = static_cast<const std::uint8_t*> (block.getData());
    EXPECT_EQ (std::vector<std::uint8_t> (bytes, bytes + 4), (std::vector<std::uint8_t> { 0x56, 0x43, 0x32, 0x21 }));

    std::int32_t length = 0;
    std::memcpy (&length, bytes + 4, 4);
    ASSERT_EQ (static_cast<size_t> (length) + 9, block.getSize());
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const juce::String text (juce::CharPointer_UTF8 (reinterpret_cast<const char*> (bytes + 8)));
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("PARAMS"));
    EXPECT_EQ (xml->getNumChildElements(), 5);

    for (const auto* id : allIds)
    {
        const auto* entry = xml->getChildByAttribute ("id", id);
        ASSERT_NE (entry, nullptr) << id;
        EXPECT_TRUE (entry->hasTagName ("PARAM"));
        EXPECT_TRUE (entry->hasAttribute ("value"));
    }
}

TEST (State, RoundTripRestoresEveryParameter)
{
    Zm5Processor saved;
    setDistinctiveValues (saved);
    juce::MemoryBlock block;
    saved.getStateInformation (block);

    Zm5Processor restored;
    restored.setStateInformation (block.getData(), static_cast<int> (block.getSize()));

    EXPECT_EQ (rawValues (restored), rawValues (saved));
    Zm5Processor fresh;
    EXPECT_NE (rawValues (restored), rawValues (fresh));

    // Hosts compare state blocks to tell whether a project has changed.
    juce::MemoryBlock savedAgain;
    restored.getStateInformation (savedAgain);
    EXPECT_EQ (savedAgain, block);
}

// The framework's XML parser would read past the end of text holding a byte that announces
// a multi-byte UTF-8 sequence that is not there, an overlong form of a markup character or a
// character reference, and loop
// for ever on text after a processing instruction inside an element; such blocks are
// refused before parsing, as are blocks that the framework cannot read or whose root is
// not exactly PARAMS. Nothing changes, not even the bytes of the next save.
TEST (State, RefusedBlocksChangeNothing)
{
    juce::MemoryBlock valid;
    Zm5Processor().getStateInformation (valid);

    auto withLength = [&] (std::int32_t length)
    {
        auto block = valid;
        std::memcpy (static_cast<char*> (block.getData()) + 4, &length, 4);
        return block;
    };

    auto wrongMagic = valid;
    static_cast<char*> (wrongMagic.getData())[0] = 'X';

    const auto document = paramsXml ("0.9").toStdString();
    const auto rootEnd = document.find ("<PARAMS>") + 8;
    const auto withInsideTheRoot = [&] (const std::string& bytes)
    { return stateBlockWithBytes (document.substr (0, rootEnd) + bytes + document.substr (rootEnd)); };

    struct Case
    {
        const char* name;
        juce::MemoryBlock block;
        bool parserCanRead;
    };

    std::vector<Case> cases {
        { "empty", {}, true },
        { "eight bytes", juce::MemoryBlock (valid.getData(), 8), true },
        { "wrong magic", wrongMagic, true },
        { "zero length", withLength (0), true },
        { "negative length", withLength (-20), true },
        { "unparsable XML", stateBlockWithXml ("<PARAMS><PARAM id=\"level\" value="), true },
        { "wrong root", stateBlockWithXml ("<OTHER><PARAM id=\"level\" value=\"0.9\"/></OTHER>"), true },
        { "root in lower case", stateBlockWithXml ("<params><PARAM id=\"level\" value=\"0.9\"/></params>"), true },
        { "root in mixed case", stateBlockWithXml ("<Params><PARAM id=\"level\" value=\"0.9\"/></Params>"), true },
        { "plain text", stateBlockWithXml ("level=0.9"), true },
        { "a lead byte at the end of the text", stateBlockWithBytes (document.substr (0, rootEnd) + "\xc3"), false },
        { "a crafted overlong '&' before an open reference",
          juce::MemoryBlock ("\x56\x43\x32\x21\x07\x00\x00\x00<S>\xc0\xa6#x", 15),
          false },
        { "an overlong '&' at the end of the text",
          stateBlockWithBytes (document.substr (0, rootEnd) + "\xc0\xa6"),
          false },
    };

    // Text inside the root that the framework's parser would misread. Overlong forms it
    // decodes as the markup characters themselves; strict UTF-8 allows none of the byte runs
    // after them.
    const std::vector<std::pair<const char*, std::string>> misreadInsideTheRoot {
        { "a stray 0xFF", "\xff" },
        { "a run of 0xFF", std::string (36, '\xff') },
        { "text after a processing instruction", "<?x?>0" },
        { "a second declaration", "<?xml version=\"1.0\"?>" },
        { "a character reference", "&#x41;" },
        { "an overlong '&'", "\xc0\xa6#x41;" },
        { "an overlong '<'", "\xc0\xbc?x?>0" },
        { "an overlong '?'", "<\xc0\xbfx?>0" },
        { "an overlong '\"' in an attribute", "<PARAM id=\"tone\" value=\"0.3\xc0\xa2/>" },
        { "a three-byte overlong '&'", "\xe0\x80\xa6#x41;" },
        { "a four-byte overlong '&'", "\xf0\x80\x80\xa6#x41;" },
        { "a surrogate", "\xed\xa0\x80" },
        { "a code point beyond U+10FFFF", "\xf4\x90\x80\x80" },
        { "the lead byte 0xC1", "\xc1\x81" },
        { "the lead byte 0xF8", "\xf8\x88\x80\x80\x80" },
        { "a stray continuation byte", "\x80" },
        { "a sequence cut short before ASCII", "\xe2\x86<" },
    };

    for (const auto& [name, text] : misreadInsideTheRoot)
        cases.push_back ({ name, withInsideTheRoot (text), false });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (SavedState::parserCanRead (c.block.getData(), static_cast<int> (c.block.getSize())),
                   c.parserCanRead);

        Zm5Processor processor;
        setDistinctiveValues (processor);
        const auto before = rawValues (processor);
        juce::MemoryBlock savedBefore;
        processor.getStateInformation (savedBefore);

        processor.setStateInformation (c.block.getData(), static_cast<int> (c.block.getSize()));
        EXPECT_EQ (rawValues (processor), before);

        juce::MemoryBlock savedAfter;
        processor.getStateInformation (savedAfter);
        EXPECT_EQ (savedAfter, savedBefore);
    }

    // Valid multi-byte text up to the last code point and the leading declaration still
    // restore.
    Zm5Processor processor;
    const auto accented = withInsideTheRoot ("<!-- r\xc3\xa9glage \xe2\x86\x92 \xf0\x9f\x8e\xb8 \xf4\x8f\xbf\xbf -->");
    EXPECT_TRUE (SavedState::parserCanRead (accented.getData(), static_cast<int> (accented.getSize())));
    processor.setStateInformation (accented.getData(), static_cast<int> (accented.getSize()));
    EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue (ParameterIds::level)->load(), 0.9f);
}

// The rebuilt tree alone: one entry per parameter with the value the parameter takes, the
// named ones where their last entries stood, the others after them by ID.
TEST (State, RebuiltTreeHoldsTheValueEachParameterTakes)
{
    const auto restored = juce::ValueTree::fromXml (
        "<PARAMS><PARAM/><PARAM id=\"tone\" value=\"0.25\"/><OTHER id=\"level\" value=\"0.8\" extra=\"1\"/>"
        "<PARAM id=\"sustainx\" value=\"0.2\"/><PARAM id=\"tone\" value=\"inf\"/><PARAM id=\"bypass\" value=\"7\"/>"
        "</PARAMS>");
    Zm5Processor processor;
    const auto rebuilt = SavedState::rebuiltEntries (restored, "STATE", processor.getParameters());

    EXPECT_EQ (rebuilt.getType().toString(), "STATE");
    const std::vector<std::pair<juce::String, float>> expected {
        { "level", 0.8f }, { "tone", 0.5f }, { "bypass", 1.0f }, { "attack", 0.5f }, { "sustain", 0.5f }
    };
    ASSERT_EQ (rebuilt.getNumChildren(), static_cast<int> (expected.size()));

    for (auto i = 0; i < rebuilt.getNumChildren(); ++i)
    {
        const auto entry = rebuilt.getChild (i);
        EXPECT_EQ (entry.getType().toString(), "PARAM");
        EXPECT_EQ (entry.getNumProperties(), 2);
        EXPECT_EQ (entry["id"].toString(), expected[static_cast<size_t> (i)].first);
        EXPECT_FLOAT_EQ (static_cast<float> (entry["value"]), expected[static_cast<size_t> (i)].second);
    }
}

// The raw values against the expected ones, which the controls' 0.001 grid may round.
void expectValues (Zm5Processor& processor, const std::array<float, 5>& expected)
{
    const auto actual = rawValues (processor);

    for (size_t i = 0; i < allIds.size(); ++i)
        EXPECT_FLOAT_EQ (actual[i], expected[i]) << allIds[i];
}

// The saved entries' IDs in order; every entry must carry a value.
std::vector<juce::String> savedEntryIds (Zm5Processor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
    std::vector<juce::String> ids;

    if (xml == nullptr)
        return ids;

    for (const auto* entry : xml->getChildIterator())
    {
        EXPECT_TRUE (entry->hasTagName ("PARAM"));
        EXPECT_TRUE (entry->hasAttribute ("value")) << entry->toString();
        ids.push_back (entry->getStringAttribute ("id"));
    }

    return ids;
}

// A restored tree sets the parameters it names, each from its last entry; the framework
// gives every other parameter, and an entry without a usable value, its default. The saved
// state then holds one entry with a value per parameter: the restored ones where they
// stood, the rest after them in the framework's order. Saving after a restore gives the
// bytes that were restored.
TEST (State, RestoredEntriesSetWhatTheyNameAndSaveAsOneEntryEach)
{
    struct Case
    {
        const char* name;
        juce::String xml;
        std::array<float, 5> expected; // level, tone, attack, sustain, bypass
        std::vector<juce::String> savedOrder;
    };

    const std::vector<Case> cases {
        { "one parameter named",
          "<PARAMS><PARAM id=\"level\" value=\"0.9\"/></PARAMS>",
          { 0.9f, 0.5f, 0.5f, 0.5f, 0.0f },
          { "level", "attack", "bypass", "sustain", "tone" } },
        { "entries without a usable value",
          "<PARAMS><PARAM id=\"sustain\"/><PARAM id=\"bypass\" value=\"nan\"/><PARAM id=\"tone\" "
          "value=\"0.3\"/></PARAMS>",
          { 0.5f, 0.3f, 0.5f, 0.5f, 0.0f },
          { "sustain", "bypass", "tone", "attack", "level" } },
        { "stray and repeated entries",
          "<PARAMS><PARAM/><PARAM id=\"tone\" value=\"0 id=\" id=\"attack\" value=\"0.2\"/>"
          "<PARAM id=\"level\" value=\"0.3\"/><OTHER id=\"level\" value=\"0.8\"/><PARAM id=\"sustainx\" value=\"0.2\"/>"
          "<PARAM id=\"bypass\" value=\"1\"/><PARAM id=\"sustain\" value=\"0.6\"/><PARAM id=\"bypass\"/></PARAMS>",
          { 0.8f, 0.0f, 0.5f, 0.6f, 0.0f },
          { "tone", "level", "sustain", "bypass", "attack" } },
        { "all five in the layout's order",
          paramsXml ("0.7", "1"),
          { 0.7f, 0.25f, 0.75f, 0.125f, 1.0f },
          { "level", "tone", "attack", "sustain", "bypass" } },
        { "values that the parameters clamp",
          "<PARAMS><PARAM id=\"sustain\" value=\"0.5\"/><PARAM id=\"level\" value=\"3\"/>"
          "<PARAM id=\"tone\" value=\"-2\"/><PARAM id=\"bypass\" value=\"0.2\"/></PARAMS>",
          { 1.0f, 0.0f, 0.5f, 0.5f, 0.0f },
          { "sustain", "level", "tone", "bypass", "attack" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Zm5Processor processor;
        setParameter (processor, ParameterIds::level, 1.0f);
        setParameter (processor, ParameterIds::tone, 0.75f);
        setParameter (processor, ParameterIds::attack, 0.125f);
        // After a save, the framework writes no value into an entry whose parameter does not
        // change: one that it appends for a parameter at its default already, or one whose
        // value the parameter clamps to what it holds already.
        juce::MemoryBlock earlierSave;
        processor.getStateInformation (earlierSave);

        const auto block = stateBlockWithXml (c.xml);
        processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
        expectValues (processor, c.expected);
        EXPECT_EQ (savedEntryIds (processor), c.savedOrder);

        juce::MemoryBlock saved;
        processor.getStateInformation (saved);
        Zm5Processor restored;
        restored.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
        EXPECT_EQ (rawValues (restored), rawValues (processor));

        juce::MemoryBlock savedAgain;
        restored.getStateInformation (savedAgain);
        EXPECT_EQ (savedAgain, saved);
    }
}

TEST (State, OutOfRangeAndJunkValuesEndFiniteAndInRange)
{
    struct Case
    {
        const char* text;
        float expectedLevel;
    };

    // A value that is not a number counts as a missing entry, which the framework
    // resets to the default; finite values out of range are clamped; the other
    // entries of the block still apply. Exponents of ten digits and more overflow the
    // framework's own reading of numbers.
    const std::vector<Case> cases {
        { "nan", 0.5f },           { "NaN", 0.5f },
        { "inf", 0.5f },           { "-inf", 0.5f },
        { "1e999", 0.5f },         { "-1e40", 0.0f },
        { "1e40", 1.0f },          { "", 0.0f },
        { "banana", 0.0f },        { "0.7", 0.7f },
        { "-0.0", 0.0f },          { "3", 1.0f },
        { "0.0004", 0.0f },        { "0e777777777999", 0.0f },
        { "1e7777777777", 0.5f },  { "-1e7777777777", 0.5f },
        { "1e-7777777777", 0.0f }, { " +0.25", 0.25f },
        { "0.7junk", 0.7f },
    };

    for (const auto& c : cases)
    {
        Zm5Processor processor;
        setDistinctiveValues (processor);
        const auto block = stateBlockWithXml (paramsXml (c.text, "junk"));
        processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));

        EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue (ParameterIds::level)->load(), c.expectedLevel)
            << '"' << c.text << '"';
        EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue (ParameterIds::tone)->load(), 0.25f);
        expectSaneParametersAndOutput (processor);
    }
}

TEST (State, RandomAndDamagedBlocksNeverBreakTheProcessor)
{
    Zm5Processor source;
    setDistinctiveValues (source);
    juce::MemoryBlock valid;
    source.getStateInformation (valid);
    const auto* validBytes = static_cast<const char*> (valid.getData());

    std::mt19937 random (1234);
    Zm5Processor processor;

    // Every truncation of a valid block.
    for (size_t length = 0; length < valid.getSize(); ++length)
        processor.setStateInformation (validBytes, static_cast<int> (length));

    expectSaneParametersAndOutput (processor);

    for (auto round = 0; round < 400; ++round)
    {
        juce::MemoryBlock block (valid);
        auto* bytes = static_cast<std::uint8_t*> (block.getData());

        if (round % 2 == 0)
        {
            // Random bytes behind a valid header and length.
            for (size_t i = 8; i < block.getSize(); ++i)
                bytes[i] = static_cast<std::uint8_t> (random());
        }
        else
        {
            // A few flipped bits anywhere in a valid block.
            for (auto flips = 0; flips < 4; ++flips)
                bytes[random() % block.getSize()] ^= static_cast<std::uint8_t> (1u << (random() % 8));
        }

        {
            const TestHelpers::ProvokedAssertion damagedNames { TestHelpers::attributeNameAssertion,
                                                                TestHelpers::elementNameAssertion };
            processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
        }

        for (const auto value : rawValues (processor))
            ASSERT_TRUE (std::isfinite (value) && value >= 0.0f && value <= 1.0f) << "round " << round;
    }

    expectSaneParametersAndOutput (processor);
}
} // namespace
