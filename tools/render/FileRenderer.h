#pragma once

#include "HostedPedal.h"

#include <atomic>

// Runs an audio file through the pedal into a new file of the same format, sample rate,
// bit depth and length. The output appears only when it is complete, so a failure or an
// interruption leaves nothing behind. A progress bar shows on the terminal for long files.
juce::Result renderFile (HostedPedal& pedal,
                         const juce::File& input,
                         const juce::File& output,
                         const PedalSettings& settings,
                         const std::atomic<bool>& stopRequested);
