#pragma once

#include <juce_events/juce_events.h>

// The framework's message loop inside an LV2 host, which runs no loop of the framework's own.
// While no pedal face is open a background thread dispatches the messages (timers, async
// updates); while one is open the host's UI thread dispatches them from the UI's idle calls,
// as X11 windows must be served by the thread that made them.
//
// This follows the framework's own loop for its plug-in clients on Linux, MessageThread and
// HostDrivenEventLoop in juce_audio_plugin_client/utility/juce_LinuxMessageThread.h (an
// internal header of its LV2 and VST clients). HostDriven does what HostDrivenEventLoop does.
// BackgroundThread keeps MessageThread's start, stop and hand-over, and differs in that its
// thread waits in the system's queue for the next message or window event instead of
// polling it every millisecond (so stop() posts an empty message to wake it), runs at the
// default priority instead of a high one, waits for the thread to start without a time
// limit, and neither opens the X connection itself nor stops the message manager's dispatch
// loop when it goes.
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
