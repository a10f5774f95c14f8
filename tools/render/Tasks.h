#pragma once

#include "CommandLine.h"

#include <atomic>

// What zm5-render does for each kind of invocation. Each reports its files on standard
// output and returns a one-line error when it fails.
juce::Result runRender (HostedPedal& pedal, const Invocation& invocation, const std::atomic<bool>& stopRequested);
juce::Result runPlot (HostedPedal& pedal, const juce::File& directory, const PedalSettings& settings);
juce::Result runDemo (HostedPedal& pedal, const juce::File& directory, const std::atomic<bool>& stopRequested);
