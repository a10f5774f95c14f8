#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The rules for a state block that a host hands back: what is checked before the
// framework parses it, and how the parsed tree is rebuilt before the parameters take it.
namespace SavedState
{
// A state block is a magic number, the length of the XML text and the text. The
// framework's XML parser has three faults that such text could reach, so the text is
// checked first:
// - after a byte that announces a multi-byte UTF-8 sequence that is not there (0xFF, or a
//   lead byte at the end of the text) it steps over the terminating zero and reads on past
//   the end of its copy, and it decodes overlong forms of markup characters as the
//   characters themselves, so the text must be strict UTF-8;
// - it never returns from text inside an element that follows a processing instruction
//   ("<?x?>text"), so the only one allowed is the declaration that opens the document;
// - after a character reference in text near the end it can step past the end as well, so
//   the text may hold none: the plug-in's own states never need one.
// A block too short to hold any text passes: the framework refuses it by itself.
bool parserCanRead (const void* data, int sizeInBytes);

// The framework's trees hold no text, and it asserts when a document it builds one from
// holds some: the text of a restored document, which the tree would leave out anyway, is
// taken out first, at every depth.
void dropText (juce::XmlElement& element);

// The restored tree rebuilt as the parameters will take it: one PARAM entry per parameter,
// holding the value that the parameter takes from the last entry with its ID (the one the
// framework would apply) and standing where that entry stood. A parameter that the tree
// does not name, or whose last entry has no usable value, takes its default, as the
// framework gives it; the entries of parameters that the tree does not name follow the
// others in the framework's order, by ID. With every value already the one its parameter
// ends up with, the framework writes nothing into the tree afterwards (it would write only
// into the entries of parameters that change), so a restore followed by a save gives the
// same bytes. Anything else in the tree is dropped: kept, stray or repeated entries would
// be saved again beside the real ones and could restore to other values. A value that is
// not a finite number ("nan", "inf") would reach the parameter as NaN or infinity, which
// the framework's range clamping does not catch: it counts as no value.
juce::ValueTree rebuiltEntries (const juce::ValueTree& restored,
                                const juce::Identifier& stateType,
                                const juce::Array<juce::AudioProcessorParameter*>& parameters);
} // namespace SavedState
