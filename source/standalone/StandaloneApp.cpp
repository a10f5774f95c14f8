// The standalone program: the framework's standalone window around the plug-in, with the
// audio settings dialog and the input muted against feedback until the player unmutes it;
// or, with --headless, the same pedal with no window and no display at all, for a pedal box
// (CommandLine). It says on standard error, and in the window's title, when no audio device
// opened, so that a machine without a sound card shows why nothing is heard, and when the
// device it plays through is lost and back, which it opens again for as long as that takes
// (AudioDeviceWatch). On Linux, SIGTERM and SIGHUP quit it like a close request
// (QuitSignals), keeping the knobs and the audio settings; without a display it says so and
// ends, where the framework's window would crash.
//
// It takes the place of the framework's StandaloneFilterApp
// (juce_audio_plugin_client/Standalone/juce_StandaloneFilterApp.cpp), which
// JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP leaves out; that class cannot be derived from here,
// as without the setting the framework creates the application itself. Kept from it: the
// settings file (the application's name, ".settings", ~/.config on Linux and the
// framework's default folder elsewhere), the name and version, more than one instance
// allowed, a StandaloneFilterWindow with the default colours and no other options, saving
// the settings at shutdown, and a quit request that first closes an open dialog and asks
// again 100 ms later. Different: the command line and its exit statuses, the headless
// player (a StandalonePluginHolder with no window), the audio device watch, the Linux quit
// signals, JACK input guard and display check, and the pedal's state saved at shutdown, on
// every way of quitting, where the framework's application saves it on a quit request only
// (its window's close button saves it too, here as there). Left out: kiosk mode and iOS's
// inter-app audio.
#include "../PluginProcessor.h"
#include "AudioDeviceWatch.h"
#include "CommandLine.h"
#if JUCE_LINUX
#include "JackInputGuard.h"
#include "QuitSignals.h"
#include "XDisplay.h"
#endif

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>

// The standalone window creates the processor through this header, which later versions
// of the framework keep in detail/ instead of utility/.
#if __has_include(<juce_audio_plugin_client/detail/juce_CreatePluginFilter.h>)
#include <juce_audio_plugin_client/detail/juce_CreatePluginFilter.h>
#else
#include <juce_audio_plugin_client/utility/juce_CreatePluginFilter.h>
#endif

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <iostream>
#include <variant>

namespace
{
// Exit statuses: 1 when the program cannot play at all, 2 for a command line it cannot take.
constexpr int cannotPlay = 1;
constexpr int badCommandLine = 2;

class StandaloneApp final : public juce::JUCEApplication
{
public:
    StandaloneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        // ~/.config/ZM-5 Compressor.settings on Linux; on Windows the framework's default,
        // %APPDATA%\ZM-5 Compressor\ZM-5 Compressor.settings.
#if JUCE_LINUX
        options.folderName = "~/.config";
#endif
        settings.setStorageParameters (options);
    }

    const juce::String getApplicationName() override
    {
        return JucePlugin_Name;
    }
    const juce::String getApplicationVersion() override
    {
        return JucePlugin_VersionString;
    }
    bool moreThanOneInstanceAllowed() override
    {
        return true;
    }

    void initialise (const juce::String&) override
    {
        const auto parsed = CommandLine::parse (getCommandLineParameterArray());

        if (std::holds_alternative<CommandLine::ShowHelp> (parsed))
        {
            std::cout << CommandLine::usage (
                juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFileName());
            end (0);
            return;
        }

        if (const auto* error = std::get_if<CommandLine::Error> (&parsed))
        {
            say (error->message + " (see --help)");
            end (badCommandLine);
            return;
        }

        const auto& options = std::get<CommandLine::Options> (parsed);

        if (const auto error = useDeviceOptions (options); error.isNotEmpty())
        {
            say (error + " (see --help)");
            end (badCommandLine);
            return;
        }

        // Before the window shows: from then on a desktop may ask the program to quit.
#if JUCE_LINUX
        quitSignals = std::make_unique<QuitSignals> ([this] { systemRequestedQuit(); });
        JackInputGuard::quietenLibrary();

        if (! options.headless && ! canOpenXDisplay())
        {
            say ("no X display could be opened (DISPLAY is " +
                 juce::SystemStats::getEnvironmentVariable ("DISPLAY", "not set").quoted() +
                 "); start it with --headless to play without a window");
            end (cannotPlay);
            return;
        }
#endif

        if (options.headless)
            startHeadless (options);
        else
            startWindowed (options);
    }

    // Every way of quitting ends here, Ctrl+C's included, which the framework turns into a
    // quit without a close request: the pedal's settings are kept for the next start (the
    // player holder keeps the audio settings as it goes).
    void shutdown() override
    {
#if JUCE_LINUX
        quitSignals = nullptr;
#endif
        deviceWatch = nullptr;

        if (auto* player = pluginHolder())
            player->savePluginState();

        // A headless run plays its input unmuted, and leaves the window's setting as it was.
        if (headless != nullptr)
            headless->getMuteInputValue() = savedInputMute;

        headless = nullptr;
        window = nullptr;
        settings.saveIfNeeded();
    }

    // An open dialog is closed first.
    void systemRequestedQuit() override
    {
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
            juce::Timer::callAfterDelay (100, [] { juce::JUCEApplicationBase::getInstance()->systemRequestedQuit(); });
        else
            quit();
    }

private:
    static void say (const juce::String& line)
    {
        std::cerr << JucePlugin_Name << ": " << line << std::endl;
    }

