#include "EditorTestHelpers.h"
#include "MemoryUsage.h"

#include <cstdlib>
#include <functional>
#include <iostream>
#include <vector>

// The built bundle hosted as a host loads it, its editor opened in a real window on an
// X display and clicked with a real pointer. ctest runs these through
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

// Moves the X pointer to a point of the screen and clicks the left button there. The
// pointer comes from the screen's corner, as a move with --sync waits for the pointer
// to arrive and would wait in vain if it were there already. The message loop runs
// meanwhile: the windows under the pointer may have to answer before it can move on.
testing::AssertionResult clickOnScreen (juce::Point<int> point)
{
    juce::ChildProcess xdotool;
    const juce::StringArray command { "xdotool",
                                      "mousemove",
                                      "--sync",
                                      "0",
                                      "0",
                                      "mousemove",
                                      "--sync",
                                      juce::String (point.x),
                                      juce::String (point.y),
                                      "click",
                                      "1" };

    if (! xdotool.start (command))
        return testing::AssertionFailure() << "xdotool did not start";

    if (! pumpUntil ([&] { return ! xdotool.isRunning(); }, 10000) || xdotool.getExitCode() != 0)
        return testing::AssertionFailure() << "xdotool failed: " << xdotool.readAllProcessOutput();

    return testing::AssertionSuccess();
}

class EditorWindow : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE (std::getenv ("DISPLAY"), nullptr)
            << "needs an X display: run through ctest or tests/run-with-display.sh";

        // The bundle directory is three levels above the module's shared library.
        const auto bundle = juce::File (ZM5_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
        juce::OwnedArray<juce::PluginDescription> descriptions;
        format.findAllTypesForFile (descriptions, bundle.getFullPathName());
        ASSERT_EQ (descriptions.size(), 1) << bundle.getFullPathName();

        juce::String error;
        instance = format.createInstanceFromDescription (*descriptions[0], 48000.0, 512, error);
        ASSERT_NE (instance, nullptr) << error;

        // The footswitch's own parameter, listed after the four knobs; not the host bypass.
        bypass = instance->getParameters()[4];
        ASSERT_NE (bypass, nullptr);
        ASSERT_EQ (bypass->getName (64), "Bypass");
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
        pumpFor (5);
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
        EXPECT_TRUE (pumpUntil ([&] { return bypass->getValue() == expectedBypass; }, 5000))
            << "the hosted bypass is " << bypass->getValue();
    }

    juce::VST3PluginFormat format;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::AudioProcessorParameter* bypass = nullptr;
    HostLog host;
};

TEST_F (EditorWindow, FootswitchClickReachesTheHostAsOneGesture)
{
    openClickAndClose (1.0f);

    const auto index = juce::String (bypass->getParameterIndex());
    const std::vector<juce::String> expected { "begin " + index, "change " + index + " to 1", "end " + index };
    EXPECT_EQ (host.events, expected);
}

// Leaks of the plug-in's objects are reported when the bundle unloads at exit; ctest
// fails this test on that report.
TEST_F (EditorWindow, OpensAndClosesManyTimesWithAWorkingFootswitch)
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
TEST_F (EditorWindow, HundredsOfOpeningsKeepNoEditor)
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
