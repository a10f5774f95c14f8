#include "Tasks.h"

#include <csignal>
#include <iostream>

// zm5-render: runs audio files through the ZM-5 Compressor's VST3 bundle and measures
// its curves. Exit status 0 on success, 1 when the work fails, 2 for a wrong command line.
namespace
{
std::atomic<bool> stopRequested { false };

// An interrupted render stops between blocks and removes its unfinished output.
extern "C" void requestStop (int)
{
    stopRequested.store (true);
}

int fail (const juce::String& message, int exitCode)
{
    std::cerr << "zm5-render: " << message << std::endl;
    return exitCode;
}

juce::Result run (HostedPedal& pedal, const Invocation& invocation)
{
    switch (invocation.task)
    {
        case Invocation::Task::render:
            return runRender (pedal, invocation, stopRequested);
        case Invocation::Task::plot:
            return runPlot (pedal, invocation.directory, invocation.settings);
        case Invocation::Task::demo:
            return runDemo (pedal, invocation.directory, stopRequested);
        case Invocation::Task::help:
            break;
    }

    return juce::Result::ok();
}
} // namespace

int main (int argc, char* argv[])
{
    static_assert (std::atomic<bool>::is_always_lock_free, "the stop flag is set from a signal handler");

    juce::StringArray arguments;

    for (auto i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    const auto parsed = parseCommandLine (arguments);

    if (! parsed.invocation.has_value())
        return fail (parsed.error, 2);

    const auto& invocation = *parsed.invocation;

    if (invocation.task == Invocation::Task::help)
    {
        std::cout << usageText();
        return 0;
    }

    std::signal (SIGINT, requestStop);
    std::signal (SIGTERM, requestStop);

    // The framework's plug-in hosting runs on a message thread: this one.
    const juce::ScopedJuceInitialiser_GUI framework;
    juce::String loadError;
    const auto pedal = HostedPedal::load (invocation.plugin.value_or (HostedPedal::defaultBundle()), loadError);

    if (pedal == nullptr)
        return fail (loadError, 1);

    if (const auto result = run (*pedal, invocation); result.failed())
        return fail (result.getErrorMessage(), 1);

    return 0;
}
