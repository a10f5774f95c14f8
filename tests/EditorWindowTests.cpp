#include "EditorTestHelpers.h"
#include "HostedFormats.h"
#include "MemoryUsage.h"
#include "ScreenFace.h"

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <vector>

// The built bundles hosted as a host loads them, once per format, their editor opened in
// a real window on an X display and clicked with a real pointer. ctest runs these through
// tests/run-with-display.sh, which provides the display and a window manager.
namespace
{
using namespace EditorTestHelpers;
using namespace X11Windows;

class EditorWindowBase : public testing::Test
{
protected:
    virtual HostedFormats::Format format() const = 0;

    void SetUp() override
    {
        ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << needsADisplay;

        plugin = std::make_unique<HostedFormats::HostedPlugin> (format());
        ASSERT_TRUE (plugin->found());

        juce::String error;
        instance = plugin->createInstance (48000.0, silence.getNumSamples(), error);
        ASSERT_NE (instance, nullptr) << error;
        instance->prepareToPlay (48000.0, silence.getNumSamples());

        // The footswitch's own parameter, named like the host's bypass but not that one.
        for (auto* parameter : instance->getParameters())
            if (bypass == nullptr && parameter != instance->getBypassParameter() && parameter->getName (64) == "Bypass")
                bypass = parameter;

        ASSERT_NE (bypass, nullptr);
        ASSERT_NE (bypass, instance->getBypassParameter());
        instance->addListener (&host);
    }

    void TearDown() override
    {
        if (instance != nullptr)
            instance->removeListener (&host);
    }

    // Opens the editor in a window, waits until it shows, lets the caller look and closes it.
    void openAndClose (const std::function<void()>& whileOpen = [] {})
    {
        const auto editor = openEditor (*instance);
        ASSERT_NE (editor, nullptr);
        const HostWindow window (*editor);
        ASSERT_TRUE (pollUntil ([&] { return editor->isShowing() && editor->getWidth() == 360; }));
        pumpFor (5);
        whileOpen();
    }

    // What a test does with the editor once the plug-in's window is embedded: it gets where
    // the footswitch is on the screen, and a wait that finds the footswitch again after the
    // window manager has moved the window (false if the plug-in's window is no longer under it).
    using WhileEmbedded =
        std::function<void (juce::Point<int>& footswitch, const std::function<bool()>& waitForThePlugInsWindow)>;

    // Opens the editor in a window, checks its size, waits until the plug-in's window is
    // embedded under the footswitch, lets the test work and closes the editor.
    //
    // The framework's LV2 hosting now and then leaves its embedding of the plug-in's window
    // unfinished: its own embedding window stays at 1 x 1, or the whole host window at the
    // editor's first 128 x 128, and the plug-in's window never comes under the footswitch.
    // Such an opening is closed, with nothing done, and the editor opened again, six times at
    // most. An embedding that has not finished after 20 s never does.
    void openEmbedded (const WhileEmbedded& whileEmbedded)
    {
        constexpr auto openings = 6;

        for (auto opening = 1; opening <= openings; ++opening)
        {
            if (openOnceEmbedded (whileEmbedded) || HasFailure())
                return;

            std::cout << "the host's embedding of the plug-in's window did not finish; opening the editor again"
                      << std::endl;
        }

        FAIL() << "the plug-in's window never came under the footswitch in " << openings << " openings";
    }

    // One opening of openEmbedded: false if the plug-in's window never came under the
    // footswitch, and so the test did nothing.
    bool openOnceEmbedded (const WhileEmbedded& whileEmbedded)
    {
        const auto editor = openEditor (*instance);
        EXPECT_NE (editor, nullptr);

        if (editor == nullptr)
            return false;

        const HostWindow window (*editor);

        EXPECT_TRUE (pollUntil ([&] { return editor->isShowing() && editor->getWidth() == 360; }));
        EXPECT_EQ (editor->getWidth(), 360);
        EXPECT_EQ (editor->getHeight(), 400);
        EXPECT_FALSE (editor->isResizable());

        // The click must go to the plug-in's own window, of the editor's size, with the
        // footswitch where the editor has it: the framework's idea of its windows' bounds
        // runs ahead of the server's, and a click on one of the host's windows never reaches
        // the plug-in. The server has that window under the footswitch only once the window
        // manager has placed the host's window and the plug-in's window is embedded in it
        // (the LV2 editor is embedded in two steps, and its size comes late).
        const auto hostWindow = static_cast<xcb_window_t> (
            reinterpret_cast<std::uintptr_t> (editor->getTopLevelComponent()->getPeer()->getNativeHandle()));
        const juce::Point<int> footswitchInEditor { 180, 322 };
        auto footswitch = editor->localPointToGlobal (footswitchInEditor);
        const auto waitUpTo = [&] (int timeoutMs)
        {
            return pollUntil (
                [&]
                {
                    footswitch = editor->localPointToGlobal (footswitchInEditor);
                    const auto under = windowUnder (footswitch, hostWindow);
                    return ! under.madeBySameClient && under.size == juce::Rectangle<int> { 360, 400 } &&
                           under.local == footswitchInEditor;
                },
                timeoutMs);
        };
        const std::function<bool()> waitForThePlugInsWindow = [&] { return waitUpTo (patientTimeoutMs); };
        constexpr auto embeddingTimeoutMs = 20000;

        if (! waitUpTo (embeddingTimeoutMs))
        {
            std::cout << "under the footswitch is " << windowUnder (footswitch, hostWindow).toString() << std::endl;
            return false;
        }

        whileEmbedded (footswitch, waitForThePlugInsWindow);
        return true;
    }

