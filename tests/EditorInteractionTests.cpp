/*
 * Drives a Zm5Editor, built directly on its own Zm5Processor, with synthetic clicks, drags and
 * parameter changes, then checks the parameter values, the events a host hears and how often the
 * whole editor asks to be redrawn. A click is handled inside the call, while the editor's poll
 * runs only when the test pumps the message loop. A count read before any pumping therefore
 * belongs to the click alone, and one read after it includes the poll. watchRepaints must come
 * before the action under test, since it makes the editor visible and sets the counts to zero.
 */
#include "EditorTestHelpers.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace
{
using namespace EditorTestHelpers;
using TestHelpers::setParameter;

// Several ticks of the 15 Hz poll on a quiet machine: after it, a repaint that ought not
// to come has had its chances.
constexpr int severalTicksMs = 250;

TEST (EditorInteraction, FootswitchTogglesTheBypassOnlyForClicksInsideItsArea)
{
    struct ClickCase
    {
        juce::Point<int> point;
        bool hits;
    };

    // The area is a square of 64 x 64 pixels, x from 148 to 211 and y from 290 to 353, corners
    // included. Each miss lies one pixel beyond one side: 147, 212, 289 and 354.
    const std::vector<ClickCase> cases {
        { { 148, 290 }, true },  { { 211, 353 }, true },  { { 211, 290 }, true },
        { { 148, 353 }, true },  { { 180, 322 }, true },  { { 147, 300 }, false },
        { { 212, 300 }, false }, { { 180, 289 }, false }, { { 180, 354 }, false },
    };

    for (const auto& clickCase : cases)
    {
        SCOPED_TRACE (clickCase.point.toString());
        // A new processor for each point starts with the bypass at 0, so a miss must leave it
        // there and no earlier hit can show through.
        Zm5Processor processor;
        Zm5Editor editor (processor);
        const auto& repaints = watchRepaints (editor);

        click (editor, clickCase.point);

        EXPECT_EQ (rawValue (processor, ParameterIds::bypass), clickCase.hits ? 1.0f : 0.0f);
        EXPECT_EQ (repaints.wholeRepaints, clickCase.hits ? 1 : 0);
    }
}

TEST (EditorInteraction, EachClickRepaintsAtOnceAndThePollOnceMoreAndTwoClicksRestoreTheBypass)
{
    Zm5Processor processor;
    Zm5Editor editor (processor);
    const auto& repaints = watchRepaints (editor);
    const juce::Point<int> footswitch { 180, 322 };

    for (const auto expectedBypass : { 1.0f, 0.0f })
    {
        // The counter runs on through both rounds: before is 0 and then 2, so the totals expected
        // are 1 and 2, then 3 and 4.
        const auto before = repaints.wholeRepaints;
        click (editor, footswitch);
        EXPECT_EQ (rawValue (processor, ParameterIds::bypass), expectedBypass);
        EXPECT_EQ (repaints.wholeRepaints, before + 1) << "the click's own repaint";

        EXPECT_TRUE (pollUntil ([&] { return repaints.wholeRepaints == before + 2; })) << "the poll's repaint";
        pumpFor (severalTicksMs);
        EXPECT_EQ (repaints.wholeRepaints, before + 2) << "and no more";
    }
}

TEST (EditorInteraction, ClickShowsTheNewStateInItsOwnRepaint)
{
    Zm5Processor processor;
    Zm5Editor editor (processor);
    editor.setVisible (true);

    click (editor, { 180, 322 });

    // No message loop runs between the click and this snapshot, so the dark lens cannot be the
    // poll's work.
    const auto face = renderFace (editor);
    EXPECT_TRUE (colourNear (face.getPixelAt (181, 110), juce::Colour (0xFF57120E), 2)) << "dark LED lens";
}

TEST (EditorInteraction, FootswitchClickIsOneCompleteHostGesture)
{
    Zm5Processor processor;
    Zm5Editor editor (processor);
    editor.setVisible (true);
    HostLog host;
    processor.addListener (&host);
    const auto bypassIndex = processor.apvts.getParameter (ParameterIds::bypass)->getParameterIndex();
    const auto index = juce::String (bypassIndex);

    click (editor, { 180, 322 });
    click (editor, { 180, 322 });
    // The log is destroyed before the editor and the processor, so it has to be unhooked while it
    // still exists.
    processor.removeListener (&host);

    // Comparing the whole list also catches a repeated change, a missing end or a change outside
    // its gesture.
    const std::vector<juce::String> expected { "begin " + index, "change " + index + " to 1", "end " + index,
                                               "begin " + index, "change " + index + " to 0", "end " + index };
    EXPECT_EQ (host.events, expected);
}

TEST (EditorInteraction, KnobsTakeTheirOwnClicksAndDragsAndNeverTheBypass)
{
    struct Knob
    {
        const char* id;
        juce::Point<int> centre;
    };

    const std::vector<Knob> knobs { { ParameterIds::level, { 54, 176 } },
                                    { ParameterIds::tone, { 138, 176 } },
                                    { ParameterIds::attack, { 222, 176 } },
                                    { ParameterIds::sustain, { 306, 176 } } };

    for (const auto& knob : knobs)
    {
        SCOPED_TRACE (knob.id);
        Zm5Processor processor;
        Zm5Editor editor (processor);
        const auto& repaints = watchRepaints (editor);

        // With no slider here the events would go to another component, and the checks below would
        // say nothing about knobs.
        ASSERT_NE (dynamic_cast<juce::Slider*> (editor.getComponentAt (knob.centre)), nullptr);

        click (editor, knob.centre);
        EXPECT_EQ (rawValue (processor, ParameterIds::bypass), 0.0f);
        // A knob's own repaint reaches the counter as an area, so it does not count here.
        EXPECT_EQ (repaints.wholeRepaints, 0);

        // 50 px up on the default 250-px drag extent turns the knob by a fifth.
        pressAndRelease (editor, knob.centre, knob.centre - juce::Point<int> { 0, 50 });

        // The dragged knob goes from 0.5 to 0.5 + 50 / 250 = 0.7 and the other three stay at 0.5.
        // The ids are compared as pointers, which works because both come from the same table.
        for (const auto& other : knobs)
            EXPECT_NEAR (rawValue (processor, other.id), other.id == knob.id ? 0.7f : 0.5f, 0.002f) << other.id;

        EXPECT_EQ (rawValue (processor, ParameterIds::bypass), 0.0f);
        EXPECT_EQ (repaints.wholeRepaints, 0);
    }
}

TEST (EditorInteraction, PollRepaintsOnceAfterAHostChange)
{
    Zm5Processor processor;
    Zm5Editor editor (processor);
    const auto& repaints = watchRepaints (editor);

    for (const auto bypass : { 1.0f, 0.0f })
    {
        const auto before = repaints.wholeRepaints;
        setParameter (processor, ParameterIds::bypass, bypass);
        EXPECT_EQ (repaints.wholeRepaints, before) << "the editor hears of the change only by polling";

        // Waits for any increase, not for exactly one, so that surplus repaints are left for the
        // count below to report.
        ASSERT_TRUE (pollUntil ([&] { return repaints.wholeRepaints > before; }));

        pumpFor (severalTicksMs);
        EXPECT_EQ (repaints.wholeRepaints, before + 1);
    }
}

TEST (EditorInteraction, PollIgnoresAChangeUndoneBetweenTwoTicks)
{
    Zm5Processor processor;
    Zm5Editor editor (processor);
    const auto& repaints = watchRepaints (editor);

    // Both changes are made without pumping in between, so no tick can fall while the bypass is at
    // 1.
    setParameter (processor, ParameterIds::bypass, 1.0f);
    setParameter (processor, ParameterIds::bypass, 0.0f);
    pumpFor (severalTicksMs);

    EXPECT_EQ (repaints.wholeRepaints, 0);
}

TEST (EditorInteraction, EditorStartsFromTheBypassItFindsSoItsFirstPollsStayQuiet)
{
    for (const auto bypassed : { false, true })
    {
        SCOPED_TRACE (bypassed ? "opened bypassed" : "opened engaged");
        Zm5Processor processor;
        // Set before the editor is built, because the test is about the state the editor finds on
        // opening.
        setParameter (processor, ParameterIds::bypass, bypassed ? 1.0f : 0.0f);
        Zm5Editor editor (processor);
        const auto& repaints = watchRepaints (editor);

        pumpFor (severalTicksMs);

        EXPECT_EQ (repaints.wholeRepaints, 0);
        EXPECT_EQ (editor.isBypassed(), bypassed);
    }
}

TEST (EditorInteraction, NoPollReachesADestroyedEditor)
{
    Zm5Processor processor;
    std::optional<Zm5Editor> editor;
    editor.emplace (processor);
    pumpFor (severalTicksMs);

    // With the bypass changed, a poll on the old editor would have work to do. Its
    // memory is overwritten after destruction, so a late call could neither run
    // unnoticed nor leave the pattern intact.
    setParameter (processor, ParameterIds::bypass, 1.0f);
    // The optional keeps the editor inside its own storage, so these bytes still belong to the
    // test after reset(). The address has to be taken while the editor exists.
    auto* const memory = reinterpret_cast<std::byte*> (&*editor);
    editor.reset();
    std::fill (memory, memory + sizeof (Zm5Editor), std::byte { 0xA5 });

    pumpFor (severalTicksMs);

    EXPECT_TRUE (
        std::all_of (memory, memory + sizeof (Zm5Editor), [] (std::byte b) { return b == std::byte { 0xA5 }; }));
}
} // namespace
