#include "signal_path/LibraryExponentials.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

// The exponentials run on vectors of 2, 4 or 8 doubles, whichever the width's registers hold,
// with the last few inputs of a run in a vector of their own; a processor without AVX-512
// runs only 2 and 4 in the plug-in. Every size must give the library's floats, including
// where the library rounds otherwise than the double would, at every place of a vector.
namespace
{
namespace Exponentials = SignalPath::LibraryExponentials;

// powf (0.002f, a), as the detector's attack forms it, for each input.
template <bool fused, int lanes>
ZM5_ALWAYS_INLINE void attackPowers (const std::vector<float>& inputs, int length, std::vector<float>& out)
{
    Exponentials::roundLikeTheLibrary<fused, lanes> (
        inputs.data(),
        [] (Exponentials::Floats<lanes> a) ZM5_ALWAYS_INLINE_LAMBDA
        { return Exponentials::widened<lanes> (a) * std::log (static_cast<double> (0.002f)); },
        [] (float a) { return std::pow (0.002f, a); },
        out.data(),
        length);
}

template <int lanes>
void portablePowers (const std::vector<float>& inputs, int length, std::vector<float>& out)
{
    attackPowers<false, lanes> (inputs, length, out);
}

#if ZM5_HAS_WIDE_VECTORS
template <int lanes>
ZM5_TARGET_AVX2 void fusedPowers (const std::vector<float>& inputs, int length, std::vector<float>& out)
{
    attackPowers<true, lanes> (inputs, length, out);
}

// The AVX2 kernels' test of the processor, which also asks for fused multiply-adds.
bool processorFuses()
{
    return SignalPath::widthsOfThisProcessor().back() >= SignalPath::VectorWidth::avx2;
}
#endif

std::vector<std::uint32_t> bitsOf (const std::vector<float>& values, int length)
{
    std::vector<std::uint32_t> bits (static_cast<size_t> (length));
    std::memcpy (bits.data(), values.data(), bits.size() * sizeof (float));
    return bits;
}

// Floats a from 0.3 on where the double-precision exponential, rounded once, and the
// library's powf (0.002f, a) disagree: the values that must come from the library.
std::vector<float> inputsThatTheLibraryRoundsOtherwise (size_t count)
{
    std::vector<float> found;

    for (auto a = 0.3f; found.size() < count; a = std::nextafter (a, 1.0f))
    {
        Exponentials::Words<2> belowRange;
        const auto arguments =
            Exponentials::widened<2> (Exponentials::Floats<2> { a, a }) * std::log (static_cast<double> (0.002f));
        const auto value = static_cast<float> (Exponentials::exponentials<false, 2> (arguments, belowRange)[0]);

        if (value != std::pow (0.002f, a))
            found.push_back (a);
    }

    return found;
}

TEST (LibraryExponentials, EveryVectorSizeGivesTheLibrarysFloats)
{
    // Those inputs at every place of a vector and of a last, partial one, between inputs
    // that need no second look.
    const auto difficult = inputsThatTheLibraryRoundsOtherwise (12);
    std::vector<float> inputs;

    for (size_t i = 0; inputs.size() < 4000; ++i)
    {
        inputs.push_back (difficult[i % difficult.size()]);
        for (size_t plain = 0; plain < i % 11; ++plain)
            inputs.push_back (0.5f + 1.0e-4f * static_cast<float> (inputs.size()));
    }

    std::vector<float> two (inputs.size()), four (inputs.size()), eight (inputs.size());

    for (int length = 1; length <= 70; ++length)
    {
        portablePowers<2> (inputs, length, two);
        portablePowers<4> (inputs, length, four);
        portablePowers<8> (inputs, length, eight);
        EXPECT_EQ (bitsOf (four, length), bitsOf (two, length)) << length;
        EXPECT_EQ (bitsOf (eight, length), bitsOf (two, length)) << length;

#if ZM5_HAS_WIDE_VECTORS
        if (processorFuses())
        {
            fusedPowers<4> (inputs, length, four);
            fusedPowers<8> (inputs, length, eight);
            EXPECT_EQ (bitsOf (four, length), bitsOf (two, length)) << length;
            EXPECT_EQ (bitsOf (eight, length), bitsOf (two, length)) << length;
        }
#endif
    }

    const auto length = static_cast<int> (inputs.size());
    portablePowers<8> (inputs, length, eight);

    for (size_t i = 0; i < inputs.size(); ++i)
        ASSERT_EQ (eight[i], std::pow (0.002f, inputs[i])) << inputs[i];
}
} // namespace