    // Opens the editor, clicks its footswitch with the X pointer and waits until the host
    // sees the bypass at the expected value.
    void openClickAndClose (float expectedBypass)
    {
        openEmbedded (
            [&] (juce::Point<int>& footswitch, const std::function<bool()>& waitForThePlugInsWindow)
            {
                // An LV2 face learns the host's values from the port events that the host sends
                // after it has opened it: as a player looks before stomping, the click waits, for
                // a few seconds at most, until the face shows the footswitch where the host has it.
                const auto display = openDisplay();
                pollUntil (
                    [&]
                    { return ScreenFace::ledIsLitOnScreen (display.get(), footswitch) == (bypass->getValue() < 0.5f); },
                    5000);

                // On a busy machine the window manager may place the frame once more after the
                // embedding, so that the click lands where the footswitch was. Only such a click
                // is made again, where the footswitch is now; a click on the footswitch that does
                // not reach the host fails the test.
                constexpr auto clicks = 3;

                for (auto click = 1; click <= clicks; ++click)
                {
                    pumpFor (300);
                    const auto clickedAt = footswitch;
                    EXPECT_TRUE (clickOnScreen (clickedAt));

                    if (pollUntil (
                            [&]
                            {
                                runOneBlock();
                                return bypass->getValue() == expectedBypass;
                            }))
                        return;

                    if (! waitForThePlugInsWindow() || footswitch == clickedAt)
                        break;

                    std::cout
                        << "the window manager moved the window while it was clicked; clicking the footswitch again"
                        << std::endl;
                }

                ADD_FAILURE() << "the hosted bypass is " << bypass->getValue();
            });
    }

    // The audio a host keeps running: an LV2 editor's changes reach the plug-in, and come
    // back to the host, in the messages of the blocks it processes.
    void runOneBlock()
    {
        juce::MidiBuffer midi;
        silence.clear();
        instance->processBlock (silence, midi);
    }

