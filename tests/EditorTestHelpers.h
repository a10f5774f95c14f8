#pragma once

#include "PluginEditor.h"
#include "Polling.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

// Shared tools of the editor tests: off-screen rendering, colour arithmetic, repaint
// counting, synthetic mouse input and message-loop pumping.
namespace EditorTestHelpers
{
// The editor painted as a window shows it at scale 1: its own paint, then the knobs.
inline juce::Image renderFace (juce::Component& editor)
{
    return editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
}

inline juce::Image renderFace (Zm5Processor& processor)
{
    Zm5Editor editor (processor);
    return renderFace (editor);
}

// An editor opened and closed as a host does it: the processor hears that its editor is
// going before the editor is deleted.
struct ClosedAsAHostCloses
{
    void operator() (juce::AudioProcessorEditor* editor) const
    {
        editor->processor.editorBeingDeleted (editor);
        delete editor;
    }
};

using OpenedEditor = std::unique_ptr<juce::AudioProcessorEditor, ClosedAsAHostCloses>;

inline OpenedEditor openEditor (juce::AudioProcessor& processor)
{
    return OpenedEditor (processor.createEditorIfNeeded());
}

inline int channelDistance (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs (a.getRed() - b.getRed()),
                       std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()),
                       std::abs (a.getAlpha() - b.getAlpha()) });
}

inline testing::AssertionResult colourNear (juce::Colour actual, juce::Colour expected, int tolerance)
{
    if (channelDistance (actual, expected) <= tolerance)
        return testing::AssertionSuccess();

    return testing::AssertionFailure() << "got " << actual.toDisplayString (true) << ", expected "
                                       << expected.toDisplayString (true) << " within " << tolerance;
}

// A pixel's colour where the centre of the pixel at (x, y) lies on a linear gradient.
inline juce::Colour
linearGradientAt (juce::Colour from, juce::Point<float> start, juce::Colour to, juce::Point<float> end, int x, int y)
{
    const auto axis = end - start;
    const auto offset = juce::Point<float> (static_cast<float> (x) + 0.5f, static_cast<float> (y) + 0.5f) - start;
    const auto t = juce::jlimit (0.0f, 1.0f, offset.getDotProduct (axis) / axis.getDotProduct (axis));
    return from.interpolatedWith (to, t);
}

// The bare red enclosure at a pixel of the 360 x 400 face, with the sheen over its upper part.
inline juce::Colour enclosureAt (int x, int y)
{
    const auto red = linearGradientAt (
        juce::Colour (0xFFC1271B), { 5.0f, 5.0f }, juce::Colour (0xFF570B04), { 355.0f, 395.0f }, x, y);
    const auto inSheen = x >= 11 && x < 349 && y >= 11 && y < 174;
    return inSheen ? red.overlaidWith (juce::Colours::white.withAlpha (0.06f)) : red;
}

inline float brightness (juce::Colour colour)
{
    return (static_cast<float> (colour.getRed()) + static_cast<float> (colour.getGreen()) +
            static_cast<float> (colour.getBlue())) /
           3.0f;
}

// Stands in for the window behind the editor and counts what the editor asks to have
// redrawn: repaint() without a rectangle invalidates everything, a child's repaint or a
// repaint of a rectangle invalidates an area.
class RepaintCounter final : public juce::CachedComponentImage
{
public:
    void paint (juce::Graphics&) override {}

    bool invalidateAll() override
    {
        ++wholeRepaints;
        return false;
    }

    bool invalidate (const juce::Rectangle<int>& area) override
    {
        areas.add (area);
        return false;
    }

    void releaseResources() override {}

    int wholeRepaints = 0;
    juce::RectangleList<int> areas;
};

// Only a visible component asks for repaints; the component owns the counter.
inline RepaintCounter& watchRepaints (juce::Component& editor)
{
    auto counter = std::make_unique<RepaintCounter>();
    auto& watched = *counter;
    editor.setVisible (true);
    editor.setCachedComponentImage (counter.release());

    // Installing the counter repaints the editor once; count from here on.
    watched.wholeRepaints = 0;
    watched.areas.clear();
    return watched;
}

inline juce::MouseEvent mouseEvent (juce::Component& target,
                                    juce::Point<float> position,
                                    juce::ModifierKeys modifiers,
                                    juce::Point<float> downPosition)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(),
             position,
             modifiers,
             juce::MouseInputSource::defaultPressure,
             juce::MouseInputSource::defaultOrientation,
             juce::MouseInputSource::defaultRotation,
             juce::MouseInputSource::defaultTiltX,
             juce::MouseInputSource::defaultTiltY,
             &target,
             &target,
             now,
             downPosition,
             now,
             1,
             position != downPosition };
}

// A left-button press at `from` in the editor, moved to `to` and released there. Like
// a window's mouse dispatch, it goes to the innermost component under the press.
inline void pressAndRelease (juce::Component& editor, juce::Point<int> from, juce::Point<int> to)
{
    auto* target = editor.getComponentAt (from);
    ASSERT_NE (target, nullptr) << "nothing at " << from.toString();

    const auto down = target->getLocalPoint (&editor, from).toFloat();
    const auto up = target->getLocalPoint (&editor, to).toFloat();
    const juce::ModifierKeys leftButton { juce::ModifierKeys::leftButtonModifier };

    target->mouseDown (mouseEvent (*target, down, leftButton, down));

    if (up != down)
        target->mouseDrag (mouseEvent (*target, up, leftButton, down));

    target->mouseUp (mouseEvent (*target, up, {}, down));
}

inline void click (juce::Component& editor, juce::Point<int> point)
{
    pressAndRelease (editor, point, point);
}

inline void pumpFor (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

// A host's window around a hosted plug-in's editor, with the system's own title bar, at
// the same place on the screen every time.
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

// Writes down, in order, the parameter changes and gestures the host hears of.
class HostLog final : public juce::AudioProcessorListener
{
public:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        events.push_back ("change " + juce::String (index) + " to " + juce::String (value));
    }

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        events.push_back ("begin " + juce::String (index));
    }

    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        events.push_back ("end " + juce::String (index));
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    std::vector<juce::String> events;
};

inline float rawValue (Zm5Processor& processor, const char* id)
{
    return processor.apvts.getRawParameterValue (id)->load();
}
} // namespace EditorTestHelpers
