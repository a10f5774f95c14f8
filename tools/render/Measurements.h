#pragma once

#include "HostedPedal.h"

#include <vector>

// One measured curve per setting of the swept control, all over the same x values.
struct Measurement
{
    struct Series
    {
        juce::String name;
        std::vector<double> y;
    };

    Measurement (const juce::String& fileStemToUse,
                 const juce::String& titleToUse,
                 const juce::String& xLabelToUse,
                 const juce::String& yLabelToUse);

    juce::String fileStem;
    juce::String title;
    juce::String subtitle;
    juce::String xLabel;
    juce::String yLabel;
    bool logarithmicX = false;
    bool identityLine = false;
    std::vector<double> x;
    std::vector<Series> series;

    // The curves as comma-separated values: a header line, then one row per x value.
    juce::String toCsv() const;
};

// The output level that a steady input level settles at, in dBFS, for sustain 0, 0.5
// and 1. The input is a constant (DC) level held until the detector has settled, so
// the tone filter passes it unchanged and the curve is the gain computer's own.
Measurement measureStaticCurve (HostedPedal& pedal, const PedalSettings& settings);

// The gain at each frequency from 20 Hz to 20 kHz for tone 0, 0.5 and 1, measured with
// sine waves at -60 dBFS, far below every threshold, where the pedal is linear.
Measurement measureToneResponse (HostedPedal& pedal, const PedalSettings& settings);

// The gain over time when the input steps from -20 dBFS up to 0 dBFS and back, for
// attack 0, 0.5 and 1: the detector's attack and its fixed release at work.
Measurement measureStepResponse (HostedPedal& pedal, const PedalSettings& settings);
