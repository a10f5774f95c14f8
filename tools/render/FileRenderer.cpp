/*
 * Streams an audio file through the pedal in blocks and collects the result in a pending file,
 * which becomes the output when it is committed at the very end. renderFile first checks the
 * input, its channel count, its format and the output's name, then prepares the pedal, and opens
 * the pending file last, so a bad request fails before anything is written. The reader of the
 * input supplies the sample rate, bit depth and metadata for the output. A stop flag owned by the
 * caller is polled between blocks.
 */
#include "FileRenderer.h"

#include "PendingAudioFile.h"

#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace
{
// Files shorter than this render in a moment and show no progress.
constexpr double progressBarMinimumSeconds = 10.0;

juce::String quoted (const juce::File& file)
{
    return "'" + file.getFullPathName() + "'";
}

// A one-line bar on standard error, redrawn in place when the whole percentage changes.
class ProgressBar
{
public:
    explicit ProgressBar (bool visibleToUse) :
        visible (visibleToUse)
    {
    }

    // Takes the frames finished so far, not the block's start. The division rounds down, so 100%
    // shows when done reaches total; a total of 0 counts as complete.
    void show (juce::int64 done, juce::int64 total)
    {
        const auto percent = total > 0 ? static_cast<int> (done * 100 / total) : 100;

        // A minute at 48 kHz is 5625 blocks, yet the bar is drawn at most 101 times.
        if (! visible || percent == shownPercent)
            return;

        shownPercent = percent;
        constexpr auto width = 40;
        // At 37% this gives 14 marks and 26 spaces. The two parts add up to the full width, so
        // each redraw covers the one before.
        const auto filled = percent * width / 100;
        // The temporary strings live until the call returns, which keeps their raw pointers valid
        // while fprintf reads them.
        std::fprintf (stderr,
                      "\rRendering [%s%s] %3d%%",
                      juce::String::repeatedString ("#", filled).toRawUTF8(),
                      juce::String::repeatedString (" ", width - filled).toRawUTF8(),
                      percent);
        std::fflush (stderr);
    }

    // Moves off the bar's line so that later output starts on a fresh one. Prints nothing if no
    // bar was drawn.
    void finish()
    {
        if (visible && shownPercent >= 0)
            std::fprintf (stderr, "\n");
    }

private:
    const bool visible;
    // Matches no percentage, so the first call to show() draws even at 0%.
    int shownPercent = -1;
};

// How many whole frames the file really holds. A file cut short (a download that stopped)
// can promise more in its header, and reading past its end would give invented silence.
// Uncompressed formats map the file to find out; a compressed one's length is taken as
// its header gives it.
juce::int64 framesPresent (juce::AudioFormat& format, const juce::File& file, juce::int64 promisedLength)
{
    // A null reader means that the format cannot be mapped. Otherwise the end of the mapped
    // section is the number of frames present: if the header promises 480000 and the data stops
    // after 300000, the result is 300000.
    const std::unique_ptr<juce::MemoryMappedAudioFormatReader> mapped (format.createMemoryMappedReader (file));

    if (mapped == nullptr)
        return promisedLength;

    // Mapping fails only where not one byte of the audio is there.
    return mapped->mapEntireFile() ? std::min (mapped->getMappedSection().getEnd(), promisedLength) : 0;
}

// The reader knows its format by name alone, so the name is looked up among the registered
// formats. The pointer returned belongs to the manager, which must outlive its use; null means
// that no name matched.
juce::AudioFormat* formatOfReader (const juce::AudioFormatManager& formats, const juce::AudioFormatReader& reader)
{
    for (auto i = 0; i < formats.getNumKnownFormats(); ++i)
        if (formats.getKnownFormat (i)->getFormatName() == reader.getFormatName())
            return formats.getKnownFormat (i);

    return nullptr;
}
} // namespace

