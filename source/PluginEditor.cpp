#include "PluginEditor.h"

#include <array>
#include <cmath>

namespace
{
// The panel colour of the lettering, the knob captions and the knob pointers.
const juce::Colour cream { 0xFFF6E3D8 };

// The knobs from left to right: the parameter each one turns, its caption and the
// left edge of the column that the knob and its caption share.
struct KnobColumn
{
    const char* parameterId;
    const char* caption;
    int x;
};

constexpr std::array<KnobColumn, 4> knobColumns { {
    { ParameterIds::level, "LEVEL", 16 },
    { ParameterIds::tone, "TONE", 100 },
    { ParameterIds::attack, "ATTACK", 184 },
    { ParameterIds::sustain, "SUSTAIN", 268 },
} };

// The footswitch's square: the area that a click toggles the bypass in, and inside which
// the switch is drawn, centred on the editor's width.
constexpr int footswitchTop = 290;
constexpr int footswitchSize = 64;

// The status LED's circles are centred at half the editor's width and at this height.
constexpr float ledCentreY = 108.0f;

constexpr int knobTop = 138;
constexpr int knobSize = 76;
constexpr int captionTop = 122;
constexpr int captionHeight = 14;

// The value and track arcs and the tick ends reach 5.5 px beyond a knob's bounds; the
// knobs paint unclipped so that the rings show whole. The framework repaints only a
// turned knob's own bounds, which would leave stale pieces of its ring outside them, so
// a value change repaints the whole row of knobs with that margin: a margin around one
// knob alone would also cover a neighbour's ring without repainting the neighbour.
constexpr int ringOverhang = 6;

juce::Rectangle<int> knobRowArea()
{
    const auto left = knobColumns.front().x;
    const auto right = knobColumns.back().x + knobSize;
    return juce::Rectangle<int> { left, knobTop, right - left, knobSize }.expanded (ringOverhang);
}

// A linear gradient across the area from its top-left to its bottom-right corner, the
// light-from-the-top-left shading of every raised part of the pedal.
juce::ColourGradient diagonalGradient (juce::Colour topLeft, juce::Colour bottomRight, juce::Rectangle<float> area)
{
    return { topLeft, area.getTopLeft(), bottomRight, area.getBottomRight(), false };
}

// JUCE 8 builds fonts from FontOptions and deprecates the constructor that JUCE 7 has.
juce::Font panelFont (float height, int styleFlags)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (height, styleFlags));
#else
    return juce::Font (height, styleFlags);
#endif
}
} // namespace

//==============================================================================
PedalLookAndFeel::~PedalLookAndFeel() = default;