    void end (int status)
    {
        setApplicationReturnValue (status);
        quit();
    }

    juce::StandalonePluginHolder* pluginHolder() const
    {
        return window != nullptr ? window->pluginHolder.get() : headless.get();
    }

    // The audio device on the command line replaces the saved one, before the player opens it.
    juce::String useDeviceOptions (const CommandLine::Options& options)
    {
        if (options.deviceType.isEmpty() && options.inputDevice.isEmpty() && options.outputDevice.isEmpty() &&
            ! options.sampleRate.has_value() && ! options.bufferSize.has_value())
            return {};

        auto* userSettings = settings.getUserSettings();
        auto setup = userSettings->getXmlValue ("audioSetup");

        if (setup == nullptr)
            setup = std::make_unique<juce::XmlElement> ("DEVICESETUP");

        if (options.deviceType.isNotEmpty())
        {
            // The systems this build offers, made without looking for their devices.
            juce::OwnedArray<juce::AudioIODeviceType> systems;
            juce::AudioDeviceManager().createAudioDeviceTypes (systems);
            juce::StringArray types;

            for (const auto* type : systems)
                types.add (type->getTypeName());

            if (! types.contains (options.deviceType))
                return "there is no audio system " + options.deviceType.quoted() + " here; there are " +
                       types.joinIntoString (", ");

            // Another system's device names mean nothing to this one.
            if (options.deviceType != setup->getStringAttribute ("deviceType"))
                for (const auto* attribute :
                     { "audioInputDeviceName", "audioOutputDeviceName", "audioDeviceInChans", "audioDeviceOutChans" })
                    setup->removeAttribute (attribute);

            setup->setAttribute ("deviceType", options.deviceType);
        }

        if (options.inputDevice.isNotEmpty())
            setup->setAttribute ("audioInputDeviceName", options.inputDevice);

        if (options.outputDevice.isNotEmpty())
            setup->setAttribute ("audioOutputDeviceName", options.outputDevice);

        if (options.sampleRate.has_value())
            setup->setAttribute ("audioDeviceRate", *options.sampleRate);

        if (options.bufferSize.has_value())
            setup->setAttribute ("audioDeviceBufferSize", *options.bufferSize);

        userSettings->setValue ("audioSetup", setup.get());
        return {};
    }

    // The knobs and the footswitch on the command line replace the restored ones.
    static void useKnobOptions (juce::AudioProcessor& processor, const CommandLine::Options& options)
    {
        for (auto* parameter : processor.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);

            if (ranged == nullptr)
                continue;

            if (const auto* knob = options.knobs.getVarPointer (ranged->paramID))
                ranged->setValueNotifyingHost (ranged->convertTo0to1 (static_cast<float> (*knob)));
            else if (ranged->paramID == ParameterIds::bypass && options.bypass.has_value())
                ranged->setValueNotifyingHost (*options.bypass ? 1.0f : 0.0f);
        }
    }

    std::unique_ptr<AudioDeviceWatch> watch (juce::StandalonePluginHolder& player,
                                             std::function<void (const juce::String&)> showStatus)
    {
        const auto wanted =
            AudioDeviceWatch::Device::fromSettings (settings.getUserSettings()->getXmlValue ("audioSetup").get());
        return std::make_unique<AudioDeviceWatch> (
            AudioDeviceWatch::Program { player.deviceManager,
                                        player.muteInput,
                                        [&player] { return static_cast<bool> (player.getMuteInputValue().getValue()); },
                                        std::move (showStatus),
                                        window == nullptr },
            wanted);
    }

    void startWindowed (const CommandLine::Options& options)
    {
        const auto background =
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
        window = std::make_unique<juce::StandaloneFilterWindow> (
            getApplicationName(), background, settings.getUserSettings(), false);
        useKnobOptions (*window->pluginHolder->processor, options);

        deviceWatch = watch (
            *window->pluginHolder,
            [this] (const juce::String& status)
            { window->setName (getApplicationName() + (status.isEmpty() ? juce::String() : " (" + status + ")")); });

        if (! deviceWatch->hasDevice())
        {
            say ("no audio device could be opened, so nothing is heard; choose one under Options > Audio/MIDI "
                 "Settings...");
            window->setName (getApplicationName() + " (no audio device)");
        }

        window->setVisible (true);
    }

    void startHeadless (const CommandLine::Options& options)
    {
        headless = std::make_unique<juce::StandalonePluginHolder> (settings.getUserSettings(), false);
        savedInputMute = headless->getMuteInputValue().getValue();
        headless->getMuteInputValue() = false;
        useKnobOptions (*headless->processor, options);
        deviceWatch = watch (*headless, [] (const juce::String&) {});

        if (! deviceWatch->hasDevice())
        {
            say ("no audio device could be opened, and none is set to wait for; name one with --device-type, "
                 "--input and --output");
            end (cannotPlay);
        }
    }

    juce::ApplicationProperties settings;
    std::unique_ptr<juce::StandaloneFilterWindow> window;
    std::unique_ptr<juce::StandalonePluginHolder> headless;
    juce::var savedInputMute;
    std::unique_ptr<AudioDeviceWatch> deviceWatch;
#if JUCE_LINUX
    std::unique_ptr<QuitSignals> quitSignals;
#endif
};
} // namespace

// The framework's standalone entry point creates the application through this.
juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new StandaloneApp();
}
