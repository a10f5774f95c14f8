#include "Measurements.h"

#include <cmath>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr std::array<float, 3> sweptValues { 0.0f, 0.5f, 1.0f };

int samplesFor (double seconds)
{
    return static_cast<int> (std::lround (seconds * sampleRate));
}

double decibels (double amplitude)
{
    // -200 dB stands for silence, far below any axis.
    return amplitude > 1.0e-10 ? 20.0 * std::log10 (amplitude) : -200.0;
}

double amplitudeOf (double levelDb)
{
    return std::pow (10.0, levelDb / 20.0);
}

// Runs the settings through a mono pedal from rest and lets the controls glide to them.
void prepareSettled (HostedPedal& pedal, const PedalSettings& settings)
{
    // Every ZM-5 Compressor accepts mono; load() has made sure this is one.
    [[maybe_unused]] const auto prepared = pedal.prepare (1, sampleRate, settings);
    jassert (prepared.wasOk());
    juce::AudioBuffer<float> silence (1, samplesFor (0.2));
    silence.clear();
    pedal.process (silence);
}

// Measures one curve for each of the swept values of a knob, the other controls as set.
template <typename MeasureCurve>
void sweepKnob (Measurement& measurement,
                HostedPedal& pedal,
                const PedalSettings& settings,
                const PedalKnob& knob,
                MeasureCurve&& measureCurve)
{
    measurement.subtitle = "Other controls: " + settings.describe (knob.name);

    for (const auto value : sweptValues)
    {
        auto swept = settings;
        swept.*(knob.value) = value;
        prepareSettled (pedal, swept);
        measurement.series.push_back (
            { juce::String (knob.name) + " " + PedalSettings::formatValue (value), measureCurve() });
    }
}

// A curve measured one point at a time, one for each x.
template <typename MeasurePoint>
auto pointByPoint (const std::vector<double>& xs, MeasurePoint measurePoint)
{
    return [&xs, measurePoint]() mutable
    {
        std::vector<double> curve;

        for (const auto x : xs)
            curve.push_back (measurePoint (x));

        return curve;
    };
}

const PedalKnob& knobNamed (const char* name)
{
    return *std::find_if (
        pedalKnobs.begin(), pedalKnobs.end(), [&] (const PedalKnob& knob) { return juce::String (knob.name) == name; });
}

void fillConstant (juce::AudioBuffer<float>& buffer, int start, int length, double value)
{
    juce::FloatVectorOperations::fill (buffer.getWritePointer (0, start), static_cast<float> (value), length);
}

// The amplitude of the sinusoid at the frequency that best fits the samples, by least
// squares, which stays exact when the window holds no whole number of cycles.
double sineAmplitude (const float* samples, int length, double frequency)
{
    double ss = 0.0, cc = 0.0, sc = 0.0, ys = 0.0, yc = 0.0;

    for (auto i = 0; i < length; ++i)
    {
        const auto phase = juce::MathConstants<double>::twoPi * frequency * i / sampleRate;
        const auto s = std::sin (phase);
        const auto c = std::cos (phase);
        const auto y = static_cast<double> (samples[i]);
        ss += s * s;
        cc += c * c;
        sc += s * c;
        ys += y * s;
        yc += y * c;
    }

    const auto determinant = ss * cc - sc * sc;
    const auto a = (ys * cc - yc * sc) / determinant;
    const auto b = (yc * ss - ys * sc) / determinant;
    return std::hypot (a, b);
}
} // namespace

Measurement::Measurement (const juce::String& fileStemToUse,
                          const juce::String& titleToUse,
                          const juce::String& xLabelToUse,
                          const juce::String& yLabelToUse) :
    fileStem (fileStemToUse),
    title (titleToUse),
    xLabel (xLabelToUse),
    yLabel (yLabelToUse)
{
}

juce::String Measurement::toCsv() const
{
    juce::StringArray header { xLabel };

    for (const auto& curve : series)
        header.add (curve.name);

    juce::String csv = header.joinIntoString (",") + "\n";

    for (size_t i = 0; i < x.size(); ++i)
    {
        juce::StringArray row { juce::String (x[i], 6) };

        for (const auto& curve : series)
            row.add (juce::String (curve.y[i], 6));

        csv << row.joinIntoString (",") << "\n";
    }

    return csv;
}

