/*
 * Keeps the program's audio device running: a silent audio callback counts the device's calls, and
 * a timer compares that count from tick to tick to tell whether sound is flowing. Three states
 * follow from this: idle, playing and lost. While sound flows, the device's type and setup are
 * kept, and once it is lost they are used to open it again until callbacks return. The counter is
 * how the callback reports to the timer's code. On Linux, each opening or change of a JACK device
 * also has its input connections checked, and the resulting notes join the state in the status
 * text.
 */
#include "AudioDeviceWatch.h"

#if JUCE_LINUX
#include "JackInputGuard.h"
#endif

#include <iostream>

namespace
{
constexpr int tickMs = 250;

// An open device that has called back nothing for this long has stopped: even a large buffer
// at a low rate (8192 samples at 22.05 kHz) calls back five times as often.
constexpr int quietTicksUntilLost = 2000 / tickMs;

// A refused attempt costs a look for the device type's devices and one failed open.
constexpr int ticksBetweenAttempts = 1000 / tickMs;

const juce::String programName { JucePlugin_Name };

void say (const juce::String& line)
{
    std::cerr << programName << ": " << line << std::endl;
}
} // namespace

// One device name is enough, so an output-only or input-only setup is accepted; without a type, or
// with both names empty, there is nothing that could be opened again.
std::optional<AudioDeviceWatch::Device> AudioDeviceWatch::Device::fromSettings (const juce::XmlElement* audioSetup)
{
    if (audioSetup == nullptr || ! audioSetup->hasTagName ("DEVICESETUP"))
        return std::nullopt;

    Device device;
    device.type = audioSetup->getStringAttribute ("deviceType");
    device.setup.inputDeviceName = audioSetup->getStringAttribute ("audioInputDeviceName");
    device.setup.outputDeviceName = audioSetup->getStringAttribute ("audioOutputDeviceName");
    device.setup.sampleRate = audioSetup->getDoubleAttribute ("audioDeviceRate");
    device.setup.bufferSize = audioSetup->getIntAttribute ("audioDeviceBufferSize");

    if (device.type.isEmpty() || (device.setup.inputDeviceName.isEmpty() && device.setup.outputDeviceName.isEmpty()))
        return std::nullopt;

    return device;
}

juce::String AudioDeviceWatch::Device::describe() const
{
    const auto& name = setup.outputDeviceName.isNotEmpty() ? setup.outputDeviceName : setup.inputDeviceName;
    return name.quoted() + " (" + type + ")";
}

// A device that is already open is not taken as playing here: timerCallback does that once
// callbacks have arrived. Only a wanted device that is not open starts as lost, with kept filled
// first, as the lost state's openAgain and messages dereference it.
AudioDeviceWatch::AudioDeviceWatch (Program programToWatch, std::optional<Device> wanted) :
    program (std::move (programToWatch))
{
    auto& manager = program.deviceManager;
    manager.addAudioCallback (this);
    manager.addChangeListener (this);

    if (manager.getCurrentAudioDevice() != nullptr)
        guardInputs();
    else if (wanted.has_value())
    {
        kept = std::move (wanted);
        state = State::lost;
        say ("the audio device " + kept->describe() +
             " could not be opened; it is opened again every second until it is there");
    }

    showStatus();
    startTimer (tickMs);
}

// The timer stops first, so that no tick reopens a device during the teardown. Once
// removeAudioCallback has returned, the device manager no longer calls this object.
AudioDeviceWatch::~AudioDeviceWatch()
{
    stopTimer();
    program.deviceManager.removeChangeListener (this);
    program.deviceManager.removeAudioCallback (this);
}

// True in the lost state as well, when no device may be open but one is still being sought.
bool AudioDeviceWatch::hasDevice() const
{
    return state != State::idle || program.deviceManager.getCurrentAudioDevice() != nullptr;
}

void AudioDeviceWatch::audioDeviceIOCallbackWithContext (const float* const*,
                                                         int,
                                                         float* const* outputChannelData,
                                                         int numOutputChannels,
                                                         int numSamples,
                                                         const juce::AudioIODeviceCallbackContext&)
{
    // The buffers may hold anything on entry, and the device manager mixes the outputs of its
    // callbacks, so silence leaves the others' sound unchanged.
    for (auto channel = 0; channel < numOutputChannels; ++channel)
        if (outputChannelData[channel] != nullptr)
            juce::FloatVectorOperations::clear (outputChannelData[channel], numSamples);

    // Relaxed order is enough, as the timer looks only at whether the count has changed and reads
    // no other data on the strength of it.
    callbacks.fetch_add (1, std::memory_order_relaxed);
}

