#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

// Watches the standalone program's audio device from the message thread. When the device
// stops delivering audio (a JACK server that went away, a USB interface unplugged) it says
// so in the window's title and in one line on standard error, and opens the chosen device
// again every few seconds until audio flows again, which it says as well. Each attempt is
// an ordinary open, which a missing server or device refuses at once.
class AudioDeviceWatch final : private juce::AudioIODeviceCallback, private juce::Timer
{
public:
    AudioDeviceWatch (juce::AudioDeviceManager& deviceManager, juce::TopLevelWindow& window);
    ~AudioDeviceWatch() override;

    AudioDeviceWatch (const AudioDeviceWatch&) = delete;
    AudioDeviceWatch& operator= (const AudioDeviceWatch&) = delete;

private:
    enum class State
    {
        idle,    // no device chosen, or none opened at start
        playing, // audio flows
        lost     // the chosen device stopped; it is opened again now and then
    };

    // Counts the device's callbacks, so the message thread can tell that audio flows. The
    // device manager adds this callback's output to the plug-in's: it writes silence.
    void audioDeviceIOCallbackWithContext (const float* const* inputChannelData,
                                           int numInputChannels,
                                           float* const* outputChannelData,
                                           int numOutputChannels,
                                           int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}

    void timerCallback() override;
    void reportLost();
    void reportFlowing();
    void openAgain();
    juce::String describeDevice() const;

    juce::AudioDeviceManager& deviceManager;
    juce::TopLevelWindow& window;
    const juce::String title;
    std::atomic<juce::uint32> callbacks { 0 };
    juce::uint32 callbacksAtLastTick = 0;
    int quietTicks = 0;
    int ticksSinceAttempt = 0;
    State state = State::idle;
};