Measurement measureStaticCurve (HostedPedal& pedal, const PedalSettings& settings)
{
    Measurement measurement { "static-curve",
                              "Static curve: output level against a steady input level",
                              "Input level (dBFS)",
                              "Output level (dBFS)" };
    measurement.identityLine = true;

    for (auto level = -60; level <= 0; ++level)
        measurement.x.push_back (level);

    // Each level is held for ten of the slowest attack's time constants, so it has settled.
    juce::AudioBuffer<float> hold (1, samplesFor (1.0));
    const auto last = hold.getNumSamples() - 1;

    sweepKnob (measurement,
               pedal,
               settings,
               knobNamed ("sustain"),
               pointByPoint (measurement.x,
                             [&] (double inputDb)
                             {
                                 fillConstant (hold, 0, hold.getNumSamples(), amplitudeOf (inputDb));
                                 pedal.process (hold);
                                 return decibels (std::abs (static_cast<double> (hold.getSample (0, last))));
                             }));

    return measurement;
}

Measurement measureToneResponse (HostedPedal& pedal, const PedalSettings& settings)
{
    constexpr auto inputDb = -60.0;
    Measurement measurement {
        "tone-response", "Tone: gain against frequency, sine waves at -60 dBFS", "Frequency (Hz)", "Gain (dB)"
    };
    measurement.logarithmicX = true;

    // 20 Hz to 20 kHz, twenty points a decade.
    for (auto step = 0; step <= 60; ++step)
        measurement.x.push_back (20.0 * std::pow (10.0, step / 20.0));

    const auto amplitude = amplitudeOf (inputDb);

    sweepKnob (measurement,
               pedal,
               settings,
               knobNamed ("tone"),
               pointByPoint (measurement.x,
                             [&] (double frequency)
                             {
                                 // The tone filter settles within a millisecond; the window holds at least four cycles.
                                 const auto settleLength = samplesFor (0.05);
                                 const auto windowLength = samplesFor (std::max (0.1, 4.0 / frequency));
                                 juce::AudioBuffer<float> tone (1, settleLength + windowLength);

                                 for (auto i = 0; i < tone.getNumSamples(); ++i)
                                     tone.setSample (
                                         0,
                                         i,
                                         static_cast<float> (amplitude * std::sin (juce::MathConstants<double>::twoPi *
                                                                                   frequency * i / sampleRate)));

                                 pedal.process (tone);
                                 const auto measured =
                                     sineAmplitude (tone.getReadPointer (0, settleLength), windowLength, frequency);
                                 return decibels (measured / amplitude);
                             }));

    return measurement;
}

Measurement measureStepResponse (HostedPedal& pedal, const PedalSettings& settings)
{
    constexpr auto lowLevel = 0.1;
    constexpr auto highLevel = 1.0;
    constexpr auto millisecondsPerPoint = 0.5;
    Measurement measurement { "step-response",
                              "Step response: input from -20 dBFS up to 0 dBFS at 0 ms and back at 500 ms",
                              "Time (ms)",
                              "Gain (dB)" };

    // A second at the low level lets the detector settle; the record starts 50 ms before the step.
    const auto settleLength = samplesFor (1.0);
    const auto beforeStep = samplesFor (0.05);
    const auto highLength = samplesFor (0.5);
    const auto afterStep = samplesFor (1.0);
    const auto recordLength = beforeStep + highLength + afterStep;
    const auto samplesPerPoint = samplesFor (millisecondsPerPoint / 1000.0);

    // Each point is the middle sample of its stretch, clear of the tone filter's brief
    // memory of the level before a step.
    const auto firstPoint = samplesPerPoint / 2;

    for (auto i = firstPoint; i < recordLength; i += samplesPerPoint)
        measurement.x.push_back ((i - beforeStep) * 1000.0 / sampleRate);

    juce::AudioBuffer<float> signal (1, settleLength + recordLength);
    const auto stepStart = settleLength + beforeStep;

    sweepKnob (measurement,
               pedal,
               settings,
               knobNamed ("attack"),
               [&]
               {
                   fillConstant (signal, 0, signal.getNumSamples(), lowLevel);
                   fillConstant (signal, stepStart, highLength, highLevel);
                   pedal.process (signal);

                   std::vector<double> gainDb;

                   for (auto i = firstPoint; i < recordLength; i += samplesPerPoint)
                   {
                       const auto sample = settleLength + i;
                       const auto input = sample >= stepStart && sample < stepStart + highLength ? highLevel : lowLevel;
                       gainDb.push_back (
                           decibels (std::abs (static_cast<double> (signal.getSample (0, sample))) / input));
                   }

                   return gainDb;
               });

    return measurement;
}
