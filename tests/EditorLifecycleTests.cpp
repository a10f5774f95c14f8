#include "EditorTestHelpers.h"
#include "MemoryUsage.h"

#include <iostream>

// Opening and closing the editor in one process, as a host does all session long.
namespace
{
using namespace EditorTestHelpers;

// Long enough for several ticks of the editor's 15 Hz poll.
constexpr int severalTicksMs = 250;

// Opens the editor as a host does, paints it, turns a knob, clicks the footswitch, lets
// the message loop deliver what that posted, and closes it.
void openUseAndClose (Zm5Processor& processor)
{
    const auto editor = openEditor (processor);
    ASSERT_NE (editor, nullptr);
    editor->setVisible (true);
    renderFace (*editor);
    pressAndRelease (*editor, { 54, 176 }, { 54, 150 });
    click (*editor, { 180, 322 });
    pumpFor (1);
}

// After a warm-up that fills the framework's caches (fonts, glyphs, the default
// look-and-feel), 300 more openings must leave the heap where it was. An editor holds
// about 30 KiB of heap while it is open, so a leak of even a small part of one per
// opening would add megabytes; 64 KiB over 300 openings (about 200 bytes each) leaves
// room for the allocator's and the framework's own bookkeeping and nothing more.
TEST (EditorLifecycle, HundredsOfOpeningsDoNotGrowTheHeap)
{
    constexpr auto warmUpOpenings = 30;
    constexpr auto measuredOpenings = 300;
    constexpr std::ptrdiff_t allowedGrowth = 64 * 1024;

    Zm5Processor processor;

    for (auto opening = 0; opening < warmUpOpenings; ++opening)
        openUseAndClose (processor);

    pumpFor (severalTicksMs);
    const auto heapBefore = MemoryUsage::liveHeapBytes();
    const auto residentBefore = MemoryUsage::residentBytes();

    for (auto opening = 0; opening < measuredOpenings; ++opening)
    {
        openUseAndClose (processor);

        if (HasFatalFailure())
            return;
    }

    pumpFor (severalTicksMs);
    const auto heapGrowth = static_cast<std::ptrdiff_t> (MemoryUsage::liveHeapBytes() - heapBefore);
    const auto residentGrowth = static_cast<std::ptrdiff_t> (MemoryUsage::residentBytes() - residentBefore);

    std::cout << "In-process editor, " << measuredOpenings << " openings after " << warmUpOpenings
              << ": heap in use grew by " << MemoryUsage::kibibytes (heapGrowth) << " (from "
              << MemoryUsage::kibibytes (static_cast<std::ptrdiff_t> (heapBefore)) << "), resident set by "
              << MemoryUsage::kibibytes (residentGrowth) << std::endl;
    EXPECT_LT (heapGrowth, allowedGrowth);
}
} // namespace
