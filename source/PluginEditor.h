#pragma once

#include "PluginProcessor.h"

#include <array>
#include <memory>

// Draws the pedal's rotary knobs: value and track arcs, scale ticks, a shadowed face
// with a grip ring, the cap, a cream pointer and a centre dot. It keeps no state and
// reads neither the slider nor its own colour scheme, so one instance serves every knob.
class PedalLookAndFeel final : public juce::LookAndFeel_V4
{
public:
    ~PedalLookAndFeel() override;

    void drawRotarySlider (juce::Graphics& g,
                           int x,
                           int y,
                           int width,
                           int height,
                           float sliderPos,
                           float rotaryStartAngle,
                           float rotaryEndAngle,
                           juce::Slider& slider) override;
};

// The pedal face: four knobs bound to level, tone, attack and sustain, a footswitch
// that toggles the bypass, and everything else painted in code. A 15 Hz poll repaints
// the face when the bypass changes behind its back (automation, a restored state).
class Zm5Editor final : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    explicit Zm5Editor (Zm5Processor& owner);
    ~Zm5Editor() override;

    void mouseDown (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    bool isBypassed() const;
    juce::Rectangle<int> footswitchArea() const;

private:
    void timerCallback() override;
    std::array<juce::Slider*, 4> allKnobs() noexcept;

    void drawScrew (juce::Graphics& g, float x, float y, float slotAngle) const;
    void drawLed (juce::Graphics& g, bool lit) const;
    void drawFootswitch (juce::Graphics& g, bool pressed) const;

    Zm5Processor& processorRef;
    PedalLookAndFeel pedalLookAndFeel;

    juce::Slider levelKnob;
    juce::Slider toneKnob;
    juce::Slider attackKnob;
    juce::Slider sustainKnob;

    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> levelAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> toneAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attackAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> sustainAttachment;

    // The bypass as the poll saw it last, and as the face shows it. Every paint draws the
    // shown one, which changes only together with a repaint of the whole face. A paint that
    // read the live value (an exposure of the window, or the poll's own repaint coming late)
    // could show a value that went back before the next poll, which then saw no change and
    // left the face showing a bypass that the processor no longer had.
    bool lastBypassed = false;
    bool shownBypassed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Zm5Editor)
};