void AudioDeviceWatch::timerCallback()
{
    const auto count = callbacks.load (std::memory_order_relaxed);
    const auto flowing = count != callbacksAtLastTick;
    callbacksAtLastTick = count;

    auto& manager = program.deviceManager;
    auto* device = manager.getCurrentAudioDevice();
    const auto open = device != nullptr && device->isOpen();

    switch (state)
    {
        case State::idle:
            // A device opened at start, or chosen in the settings after none opened.
            if (flowing && open)
                startPlaying();
            break;

        case State::playing:
            // Any callback since the last tick starts the count afresh; eight quiet ticks in a
            // row, 8 * 250 ms = 2 s, make the device lost.
            quietTicks = flowing ? 0 : quietTicks + 1;

            // A device closed by the player (no device chosen in the settings) is not lost.
            if (device == nullptr)
            {
                state = State::idle;
                showStatus();
            }
            else if (! open || quietTicks >= quietTicksUntilLost)
                reportLost();
            else if (flowing)
                kept = Device { manager.getCurrentAudioDeviceType(), manager.getAudioDeviceSetup() };
            // Refreshed only while sound flows, so a failing device cannot replace the last setup
            // that worked.
            break;

        case State::lost:
            // An attempt only opens the device; the state changes at a later tick, when callbacks
            // prove that it runs. Until then every fourth tick, once a second, tries again.
            if (flowing && open)
                startPlaying();
            else if (++ticksSinceAttempt >= ticksBetweenAttempts)
                openAgain();
            break;
    }
}

void AudioDeviceWatch::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // A device chosen in the settings, or a change of the JACK graph around it.
    guardInputs();
}

void AudioDeviceWatch::startPlaying()
{
    // Read before the state is overwritten, just as everPlayed is set only after the messages: a
    // device that was missing at start is announced as playing, not as back.
    const auto wasLost = state == State::lost;
    state = State::playing;
    quietTicks = 0;
    kept = Device { program.deviceManager.getCurrentAudioDeviceType(), program.deviceManager.getAudioDeviceSetup() };

    if (wasLost && everPlayed)
        say ("the audio device " + kept->describe() + " is back");
    else if (wasLost || program.announcePlaying)
        say ("playing through " + kept->describe() + " at " + juce::String (kept->setup.sampleRate) +
             " Hz, in buffers of " + juce::String (kept->setup.bufferSize) + " samples");

    everPlayed = true;
    showStatus();
}

void AudioDeviceWatch::reportLost()
{
    state = State::lost;
    // The first attempt therefore comes a full second after the loss, at the fourth tick from
    // here.
    ticksSinceAttempt = 0;
    say ("the audio device " + kept->describe() + " stopped; it is opened again every second until it is back");
    showStatus();
}

// The kept device is opened again with the settings it had, its type looking for its devices
// anew first, as a server that has come back (JACK's) may offer them again. The framework's
// own reopening (restartLastAudioDevice) forgets the device after its first refusal.
void AudioDeviceWatch::openAgain()
{
    ticksSinceAttempt = 0;
    auto& manager = program.deviceManager;
    // Input stays muted until guardInputs has looked at the new connections, so that the program's
    // own output cannot be heard looping through them; the player's own choice is restored last,
    // whether or not the device opened.
    program.inputMuted = true;
    // With a device still present, the manager would take an unchanged setup as already in force
    // and open nothing.
    manager.closeAudioDevice();

    // The setup names devices of the current type, so the type has to be right before the scan and
    // the opening. The false here and below keeps the attempt from counting as the user's choice
    // of device.
    if (manager.getCurrentAudioDeviceType() != kept->type)
        manager.setCurrentAudioDeviceType (kept->type, false);

    if (auto* type = manager.getCurrentDeviceTypeObject())
        type->scanForDevices();

    // An empty string means success; after an error the state stays lost and the next attempt
    // follows.
    if (manager.setAudioDeviceSetup (kept->setup, false).isEmpty())
        guardInputs();

    program.inputMuted = program.playerMutesInput();
}

void AudioDeviceWatch::guardInputs()
{
#if JUCE_LINUX
    auto* device = program.deviceManager.getCurrentAudioDevice();

    if (device == nullptr || ! device->isOpen() || device->getTypeName() != "JACK")
        return;

    const auto guarded = JackInputGuard::guardInputs (programName);

    if (guarded.loopedThrough.isNotEmpty())
    {
        const auto note = guarded.capturedFrom.isNotEmpty()
                              ? "the inputs take the capture ports of " + guarded.capturedFrom.quoted() + " instead of "
                              : "the inputs are left unconnected, as no capture device was found, instead of ";
        const auto line = note + "the ports of " + guarded.loopedThrough.quoted() +
                          ", which carry the program's own output; connect an input to \"" + programName +
                          ":in_1\" and \"in_2\" (with pw-link or qpwgraph, for example)";

        // Device changes can bring the same finding again and again, so a line is printed only
        // when it differs from the last one.
        if (line != reportedInputNote)
            say (line);

        reportedInputNote = line;
    }

    // A result with neither a loop nor connected inputs leaves the note as it was: once loops were
    // found and the inputs left open, it stays until a later call finds them connected.
    const auto unconnected = guarded.loopedThrough.isNotEmpty() && ! guarded.inputsConnected;

    if (unconnected || guarded.inputsConnected)
    {
        inputNote = unconnected ? "inputs not connected" : juce::String();
        showStatus();
    }
#endif
}

// Both notes can stand together, as "audio device lost, inputs not connected"; with neither, an
// empty text clears the status.
void AudioDeviceWatch::showStatus()
{
    juce::StringArray notes;

    if (state == State::lost)
        notes.add (everPlayed ? "audio device lost" : "no audio device");

    if (inputNote.isNotEmpty())
        notes.add (inputNote);

    program.showStatus (notes.joinIntoString (", "));
}
