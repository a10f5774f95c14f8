#include "DemoPhrase.h"

#include <array>
#include <cmath>
#include <vector>

namespace
{
struct PluckedNote
{
    double startSeconds;
    int midiNote;
    float velocity;
    double lengthSeconds;
};

// An A minor pentatonic lick with uneven picking, a strummed A minor chord, a soft A.
constexpr std::array<PluckedNote, 15> phrase { {
    { 0.30, 57, 0.55f, 0.62 },
    { 0.93, 60, 0.30f, 0.30 },
    { 1.24, 62, 0.45f, 0.30 },
    { 1.55, 64, 0.95f, 0.93 },
    { 2.49, 67, 0.20f, 0.30 },
    { 2.80, 64, 0.40f, 0.30 },
    { 3.11, 62, 0.30f, 0.62 },
    { 3.74, 57, 0.70f, 1.10 },
    { 5.00, 45, 0.90f, 3.00 },
    { 5.014, 52, 0.85f, 2.99 },
    { 5.028, 57, 0.80f, 2.97 },
    { 5.042, 60, 0.80f, 2.96 },
    { 5.056, 64, 0.75f, 2.94 },
    { 8.40, 69, 0.18f, 2.00 },
    { 8.40, 57, 0.10f, 2.00 },
} };

constexpr double phraseSeconds = 11.0;
constexpr double ringSeconds = 6.0;  // decay to -60 dB of a note left to ring
constexpr double muteSeconds = 0.06; // decay to -60 dB once a finger mutes the string

// One plucked string (Karplus-Strong): a delay line one period long, filled with a burst
// of noise and fed back through a two-point average, which loses the high harmonics
// first. A first-order all-pass tunes the loop between whole samples.
void addNote (std::vector<float>& output, const PluckedNote& note, double sampleRate, juce::Random& random)
{
    const auto frequency = 440.0 * std::pow (2.0, (note.midiNote - 69) / 12.0);
    const auto period = sampleRate / frequency - 0.5; // the average delays by half a sample
    const auto length = static_cast<size_t> (std::floor (period - 0.1));
    const auto fraction = period - static_cast<double> (length);
    const auto allPass = static_cast<float> ((1.0 - fraction) / (1.0 + fraction));

    // A harder pick is louder and brighter; picking a fifth of the way along the string
    // takes out every fifth harmonic.
    std::vector<float> delay (length);
    const auto brightness = static_cast<float> (0.2 + 0.6 * static_cast<double> (note.velocity));
    auto smoothed = 0.0f;

    for (auto& sample : delay)
    {
        smoothed += (random.nextFloat() * 2.0f - 1.0f - smoothed) * brightness;
        sample = smoothed * note.velocity;
    }

    const auto pickOffset = length / 5;

    for (auto i = delay.size(); i-- > pickOffset;)
        delay[i] -= delay[i - pickOffset];

    const auto loopGain = [&] (double decaySeconds)
    { return static_cast<float> (std::pow (10.0, -3.0 / (decaySeconds * frequency))); };
    const auto ringing = loopGain (ringSeconds);
    const auto muted = loopGain (muteSeconds);
    const auto start = static_cast<size_t> (note.startSeconds * sampleRate);
    const auto muteAt = static_cast<size_t> (note.lengthSeconds * sampleRate);
    const auto end = std::min (output.size(), start + muteAt + static_cast<size_t> (muteSeconds * 2.0 * sampleRate));

    auto previous = 0.0f;
    auto allPassInput = 0.0f;
    auto allPassOutput = 0.0f;
    size_t position = 0;

    for (auto i = start; i < end; ++i)
    {
        const auto current = delay[position];
        output[i] += current;

        const auto averaged = (current + previous) * 0.5f * (i - start < muteAt ? ringing : muted);
        previous = current;
        allPassOutput = allPass * (averaged - allPassOutput) + allPassInput;
        allPassInput = averaged;
        delay[position] = allPassOutput;
        position = position + 1 == delay.size() ? 0 : position + 1;
    }
}
} // namespace

juce::AudioBuffer<float> synthesizeDemoPhrase (double sampleRate)
{
    std::vector<float> mix (static_cast<size_t> (phraseSeconds * sampleRate), 0.0f);
    juce::Random random (5);

    for (const auto& note : phrase)
        addNote (mix, note, sampleRate, random);

    // A pickup hears no DC and little above 5 kHz: a high-pass at 70 Hz and a gentle low-pass.
    const auto highPass = static_cast<float> (std::exp (-juce::MathConstants<double>::twoPi * 70.0 / sampleRate));
    const auto lowPass = static_cast<float> (std::exp (-juce::MathConstants<double>::twoPi * 5000.0 / sampleRate));
    auto previousInput = 0.0f;
    auto highPassed = 0.0f;
    auto lowPassed = 0.0f;

    for (auto& sample : mix)
    {
        highPassed = highPass * (highPassed + sample - previousInput);
        previousInput = sample;
        lowPassed += (highPassed - lowPassed) * (1.0f - lowPass);
        sample = lowPassed;
    }

    // The loudest moment peaks at -3 dBFS; the softest notes stay some 20 dB below it.
    const auto peak = juce::FloatVectorOperations::findMaximum (mix.data(), static_cast<int> (mix.size()));
    const auto trough = juce::FloatVectorOperations::findMinimum (mix.data(), static_cast<int> (mix.size()));
    const auto scale = 0.708f / std::max (peak, -trough);

    juce::AudioBuffer<float> buffer (1, static_cast<int> (mix.size()));
    juce::FloatVectorOperations::multiply (buffer.getWritePointer (0), mix.data(), scale, buffer.getNumSamples());
    return buffer;
}
