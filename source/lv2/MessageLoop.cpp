// The framework's plug-in message loop as this project runs it; MessageLoop.h says how it
// differs from the framework's own (juce_audio_plugin_client/utility/juce_LinuxMessageThread.h).
#include "MessageLoop.h"

// The framework's per-message dispatcher, which its own plug-in clients drive the same way.
#if JUCE_MAJOR_VERSION >= 8
namespace juce::detail
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}
using juce::detail::dispatchNextMessageOnSystemQueue;
#else
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}
using juce::dispatchNextMessageOnSystemQueue;
#endif

namespace Lv2MessageLoop
{
BackgroundThread::BackgroundThread() :
    juce::Thread ("ZM-5 Compressor messages")
{
    start();
}

BackgroundThread::~BackgroundThread()
{
    stop();
}

void BackgroundThread::start()
{
    isMessageThread.reset();

    if (startThread())
        isMessageThread.wait (-1.0);
}

void BackgroundThread::stop()
{
    if (! isThreadRunning())
        return;

    signalThreadShouldExit();
    // Wakes the loop, which sleeps until a message or a window event arrives.
    juce::MessageManager::callAsync ([] {});
    stopThread (-1);
}

void BackgroundThread::run()
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    isMessageThread.signal();

    while (! threadShouldExit())
        dispatchNextMessageOnSystemQueue (false);
}

HostDriven::HostDriven()
{
    background->stop();
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
}

HostDriven::~HostDriven()
{
    background->start();
}

void HostDriven::dispatchPending()
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();

    while (dispatchNextMessageOnSystemQueue (true))
    {
    }
}
} // namespace Lv2MessageLoop
