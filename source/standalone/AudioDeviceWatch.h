#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <functional>
#include <optional>

// Watches the standalone program's audio device from the message thread. It keeps the
// device that the pedal plays through (its type, input and output names, rate and buffer
// size; a device chosen later in the settings replaces it). When that device stops
// delivering audio (a JACK or PipeWire server that went away, a USB interface unplugged) it
// says so in one line on standard error and in the program's status (the window's title),
// and opens exactly that device again every second, for as long as it takes, until audio
// flows again, which it says as well. Each attempt is an ordinary open, which a missing
// server or device refuses at once. A device named in the settings that is not there when
// the program starts is waited for in the same way.
//
// While it opens a device the program's input is held muted, and after every opening of a
// JACK device its inputs are kept from the program's own output (JackInputGuard).
class AudioDeviceWatch final : private juce::AudioIODeviceCallback, private juce::Timer, private juce::ChangeListener
{
public:
    // A device as the settings keep it.
    struct Device
    {
        juce::String type;
        juce::AudioDeviceManager::AudioDeviceSetup setup;

        // The device that the framework's saved audio settings name, if they name one.
        static std::optional<Device> fromSettings (const juce::XmlElement* audioSetup);
        juce::String describe() const;
    };

    struct Program
    {
        juce::AudioDeviceManager& deviceManager;
        // The program's input mute, which the watch holds on while it opens a device, and
        // whether the player has the input muted.
        std::atomic<bool>& inputMuted;
        std::function<bool()> playerMutesInput;
        // Shows a note beside the program's name ("audio device lost"), or none.
        std::function<void (const juce::String&)> showStatus;
        // Whether to say where the pedal plays once it does, as a program without a window does.
        bool announcePlaying = false;
    };

    // Starts watching. When no device opened and the settings named one, it is waited for.
    AudioDeviceWatch (Program program, std::optional<Device> wanted);
    ~AudioDeviceWatch() override;

    AudioDeviceWatch (const AudioDeviceWatch&) = delete;
    AudioDeviceWatch& operator= (const AudioDeviceWatch&) = delete;

    // Whether a device plays, or one is waited for.
    bool hasDevice() const;

private:
    enum class State
    {
        idle,    // no device chosen, or the player closed it
        playing, // audio flows
        lost     // the kept device stopped or is not there yet; it is opened again now and then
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
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void startPlaying();
    void reportLost();
    void openAgain();
    void guardInputs();
    void showStatus();

    Program program;
    std::optional<Device> kept;
    std::atomic<juce::uint32> callbacks { 0 };
    juce::uint32 callbacksAtLastTick = 0;
    int quietTicks = 0;
    int ticksSinceAttempt = 0;
    bool everPlayed = false;
    State state = State::idle;
    // The note on the inputs in the program's status, and the guard's last line.
    juce::String inputNote, reportedInputNote;
};
