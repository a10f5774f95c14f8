#pragma once

#include "Measurements.h"

#include <juce_graphics/juce_graphics.h>

// A measurement drawn as a line chart with the framework's own graphics: title, axes
// with ticks and labels, a grid, one coloured line per curve and a legend.
juce::Image drawPlot (const Measurement& measurement);
