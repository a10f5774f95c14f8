#pragma once

#include "HostedPedal.h"

#include <optional>

// What one run of zm5-render was asked to do.
struct Invocation
{
    enum class Task
    {
        render,
        plot,
        demo,
        help
    };

    Task task = Task::help;
    juce::File input;
    juce::File output;
    juce::File directory;
    PedalSettings settings;
    std::optional<juce::File> plugin;
};

// The invocation the arguments ask for, or a one-line reason why they ask for nothing
// that can be done.
struct ParsedCommandLine
{
    std::optional<Invocation> invocation;
    juce::String error;
};

ParsedCommandLine parseCommandLine (const juce::StringArray& arguments);

juce::String usageText();
