// The standalone program: the framework's standalone window around the plug-in, with the
// audio settings dialog and the input muted against feedback until the player unmutes
// it. It says on standard error, and in the window's title, when no audio device opened,
// so that a machine without a sound card shows why nothing is heard, and when the device
// it plays through is lost and back (AudioDeviceWatch). On Linux, SIGTERM and SIGHUP quit
// it like a close request (QuitSignals), keeping the knobs and the audio settings.
#include "AudioDeviceWatch.h"
#if JUCE_LINUX
#include "QuitSignals.h"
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

namespace
{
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
        // Before the window shows: from then on a desktop may ask the program to quit.
#if JUCE_LINUX
        quitSignals = std::make_unique<QuitSignals> ([this] { systemRequestedQuit(); });
#endif
        const auto background =
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
        window = std::make_unique<juce::StandaloneFilterWindow> (
            getApplicationName(), background, settings.getUserSettings(), false);

        deviceWatch = std::make_unique<AudioDeviceWatch> (window->getDeviceManager(), *window);

        if (window->getDeviceManager().getCurrentAudioDevice() == nullptr)
        {
            std::cerr << getApplicationName() << ": no audio device could be opened, so nothing is heard; "
                      << "choose one under Options > Audio/MIDI Settings..." << std::endl;
            window->setName (getApplicationName() + " (no audio device)");
        }

        window->setVisible (true);
    }

    // Every way of quitting ends here, Ctrl+C's included, which the framework turns into a
    // quit without a close request: the pedal's settings are kept for the next start (the
    // window keeps the audio settings as it closes).
    void shutdown() override
    {
#if JUCE_LINUX
        quitSignals = nullptr;
#endif
        deviceWatch = nullptr;

        if (window != nullptr)
            window->pluginHolder->savePluginState();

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
    juce::ApplicationProperties settings;
    std::unique_ptr<juce::StandaloneFilterWindow> window;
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