void PedalLookAndFeel::drawRotarySlider (juce::Graphics& g,
                                         int x,
                                         int y,
                                         int width,
                                         int height,
                                         float sliderPos,
                                         float rotaryStartAngle,
                                         float rotaryEndAngle,
                                         juce::Slider&)
{
    // The knob is sized by the shorter side and centred; its face is an ellipse a
    // little flatter than it is wide, while the arcs, ticks and grip ring are circles.
    const auto size = static_cast<float> (juce::jmin (width, height));
    const juce::Point<float> centre { static_cast<float> (x) + static_cast<float> (width) / 2.0f,
                                      static_cast<float> (y) + static_cast<float> (height) / 2.0f };
    const juce::Rectangle<float> knob { centre.x - size / 2.0f, centre.y - 0.46f * size, size, 0.92f * size };
    const auto radius = size / 2.0f;
    const auto angle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);

    const juce::PathStrokeType arcStroke { 3.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded };
    const auto strokeArc = [&] (float fromAngle, float toAngle, juce::Colour colour)
    {
        juce::Path arc;
        arc.addCentredArc (centre.x, centre.y, radius + 4.0f, radius + 4.0f, 0.0f, fromAngle, toAngle, true);
        g.setColour (colour);
        g.strokePath (arc, arcStroke);
    };

    strokeArc (rotaryStartAngle, angle, juce::Colour (0xFFFFB54D));
    strokeArc (angle, rotaryEndAngle, juce::Colours::black.withAlpha (0.35f));

    g.setColour (juce::Colours::white.withAlpha (0.55f));
    for (auto tick = 0; tick <= 10; ++tick)
    {
        const auto tickAngle =
            rotaryStartAngle + static_cast<float> (tick) / 10.0f * (rotaryEndAngle - rotaryStartAngle);
        g.drawLine ({ centre.getPointOnCircumference (radius - 1.0f, tickAngle),
                      centre.getPointOnCircumference (radius + 1.5f, tickAngle) },
                    1.2f);
    }

    g.setColour (juce::Colours::black.withAlpha (0.45f));
    g.fillEllipse (knob.translated (0.0f, 3.0f));

    g.setGradientFill (diagonalGradient (
        juce::Colour (0xFF55555E), juce::Colour (0xFF232328), juce::Rectangle<float> (size, size).withCentre (centre)));
    g.fillEllipse (knob);

    // Twelve 15-degree dashes from 12 o'clock; the ring stays put while the knob turns.
    g.setColour (juce::Colours::white.withAlpha (0.1f));
    for (auto step = 0; step < 24; step += 2)
    {
        juce::Path dash;
        dash.addCentredArc (centre.x,
                            centre.y,
                            radius - 1.5f,
                            radius - 1.5f,
                            0.0f,
                            static_cast<float> (step) / 24.0f * juce::MathConstants<float>::twoPi,
                            static_cast<float> (step + 1) / 24.0f * juce::MathConstants<float>::twoPi,
                            true);
        g.strokePath (dash, juce::PathStrokeType (2.5f));
    }

    const auto cap = knob.reduced (0.34f * radius);
    g.setGradientFill (diagonalGradient (juce::Colour (0xFF3C3C44), juce::Colour (0xFF17171B), cap));
    g.fillEllipse (cap);

    g.setColour (cream);
    g.drawLine ({ centre, centre.getPointOnCircumference (0.62f * radius, angle) }, 3.0f);
    g.fillEllipse (centre.x - 2.5f, centre.y - 2.5f, 5.0f, 5.0f);
}

//==============================================================================
Zm5Editor::Zm5Editor (Zm5Processor& owner) :
    juce::AudioProcessorEditor (&owner),
    processorRef (owner)
{
    setSize (360, 400);

    const auto knobs = allKnobs();
    const std::array attachments { &levelAttachment, &toneAttachment, &attackAttachment, &sustainAttachment };

    for (auto* knob : knobs)
    {
        knob->setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        knob->setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        knob->setLookAndFeel (&pedalLookAndFeel);
        knob->setPaintingIsUnclipped (true);
        knob->onValueChange = [this] { repaint (knobRowArea()); };
        addAndMakeVisible (*knob);
    }

    for (size_t i = 0; i < knobs.size(); ++i)
        *attachments[i] = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
            processorRef.apvts, knobColumns[i].parameterId, *knobs[i]);

    lastBypassed = isBypassed();
    shownBypassed = lastBypassed;
    startTimerHz (15);
}

// The knobs give the look-and-feel back before any member is torn down, so none of
// them ever refers to a destroyed one.
Zm5Editor::~Zm5Editor()
{
    for (auto* knob : allKnobs())
        knob->setLookAndFeel (nullptr);
}

void Zm5Editor::mouseDown (const juce::MouseEvent& event)
{
    if (! footswitchArea().contains (event.getPosition()))
        return;

    // One click is one complete gesture, so a host records it as a single edit.
    if (auto* bypass = processorRef.apvts.getParameter (ParameterIds::bypass))
    {
        bypass->beginChangeGesture();
        bypass->setValueNotifyingHost (isBypassed() ? 0.0f : 1.0f);
        bypass->endChangeGesture();
    }

    shownBypassed = isBypassed();
    repaint();
}

