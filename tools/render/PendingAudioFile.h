#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

// A new audio file that takes its name only once it is complete: it is written to a
// hidden temporary file beside the target and renamed by commit(). Left uncommitted, the
// temporary file is removed, so a failure or an interruption leaves nothing behind.
class PendingAudioFile
{
public:
    explicit PendingAudioFile (const juce::File& target);

    // Starts the file in the format; on failure, says why.
    juce::Result open (juce::AudioFormat& format,
                       double sampleRate,
                       int numChannels,
                       int bitsPerSample,
                       const juce::StringPairArray& metadata);

    // Appends the samples; only after open() has succeeded.
    bool write (const juce::AudioBuffer<float>& audio, int numSamples);

    // Finishes the file and gives it the target's name.
    juce::Result commit();

private:
    const juce::File target;
    const juce::TemporaryFile temporary;
    // Declared after the temporary file, so that it is closed before that is removed.
    std::unique_ptr<juce::AudioFormatWriter> writer;
};
