#pragma once

#include <array>
#include <cmath>

// The test signals that the signal path's tests and the framework's tests share, free of the
// framework.
namespace TestSignals
{
// Block sizes that start and end the chain's chunks of 64 samples everywhere: one sample,
// one chunk and a sample either side of one, two and three chunks, and sizes of their own.
inline constexpr std::array<int, 11> blockSizesAroundTheChunks { 1, 37, 63, 64, 65, 127, 128, 129, 191, 193, 512 };

// A plucked-string-like test signal: notes of decaying harmonics at changing pitch and
// loudness, from loud attacks down to quiet tails. Each channel gets its own phrase; this is
// its sample at the index.
inline float pluckedSample (int channel, int index, double sampleRate)
{
    constexpr auto pi = 3.141592653589793;
    const auto noteLength = static_cast<int> (sampleRate * 0.3);
    const auto note = index / noteLength;
    const auto t = static_cast<double> (index % noteLength) / sampleRate;
    const auto frequency = 82.41 * std::pow (2.0, static_cast<double> ((note * 5 + channel * 7) % 24) / 12.0);
    const auto loudness = 0.9 / (1.0 + static_cast<double> ((note + channel) % 4));
    auto value = 0.0;

    for (auto harmonic = 1; harmonic <= 6; ++harmonic)
        value += std::sin (2.0 * pi * frequency * harmonic * t) * std::exp (-t * (3.0 + 2.0 * harmonic)) / harmonic;

    return static_cast<float> (loudness * value * 0.6);
}
} // namespace TestSignals
