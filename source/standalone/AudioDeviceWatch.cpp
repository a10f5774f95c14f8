#include "AudioDeviceWatch.h"

#include <iostream>

namespace
{
constexpr int tickMs = 250;

// An open device that has called back nothing for this long has stopped: even a large buffer
// at a low rate (8192 samples at 22.05 kHz) calls back five times as often.
constexpr int quietTicksUntilLost = 2000 / tickMs;

constexpr int ticksBetweenAttempts = 2000 / tickMs;
} // namespace

AudioDeviceWatch::AudioDeviceWatch (juce::AudioDeviceManager& manager, juce::TopLevelWindow& windowToTitle) :
    deviceManager (manager),
    window (windowToTitle),
    title (windowToTitle.getName())
{
    deviceManager.addAudioCallback (this);
    startTimer (tickMs);
}

AudioDeviceWatch::~AudioDeviceWatch()
{
    stopTimer();
    deviceManager.removeAudioCallback (this);
}

void AudioDeviceWatch::audioDeviceIOCallbackWithContext (const float* const*,
                                                         int,
                                                         float* const* outputChannelData,
                                                         int numOutputChannels,
                                                         int numSamples,
                                                         const juce::AudioIODeviceCallbackContext&)
{
    for (auto channel = 0; channel < numOutputChannels; ++channel)
        if (outputChannelData[channel] != nullptr)
            juce::FloatVectorOperations::clear (outputChannelData[channel], numSamples);

    callbacks.fetch_add (1, std::memory_order_relaxed);
}

void AudioDeviceWatch::timerCallback()
{
    const auto count = callbacks.load (std::memory_order_relaxed);
    const auto flowing = count != callbacksAtLastTick;
    callbacksAtLastTick = count;

    auto* device = deviceManager.getCurrentAudioDevice();
    const auto open = device != nullptr && device->isOpen();

    switch (state)
    {
        case State::idle:
            // A device chosen in the settings after none opened at start.
            if (flowing && open)
            {
                state = State::playing;
                quietTicks = 0;
                window.setName (title);
            }
            break;

        case State::playing:
            quietTicks = flowing ? 0 : quietTicks + 1;

            // A device closed by the player (no device chosen in the settings) is not lost.
            if (device == nullptr)
                state = State::idle;
            else if (! open || quietTicks >= quietTicksUntilLost)
                reportLost();
            break;

        case State::lost:
            if (flowing && open)
                reportFlowing();
            else if (++ticksSinceAttempt >= ticksBetweenAttempts)
                openAgain();
            break;
    }
}

void AudioDeviceWatch::reportLost()
{
    state = State::lost;
    ticksSinceAttempt = 0;
    window.setName (title + " (audio device lost)");
    std::cerr << title << ": the audio device " << describeDevice()
              << " stopped; it is opened again every few seconds until it is back" << std::endl;
}

void AudioDeviceWatch::reportFlowing()
{
    state = State::playing;
    quietTicks = 0;
    window.setName (title);
    std::cerr << title << ": the audio device " << describeDevice() << " is back" << std::endl;
}

// The device is closed and opened again with the settings it had; its type looks for its
// devices anew first, as a server that has come back (JACK's) may offer them again.
void AudioDeviceWatch::openAgain()
{
    ticksSinceAttempt = 0;
    deviceManager.closeAudioDevice();

    if (auto* type = deviceManager.getCurrentDeviceTypeObject())
        type->scanForDevices();

    deviceManager.restartLastAudioDevice();
}

juce::String AudioDeviceWatch::describeDevice() const
{
    const auto setup = deviceManager.getAudioDeviceSetup();
    const auto name = setup.outputDeviceName.isNotEmpty() ? setup.outputDeviceName : setup.inputDeviceName;
    return "\"" + name + "\" (" + deviceManager.getCurrentAudioDeviceType() + ")";
}
