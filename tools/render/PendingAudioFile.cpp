/*
 * Passes samples through a writer into the temporary file, and touches the target itself only in
 * commit(). The writer is the state that links the steps: open() creates it, write() uses it
 * without testing it for null, and commit() destroys it, so no write() may follow a commit().
 */
#include "PendingAudioFile.h"

namespace
{
// Callers pass the target rather than the temporary file, so that the message names the path the
// user asked for.
juce::String cannotWrite (const juce::File& file)
{
    return "cannot write '" + file.getFullPathName() + "'";
}
} // namespace

PendingAudioFile::PendingAudioFile (const juce::File& targetToWrite) :
    target (targetToWrite),
    temporary (targetToWrite, juce::TemporaryFile::useHiddenFile)
{
}

juce::Result PendingAudioFile::open (juce::AudioFormat& format,
                                     double sampleRate,
                                     int numChannels,
                                     int bitsPerSample,
                                     const juce::StringPairArray& metadata)
{
    auto stream = std::make_unique<juce::FileOutputStream> (temporary.getFile());

    if (stream->failedToOpen())
        return juce::Result::fail (cannotWrite (target) + ": " + stream->getStatus().getErrorMessage());

    // The stream is only lent here: when the format refuses these settings the result is null, and
    // the local pointer still closes the stream on return.
    writer.reset (format.createWriterFor (
        stream.get(), sampleRate, static_cast<unsigned int> (numChannels), bitsPerSample, metadata, 0));

    if (writer == nullptr)
        return juce::Result::fail (cannotWrite (target) + ": " + format.getFormatName() + " has no " +
                                   juce::String (bitsPerSample) + "-bit " + juce::String (numChannels) +
                                   "-channel form at " + juce::String (sampleRate) + " Hz");

    // The writer owns the stream from here on.
    juce::ignoreUnused (stream.release());
    return juce::Result::ok();
}

bool PendingAudioFile::write (const juce::AudioBuffer<float>& audio, int numSamples)
{
    return writer->writeFromAudioSampleBuffer (audio, 0, numSamples);
}

juce::Result PendingAudioFile::commit()
{
    // Closing the writer completes the file's header.
    writer.reset();

    if (! temporary.overwriteTargetFileWithTemporary())
        return juce::Result::fail (cannotWrite (target));

    return juce::Result::ok();
}