void Zm5Editor::paint (juce::Graphics& g)
{
    const auto bypassed = shownBypassed;
    const auto width = getWidth();
    const auto w = static_cast<float> (width);
    const auto h = static_cast<float> (getHeight());
    const auto body = getLocalBounds().toFloat().reduced (5.0f);

    g.fillAll (juce::Colour (0xFF101013));

    g.setGradientFill (diagonalGradient (juce::Colour (0xFFC1271B), juce::Colour (0xFF570B04), body));
    g.fillRoundedRectangle (body, 18.0f);

    g.setColour (juce::Colour (0xFF2E0301));
    g.drawRoundedRectangle (body, 18.0f, 1.5f);

    g.setColour (juce::Colours::white.withAlpha (0.06f));
    g.fillRoundedRectangle ({ body.getX() + 6.0f,
                              body.getY() + 6.0f,
                              juce::jmax (0.0f, body.getWidth() - 12.0f),
                              juce::jmax (0.0f, body.getHeight() * 0.42f) },
                            14.0f);

    drawScrew (g, 22.0f, 22.0f, 0.6f);
    drawScrew (g, w - 22.0f, 22.0f, 2.1f);
    drawScrew (g, 22.0f, h - 22.0f, 1.2f);
    drawScrew (g, w - 22.0f, h - 22.0f, 2.8f);

    g.setColour (cream);
    g.setFont (panelFont (14.0f, juce::Font::bold));
    g.drawText ("K E S T R I N E   V E R A D A",
                juce::Rectangle<int> { 0, 16, width, 20 },
                juce::Justification::centred,
                false);

    g.setFont (panelFont (30.0f, juce::Font::bold));
    g.drawText ("ZM-5", juce::Rectangle<int> { 0, 38, width, 36 }, juce::Justification::centred, false);

    g.setColour (juce::Colour (0xFFF0C0A8));
    g.setFont (panelFont (11.0f, juce::Font::bold));
    g.drawText ("C O M P R E S S I O N   S U S T A I N E R",
                juce::Rectangle<int> { 0, 76, width, 16 },
                juce::Justification::centred,
                false);

    drawLed (g, ! bypassed);

    g.setColour (juce::Colours::white.withAlpha (0.75f));
    g.setFont (panelFont (8.5f, juce::Font::bold));
    g.drawText (bypassed ? "BYPASS" : "ON",
                juce::Rectangle<int> { width / 2 + 18, 102, 60, 12 },
                juce::Justification::centredLeft,
                false);

    g.setColour (cream);
    g.setFont (panelFont (11.5f, juce::Font::bold));
    for (const auto& column : knobColumns)
        g.drawText (column.caption,
                    juce::Rectangle<int> { column.x, captionTop, knobSize, captionHeight },
                    juce::Justification::centred,
                    false);

    drawFootswitch (g, bypassed);

    g.setColour (juce::Colours::white.withAlpha (0.65f));
    g.setFont (panelFont (9.0f, juce::Font::bold));
    g.drawText (
        "T R U E   B Y P A S S", juce::Rectangle<int> { 0, 360, width, 12 }, juce::Justification::centred, false);

    g.setColour (juce::Colours::white.withAlpha (0.4f));
    g.setFont (panelFont (8.5f, juce::Font::plain));
    g.drawText ("Kestrine Verada ZM-5 Compressor",
                juce::Rectangle<int> { 0, 378, width, 12 },
                juce::Justification::centred,
                false);
}

void Zm5Editor::resized()
{
    const auto knobs = allKnobs();

    for (size_t i = 0; i < knobs.size(); ++i)
        knobs[i]->setBounds (knobColumns[i].x, knobTop, knobSize, knobSize);
}

// The knobs in the order of their columns, left to right.
std::array<juce::Slider*, 4> Zm5Editor::allKnobs() noexcept
{
    return { &levelKnob, &toneKnob, &attackKnob, &sustainKnob };
}

bool Zm5Editor::isBypassed() const
{
    const auto* bypass = processorRef.apvts.getRawParameterValue (ParameterIds::bypass);
    return bypass != nullptr && footswitchIsOn (bypass->load());
}

