#include "EditorTestHelpers.h"
#include "HostedFormats.h"
#include "MemoryUsage.h"

#include <cstdlib>
#include <functional>
#include <iostream>
#include <vector>

// The built bundles hosted as a host loads them, once per format, their editor opened in
// a real window on an X display and clicked with a real pointer. ctest runs these through
// tests/run-with-display.sh, which provides the display and a window manager.
namespace
{
using namespace EditorTestHelpers;

class HostWindow final : public juce::DocumentWindow
{
public:
    explicit HostWindow (juce::AudioProcessorEditor& editor) :
        juce::DocumentWindow ("ZM-5 test host", juce::Colours::black, 0)
    {
        setUsingNativeTitleBar (true);
        setContentNonOwned (&editor, true);
        setTopLeftPosition (120, 80);
        setVisible (true);
    }

    ~HostWindow() override
    {
        clearContentComponent();
    }
};

class EditorWindow : public testing::TestWithParam<HostedFormats::Format>
{
protected:
    void SetUp() override
    {
        ASSERT_NE (std::getenv ("DISPLAY"), nullptr)
            << "needs an X display: run through ctest or tests/run-with-display.sh";

        plugin = std::make_unique<HostedFormats::HostedPlugin> (GetParam());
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
        const std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        const HostWindow window (*editor);
        ASSERT_TRUE (pumpUntil ([&] { return editor->isShowing() && editor->getWidth() == 360; }, 5000));
        // The framework's window that embeds an LV2 editor answers the editor's first
        // configure event with a callback that it posts without a guard: closed before the
        // callback runs, it would be used after its deletion, so it is let run first.
        pumpFor (50);
        whileOpen();
    }

    // Opens the editor in a window, checks its size, clicks its footswitch with the X
    // pointer and waits until the host sees the bypass at the expected value.
    void openClickAndClose (float expectedBypass)
    {
        const std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        const HostWindow window (*editor);

        ASSERT_TRUE (pumpUntil ([&] { return editor->isShowing() && editor->getWidth() == 360; }, 5000));
        EXPECT_EQ (editor->getWidth(), 360);
        EXPECT_EQ (editor->getHeight(), 400);
        EXPECT_FALSE (editor->isResizable());

        // Let the plug-in's own window be mapped inside the host's before clicking it.
        pumpFor (300);
        ASSERT_TRUE (clickOnScreen (editor->localPointToGlobal (juce::Point<int> { 180, 322 })));
        EXPECT_TRUE (pumpUntil (
            [&]
            {
                runOneBlock();
                return bypass->getValue() == expectedBypass;
            },
            5000))
            << "the hosted bypass is " << bypass->getValue();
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

INSTANTIATE_TEST_SUITE_P (Formats, EditorWindow, testing::ValuesIn (HostedFormats::all), HostedFormats::testNameOf);

TEST_P (EditorWindow, FootswitchClickReachesTheHostAsOneChange)
{
    openClickAndClose (1.0f);

    // The framework's LV2 editor reports gestures only for control ports, and the plug-in's
    // parameters are patch parameters, so an LV2 host hears of the change alone.
    const auto index = juce::String (bypass->getParameterIndex());
    const auto change = "change " + index + " to 1";
    const auto expected = GetParam() == HostedFormats::Format::vst3
                              ? std::vector<juce::String> { "begin " + index, change, "end " + index }
                              : std::vector<juce::String> { change };
    EXPECT_EQ (host.events, expected);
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

        if (HasFatalFailure())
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
TEST_P (EditorWindow, HundredsOfOpeningsKeepNoEditor)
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