juce::Result renderFile (HostedPedal& pedal,
                         const juce::File& input,
                         const juce::File& output,
                         const PedalSettings& settings,
                         const std::atomic<bool>& stopRequested)
{
    if (! input.existsAsFile())
        return juce::Result::fail ("cannot read " + quoted (input) + ": no such file");

    juce::AudioFormatManager formats;
    // Has to come before createReaderFor, which tries the registered formats and no others.
    formats.registerBasicFormats();
    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (input));

    if (reader == nullptr)
        return juce::Result::fail ("cannot read " + quoted (input) +
                                   ": not a WAV, AIFF or FLAC file that can be opened");

    const auto numChannels = static_cast<int> (reader->numChannels);

    if (numChannels < 1 || numChannels > 2)
        return juce::Result::fail (quoted (input) + " has " + juce::String (numChannels) +
                                   " channels; only mono and stereo files can be rendered");

    auto* format = formatOfReader (formats, *reader);

    if (format == nullptr)
        return juce::Result::fail ("cannot write the format of " + quoted (input));

    // Goes by the output's extension; the file need not exist. A WAV input with an output named
    // "take.flac" is refused here, since no conversion takes place.
    if (! format->canHandleFile (output))
        return juce::Result::fail ("the output is written in the input's format (" + format->getFormatName() +
                                   "): give it one of the extensions " +
                                   format->getFileExtensions().joinIntoString (" "));

    if (output.isDirectory())
        return juce::Result::fail ("cannot write " + quoted (output) + ": it is a folder");

    // Done before the output is opened, so a plug-in that refuses the channel layout costs no file
    // work.
    if (const auto prepared = pedal.prepare (numChannels, reader->sampleRate, settings); prepared.failed())
        return prepared;

    // Samples go here and not straight to the output. A return before commit() gives up the
    // render.
    PendingAudioFile rendered (output);

    if (const auto opened = rendered.open (
            *format, reader->sampleRate, numChannels, static_cast<int> (reader->bitsPerSample), reader->metadataValues);
        opened.failed())
        return opened;

    const auto promisedLength = reader->lengthInSamples;
    const auto totalLength = framesPresent (*format, input, promisedLength);

    // Truncation is a warning, not a failure: the render goes on with the shorter length, and the
    // loop and progress bar below use totalLength.
    if (totalLength < promisedLength)
    {
        const auto seconds = [&reader] (juce::int64 frames)
        { return juce::String (static_cast<double> (frames) / reader->sampleRate, 3) + " s"; };
        std::cerr << "zm5-render: warning: " << quoted (input) << " is truncated: it holds " << totalLength
                  << " of the " << promisedLength << " samples its header promises (" << seconds (totalLength) << " of "
                  << seconds (promisedLength) << "); only those are rendered" << std::endl;
    }

    // A redirected standard error gets no bar, as carriage returns would just pile up in a log. At
    // 44.1 kHz the file must be longer than 441000 frames.
    const auto showProgress = isatty (STDERR_FILENO) != 0 &&
                              static_cast<double> (totalLength) > progressBarMinimumSeconds * reader->sampleRate;
    ProgressBar progress (showProgress);
    juce::AudioBuffer<float> block (numChannels, HostedPedal::blockSize);

    // With no frames at all the loop is skipped, and the file is still committed, empty.
    for (juce::int64 position = 0; position < totalLength; position += HostedPedal::blockSize)
    {
        // Polled once a block, so an interruption waits for 512 frames at most.
        if (stopRequested.load())
        {
            progress.finish();
            return juce::Result::fail ("interrupted; " + quoted (output) + " was not written");
        }

        // The last block may be short: 1200 frames are taken as 512, 512 and 176.
        const auto length = static_cast<int> (std::min<juce::int64> (HostedPedal::blockSize, totalLength - position));
        // Shrinks the block without reallocating it. Old contents need not be kept, because the
        // read below fills the whole length; at full size, the last block would carry stale
        // samples into the output.
        block.setSize (numChannels, length, false, false, true);

        if (! reader->read (&block, 0, length, position, true, true))
            return juce::Result::fail ("cannot read " + quoted (input) + " past sample " + juce::String (position));

        // Works in place. Blocks must go through in file order, since the pedal carries its state
        // from one to the next.
        pedal.process (block);

        if (! rendered.write (block, length))
            return juce::Result::fail ("cannot write " + quoted (output) + " (is the disk full?)");

        progress.show (position + length, totalLength);
    }

    progress.finish();
    // Committing can fail as well, so its result is the result of the render.
    return rendered.commit();
}
