#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <memory>

// Audio files as the tests write them for the programs they run and read back what those
// wrote: WAV, AIFF or FLAC, by the file's extension.
namespace AudioFiles
{
struct AudioFile
{
    juce::AudioBuffer<float> audio;
    double sampleRate = 0.0;
    unsigned int bitsPerSample = 0;
    juce::String formatName;
};

inline AudioFile readAudioFile (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
        return {};

    AudioFile result;
    result.audio.setSize (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    reader->read (&result.audio, 0, result.audio.getNumSamples(), 0, true, true);
    result.sampleRate = reader->sampleRate;
    result.bitsPerSample = reader->bitsPerSample;
    result.formatName = reader->getFormatName();
    return result;
}

// Writes the audio, repeated as many times as asked, in the format of the file's extension.
inline void writeAudioFile (const juce::File& file,
                            const juce::AudioBuffer<float>& audio,
                            double sampleRate,
                            int bitsPerSample,
                            int repeats = 1)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto* format = formats.findFormatForFileExtension (file.getFileExtension());
    ASSERT_NE (format, nullptr) << file.getFullPathName();

    // A file output stream appends to what is there.
    ASSERT_TRUE (file.deleteFile());
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    ASSERT_TRUE (stream->openedOk()) << file.getFullPathName();
    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (
        stream.get(), sampleRate, static_cast<unsigned int> (audio.getNumChannels()), bitsPerSample, {}, 0));
    ASSERT_NE (writer, nullptr) << bitsPerSample << "-bit " << format->getFormatName();
    juce::ignoreUnused (stream.release());

    for (auto i = 0; i < repeats; ++i)
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
}
} // namespace AudioFiles
