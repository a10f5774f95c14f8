#pragma once

#include "signal_path/Chain.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

// Parameter IDs as the host, the saved state and the editor know them. Hosts
// derive their parameter numbers from these strings, so they never change.
namespace ParameterIds
{
inline constexpr auto level = "level";
inline constexpr auto tone = "tone";
inline constexpr auto attack = "attack";
inline constexpr auto sustain = "sustain";
inline constexpr auto bypass = "bypass";

// In the order in which the host lists them.
inline constexpr std::array<const char*, 5> all { level, tone, attack, sustain, bypass };
} // namespace ParameterIds

// The footswitch is on when its raw value is above one half: 0.5 and NaN count as off.
constexpr bool footswitchIsOn (float rawValue) noexcept
{
    return rawValue > 0.5f;
}

// The ZM-5 Compressor's audio processor: buses, parameters, saved state and the
// compressor/sustainer signal path that runs on the host's audio thread.
class Zm5Processor final : public juce::AudioProcessor
{
public:
    Zm5Processor();
    ~Zm5Processor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    juce::AudioProcessorValueTreeState apvts;

private:
    std::atomic<float>* levelParam = nullptr;
    std::atomic<float>* toneParam = nullptr;
    std::atomic<float>* attackParam = nullptr;
    std::atomic<float>* sustainParam = nullptr;
    std::atomic<float>* bypassParam = nullptr;

    SignalPath::Chain chain;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Zm5Processor)
};