juce::Rectangle<int> Zm5Editor::footswitchArea() const
{
    return { getWidth() / 2 - footswitchSize / 2, footswitchTop, footswitchSize, footswitchSize };
}

// Host automation and restored states change the bypass without telling the editor. The
// face is repainted whenever the value is not the one it shows, and also when the value
// changed since the last poll (as after a click).
void Zm5Editor::timerCallback()
{
    const auto bypassed = isBypassed();

    if (bypassed == lastBypassed && bypassed == shownBypassed)
        return;

    lastBypassed = bypassed;
    shownBypassed = bypassed;
    repaint();
}

//==============================================================================
void Zm5Editor::drawScrew (juce::Graphics& g, float x, float y, float slotAngle) const
{
    const juce::Rectangle<float> head { x - 5.5f, y - 5.5f, 11.0f, 11.0f };

    g.setGradientFill (diagonalGradient (juce::Colour (0xFFE8E8EC), juce::Colour (0xFF7D7D85), head.reduced (0.5f)));
    g.fillEllipse (head);

    g.setColour (juce::Colours::black.withAlpha (0.35f));
    g.drawEllipse (head, 0.8f);

    // The slot angle runs from the horizontal, clockwise on screen.
    const auto dx = 4.0f * std::cos (slotAngle);
    const auto dy = 4.0f * std::sin (slotAngle);
    g.setColour (juce::Colour (0xFF3A3A40));
    g.drawLine (x - dx, y - dy, x + dx, y + dy, 1.6f);
}

void Zm5Editor::drawLed (juce::Graphics& g, bool lit) const
{
    const juce::Point<float> centre { static_cast<float> (getWidth()) * 0.5f, ledCentreY };
    const auto circle = [centre] (float diameter)
    { return juce::Rectangle<float> (diameter, diameter).withCentre (centre); };

    g.setColour (juce::Colour (0xFFC9C9CF));
    g.fillEllipse (circle (19.0f));

    g.setColour (juce::Colour (0xFF55555C));
    g.fillEllipse (circle (16.0f));

    if (lit)
    {
        const juce::Colour glow { 0xFFFF3B30 };
        g.setColour (glow.withAlpha (0.3f));
        g.fillEllipse (circle (29.4f));
        g.setColour (glow.withAlpha (0.35f));
        g.fillEllipse (circle (21.0f));
    }

    g.setColour (juce::Colour (lit ? 0xFFFF5147 : 0xFF57120E));
    g.fillEllipse (circle (14.0f));

    // A small flat highlight above and left of the lens's centre.
    g.setColour (juce::Colours::white.withAlpha (lit ? 0.85f : 0.18f));
    g.fillEllipse (centre.x - 3.15f, centre.y - 3.85f, 3.85f, 2.8f);
}

void Zm5Editor::drawFootswitch (juce::Graphics& g, bool pressed) const
{
    const auto area = footswitchArea().toFloat();
    const auto drop = pressed ? 1.5f : 0.0f;

    g.setColour (juce::Colours::black.withAlpha (0.5f));
    g.fillEllipse (area.reduced (5.0f).translated (0.0f, 3.0f));

    const auto body = area.reduced (6.0f);
    g.setGradientFill (diagonalGradient (juce::Colour (0xFFF0F0F4), juce::Colour (0xFF83838C), body));
    g.fillEllipse (body);

    // Only the cap and its highlight go down when the switch is pressed.
    const auto cap = area.reduced (13.0f).translated (0.0f, drop);
    g.setGradientFill (diagonalGradient (juce::Colour (0xFFDCDCE1), juce::Colour (0xFF8F8F98), cap));
    g.fillEllipse (cap);

    g.setColour (juce::Colours::white.withAlpha (0.5f));
    g.fillEllipse (area.getX() + 21.0f, area.getY() + 18.0f + drop, 13.0f, 8.0f);
}
