/*
 * Carries out the three kinds of invocation by chaining smaller steps that each return a
 * juce::Result, and stops at the first failure. The demo builds on the others' parts: it
 * synthesizes a clean phrase, feeds that file to renderFile once per preset, and ends with the
 * plots. Files finished before a failure stay on disk, and a file is reported only after it has
 * been written.
 */
#include "Tasks.h"

#include "DemoPhrase.h"
#include "FileRenderer.h"
#include "PendingAudioFile.h"
#include "PlotImage.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <iostream>

namespace
{
// Used both to synthesize the phrase and to label its file, so pitch and length stay right.
constexpr double demoSampleRate = 48000.0;
constexpr int demoBitsPerSample = 24;

struct DemoRender
{
    const char* fileName;
    PedalSettings settings;
};

// A light touch, a singing sustain, and everything squashed flat.
const std::array<DemoRender, 3> demoRenders { {
    { "phrase-light.wav", { 0.5f, 0.6f, 0.3f, 0.2f, false } },
    { "phrase-sustain.wav", { 0.6f, 0.5f, 0.5f, 0.65f, false } },
    { "phrase-squash.wav", { 0.8f, 0.35f, 1.0f, 1.0f, false } },
} };

void report (const juce::File& file, const juce::String& what = {})
{
    std::cout << "wrote " << file.getFullPathName() << (what.isEmpty() ? "" : " (" + what + ")") << std::endl;
}

juce::Result makeDirectory (const juce::File& directory)
{
    if (const auto created = directory.createDirectory(); created.failed())
        return juce::Result::fail ("cannot create the folder '" + directory.getFullPathName() +
                                   "': " + created.getErrorMessage());

    return juce::Result::ok();
}

// Writes the file whole or not at all, through a temporary file beside it.
template <typename WriteContent>
juce::Result writeAtomically (const juce::File& file, WriteContent&& writeContent)
{
    const juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);

    // The order matters: the target is replaced only if the content was written. On failure the
    // temporary file is deleted as it goes out of scope.
    if (! writeContent (temporary.getFile()) || ! temporary.overwriteTargetFileWithTemporary())
        return juce::Result::fail ("cannot write '" + file.getFullPathName() + "'");

    return juce::Result::ok();
}

juce::Result writeMeasurement (const Measurement& measurement, const juce::File& directory)
{
    const auto png = directory.getChildFile (measurement.fileStem + ".png");
    const auto csv = directory.getChildFile (measurement.fileStem + ".csv");
    const auto image = drawPlot (measurement);

    auto result =
        writeAtomically (png,
                         [&] (const juce::File& file)
                         {
                             // Local to the lambda, so the stream is flushed and closed before the
                             // temporary file replaces the target.
                             juce::FileOutputStream stream (file);
                             return stream.openedOk() && juce::PNGImageFormat().writeImageToStream (image, stream);
                         });

    if (result.wasOk())
        result =
            writeAtomically (csv, [&] (const juce::File& file) { return file.replaceWithText (measurement.toCsv()); });

    // The pair is announced together, once both the picture and the table are in place.
    if (result.wasOk())
    {
        report (png);
        report (csv);
    }

    return result;
}

// The audio must be at demoSampleRate, because that rate is written to the file without
// conversion.
juce::Result writeWav (const juce::AudioBuffer<float>& audio, const juce::File& file)
{
    juce::WavAudioFormat wav;
    PendingAudioFile pending (file);

    if (const auto opened = pending.open (wav, demoSampleRate, audio.getNumChannels(), demoBitsPerSample, {});
        opened.failed())
        return opened;

    // Returning here destroys the pending file uncommitted, so an existing target keeps its
    // content.
    if (! pending.write (audio, audio.getNumSamples()))
        return juce::Result::fail ("cannot write '" + file.getFullPathName() + "'");

    return pending.commit();
}
} // namespace

juce::Result runRender (HostedPedal& pedal, const Invocation& invocation, const std::atomic<bool>& stopRequested)
{
    const auto result = renderFile (pedal, invocation.input, invocation.output, invocation.settings, stopRequested);

    if (result.wasOk())
        report (invocation.output, invocation.settings.describe());

    return result;
}

juce::Result runPlot (HostedPedal& pedal, const juce::File& directory, const PedalSettings& settings)
{
    if (const auto created = makeDirectory (directory); created.failed())
        return created;

    // The three functions share one signature, so they can be looped over as pointers. Each
    // measurement is written before the next one starts.
    for (const auto measure : { measureStaticCurve, measureToneResponse, measureStepResponse })
        if (const auto written = writeMeasurement (measure (pedal, settings), directory); written.failed())
            return written;

    return juce::Result::ok();
}

juce::Result runDemo (HostedPedal& pedal, const juce::File& directory, const std::atomic<bool>& stopRequested)
{
    if (const auto created = makeDirectory (directory); created.failed())
        return created;

    const auto clean = directory.getChildFile ("phrase-clean.wav");

    // Has to be complete before the loop below, which reads this file back as the input of each
    // render.
    if (const auto written = writeWav (synthesizeDemoPhrase (demoSampleRate), clean); written.failed())
        return written;

    report (clean, "the synthesized guitar, unprocessed");

    for (const auto& render : demoRenders)
    {
        const auto output = directory.getChildFile (render.fileName);

        // The stop flag is passed on only here; synthesis and plotting run without it.
        if (const auto rendered = renderFile (pedal, clean, output, render.settings, stopRequested); rendered.failed())
            return rendered;

        report (output, render.settings.describe());
    }

    // The plots use default settings, not those of a preset, and go into the same folder, which by
    // now exists and is accepted as it is.
    return runPlot (pedal, directory, {});
}
