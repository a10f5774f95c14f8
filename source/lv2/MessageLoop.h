#pragma once

#include <juce_events/juce_events.h>

// The framework's message loop inside an LV2 host, which runs no loop of the framework's own.
// While no pedal face is open a background thread dispatches the messages (timers, async
// updates); while one is open the host's UI thread dispatches them from the UI's idle calls,
// as X11 windows must be served by the thread that made them.
namespace Lv2MessageLoop
{
class BackgroundThread final : private juce::Thread
{
public:
    BackgroundThread();
    ~BackgroundThread() override;

    void start();
    void stop();

private:
    void run() override;

    juce::WaitableEvent isMessageThread;

    JUCE_DECLARE_NON_COPYABLE (BackgroundThread)
};

// Shared by the open faces (through juce::SharedResourcePointer): the background thread
// stops when the first face opens and starts again when the last one closes.
class HostDriven final
{
public:
    HostDriven();
    ~HostDriven();

    // Dispatches every message and window event that is waiting, then returns.
    void dispatchPending();

private:
    juce::SharedResourcePointer<BackgroundThread> background;

    JUCE_DECLARE_NON_COPYABLE (HostDriven)
};
} // namespace Lv2MessageLoop