    std::unique_ptr<HostedFormats::HostedPlugin> plugin;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::AudioProcessorParameter* bypass = nullptr;
    juce::AudioBuffer<float> silence { 2, 512 };
    HostLog host;
};

class EditorWindow : public EditorWindowBase, public testing::WithParamInterface<HostedFormats::Format>
{
protected:
    HostedFormats::Format format() const override
    {
        return GetParam();
    }
};

INSTANTIATE_TEST_SUITE_P (Formats, EditorWindow, testing::ValuesIn (HostedFormats::all), HostedFormats::testNameOf);

// The framework's own LV2 hosting cannot take an editor closed while it is still being
// embedded: its embedding window posts a callback without a guard on the embedded window's
// configure events, and now and then leaves the embedded window at its first 128 x 128.
// The rapid openings of the heap test below hit both, so that test runs for the VST3, and
// the LV2 editor is opened, clicked and closed by the two tests above.
class Vst3EditorWindow : public EditorWindowBase
{
protected:
    HostedFormats::Format format() const override
    {
        return HostedFormats::Format::vst3;
    }
};

TEST_P (EditorWindow, FootswitchClickReachesTheHostAsOneChange)
{
    openClickAndClose (1.0f);

    // Both formats report the click as one gesture. The framework's LV2 hosting reports the
    // UI's touches at once and the value the UI writes to the port after the next block,
    // so for the LV2 the change comes after the gesture's end.
    const auto index = juce::String (bypass->getParameterIndex());
    const auto begin = "begin " + index;
    const auto change = "change " + index + " to 1";
    const auto end = "end " + index;
    const auto expected = format() == HostedFormats::Format::vst3 ? std::vector<juce::String> { begin, change, end }
                                                                  : std::vector<juce::String> { begin, end, change };
    EXPECT_EQ (host.events, expected);
}

// The host turns the footswitch on and off while the face is open, as a DAW's automation
// does: it sets the value and goes on processing blocks. After each change the face's LED
// on the screen shows it. The first changes come while the X server is still exposing the
// new window, whose repaints then come between the editor's polls.
TEST_P (EditorWindow, TheOpenFaceFollowsTheHostsChanges)
{
    const auto display = openDisplay();
    ASSERT_NE (display, nullptr);

    openEmbedded (
        [&] (juce::Point<int>& footswitch, const std::function<bool()>& waitForThePlugInsWindow)
        {
            // The LED is read where the footswitch is now, as the window manager may still
            // move the window.
            const auto ledShows = [&] (bool lit)
            {
                return pollUntil (
                    [&]
                    {
                        runOneBlock();
                        return waitForThePlugInsWindow() &&
                               ScreenFace::ledIsLitOnScreen (display.get(), footswitch) == lit;
                    });
            };

            ASSERT_TRUE (ledShows (true)) << "the face never showed its lit LED";

            constexpr auto presses = 5;

            for (auto press = 1; press <= presses; ++press)
            {
                SCOPED_TRACE ("press " + juce::String (press));
                bypass->setValueNotifyingHost (1.0f);
                ASSERT_TRUE (ledShows (false)) << "the face did not follow the host to bypassed";
                bypass->setValueNotifyingHost (0.0f);
                ASSERT_TRUE (ledShows (true)) << "the face did not follow the host back";
            }
        });
}

// Leaks of the plug-in's objects are reported when the bundle unloads at exit; ctest
// fails this test on that report.
TEST_P (EditorWindow, OpensAndClosesManyTimesWithAWorkingFootswitch)
{
    constexpr int openings = 20;

    for (auto opening = 0; opening < openings; ++opening)
    {
        SCOPED_TRACE ("opening " + juce::String (opening + 1));
        openClickAndClose (opening % 2 == 0 ? 1.0f : 0.0f);

        if (HasFailure())
            return;

        EXPECT_EQ (instance->getActiveEditor(), nullptr);
    }
}

// The bundle shares the process's heap, so its editor's memory shows in the same count.
// After a warm-up that fills the caches of the framework, the bundle's copy of it and the
// X connection, 200 more openings in a window must not keep the editor: the heap may grow
// by less than half of what one open editor with its window holds, per opening, which a
// leak of the editor, its window or its knobs would exceed. Through the hosted path the
// heap does grow by some 3 to 5 KiB per opening (a plain component in the same window
// grows it by 0.25 KiB, the editor opened in-process not at all); the figures are printed.
// Between openings the bypass changes, which gives a poll that outlived its editor work to
// do; in the AddressSanitizer build such a callback would be reported as a use after free.
TEST_F (Vst3EditorWindow, HundredsOfOpeningsKeepNoEditor)
{
    constexpr auto warmUpOpenings = 20;
    constexpr auto measuredOpenings = 200;

    for (auto opening = 0; opening < warmUpOpenings; ++opening)
        openAndClose();

    pumpFor (250);
    const auto heapBefore = MemoryUsage::liveHeapBytes();
    const auto residentBefore = MemoryUsage::residentBytes();
    std::ptrdiff_t editorFootprint = 0;

    for (auto opening = 0; opening < measuredOpenings; ++opening)
    {
        openAndClose (
            [&]
            {
                if (opening == 0)
                    editorFootprint = static_cast<std::ptrdiff_t> (MemoryUsage::liveHeapBytes() - heapBefore);
            });
        bypass->setValueNotifyingHost (opening % 2 == 0 ? 1.0f : 0.0f);

        if (HasFatalFailure())
            return;
    }

    pumpFor (250);
    const auto heapGrowth = static_cast<std::ptrdiff_t> (MemoryUsage::liveHeapBytes() - heapBefore);
    const auto residentGrowth = static_cast<std::ptrdiff_t> (MemoryUsage::residentBytes() - residentBefore);

    std::cout << "Hosted editor in a window, " << measuredOpenings << " openings after " << warmUpOpenings
              << ": heap in use grew by " << MemoryUsage::kibibytes (heapGrowth) << " (from "
              << MemoryUsage::kibibytes (static_cast<std::ptrdiff_t> (heapBefore)) << "), resident set by "
              << MemoryUsage::kibibytes (residentGrowth) << "; an open editor holds "
              << MemoryUsage::kibibytes (editorFootprint) << std::endl;
    EXPECT_GT (editorFootprint, 0);
    EXPECT_LT (heapGrowth, measuredOpenings * editorFootprint / 2);
    EXPECT_EQ (instance->getActiveEditor(), nullptr);
}
} // namespace
