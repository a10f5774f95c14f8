#pragma once

#include <juce_events/juce_events.h>

#include <functional>

// How long a test waits for what a quiet machine does within a second: long enough for a
// machine whose cores are all busy with other work, so that running out of it means that
// what was awaited does not happen.
constexpr int patientTimeoutMs = 60000;

// Tries the condition until it holds or the time is up; whether it held. Between tries the
// message loop runs for the interval on the message thread, where the windows and timers
// that the test watches need it, and the thread sleeps for it elsewhere.
inline bool pollUntil (const std::function<bool()>& condition, int timeoutMs = patientTimeoutMs, int intervalMs = 5)
{
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;

        if (auto* const messages = juce::MessageManager::getInstanceWithoutCreating();
            messages != nullptr && messages->isThisTheMessageThread())
            messages->runDispatchLoopUntil (intervalMs);
        else
            juce::Thread::sleep (intervalMs);
    }

    return true;
}
