#include "Chain.h"

#include "GainComputer.h"
#include "OutputStage.h"
#include "Recurrences.h"

#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>

namespace SignalPath
{
namespace
{
// Samples per chunk. A block's first two chunks are detected and its last two filtered with
// no other chunk beside them (see Chain::Pass::run), which shorter chunks shorten; every
// pass adds the kernels' own start and end, which longer chunks spread. 64 costs least at
// the usual block sizes, and the scratch of four chunks of two channels stays small enough
// for the stack.
constexpr int chunkSize = 64;

// Each pass works on four chunks, each at a stage where it waits on nothing else in the same
// pass:
//
//   pass p:  glide p+1 | detect p | gain p-1 | filter p-2
//
// The smoothers glide over chunk p+1 and its coefficients are formed; chunk p's input is
// taken and the detectors run over it; the gain computer turns the envelopes detected in the
// pass before into gains for chunk p-1; the tone filters and the output stage finish chunk
// p-2. The smoothers, the detectors and the tone filters step in one loop, so that their
// chains of dependent steps overlap, and nothing after that loop waits for the detectors'
// last steps.
constexpr int glideOffset = 1;
constexpr int detectOffset = 0;
constexpr int gainOffset = -1;
constexpr int filterOffset = -2;
static_assert (glideOffset > detectOffset && detectOffset > gainOffset && gainOffset > filterOffset,
               "each stage works on an older chunk than the stage before it");

// One channel's per-sample scratch for one chunk: the smoothed controls, the detector's input
// and envelope, and the coefficients in force at each sample.
struct ChannelScratch
{
    using Lane = std::array<float, chunkSize>;

    alignas (32) std::array<Lane, numControls> smoothed;
    alignas (32) Lane magnitudes;
    alignas (32) Lane envelopes;
    alignas (32) Lane oneMinusAttack;
    alignas (32) Lane thresholdDb;
    alignas (32) Lane slope;
    alignas (32) Lane makeUpDb;
    alignas (32) Lane oneMinusPole;
    alignas (32) Lane outputFactor;

    ControlLanes smoothedLanes() noexcept
    {
        return { { smoothed[0].data(), smoothed[1].data(), smoothed[2].data(), smoothed[3].data() } };
    }

    CoefficientLanes coefficientLanes() noexcept
    {
        return { oneMinusAttack.data(),
                 { thresholdDb.data(), slope.data(), makeUpDb.data() },
                 oneMinusPole.data(),
                 outputFactor.data() };
    }

    SteadyCoefficients steadyCoefficientsAt (int index) const noexcept
    {
        const auto i = static_cast<size_t> (index);
        return {
            { oneMinusAttack[i] }, { thresholdDb[i], slope[i], makeUpDb[i] }, { oneMinusPole[i] }, { outputFactor[i] }
        };
    }
};

// How the smoothers move over a chunk: not at all while the controls hold still; only the
// first channel's while the channels' smoothers stand alike, the other channel then taking
// its values and coefficients; otherwise each channel's own.
enum class Glide
{
    none,
    firstForAll,
    each
};

// The two forms of a chunk's coefficients, as types.
using HoldingStill = std::false_type;
using Gliding = std::true_type;

// A chunk on its way through the chain: the samples it covers, each channel's scratch, and
// its coefficients, one per sample while the controls glide, otherwise the steady ones.
template <size_t numChannels>
struct Chunk
{
    int start = 0;
    int length = 0;
    Glide glide = Glide::none;
    std::array<bool, numChannels> beyondFullScale {};
    std::array<SteadyCoefficients, numChannels> steady {};
    std::array<ChannelScratch, numChannels> scratch;

    // Whether channel c glides alike with the first channel and takes its values.
    bool followsFirst (size_t c) const noexcept
    {
        return glide == Glide::firstForAll && c > 0;
    }

    ChannelScratch& glidingCoefficientsOf (size_t c) noexcept
    {
        return scratch[followsFirst (c) ? 0 : c];
    }

    // The form of the chunk's coefficients as a type, so that each form gets a loop of its
    // own: one per sample while the controls glide, otherwise the steady ones.
    using Form = std::variant<HoldingStill, Gliding>;

    Form form() const noexcept
    {
        return glide == Glide::none ? Form (HoldingStill()) : Form (Gliding());
    }

    const SteadyCoefficients& coefficientsOf (size_t c, HoldingStill) const noexcept
    {
        return steady[c];
    }

    CoefficientLanes coefficientsOf (size_t c, Gliding) noexcept
    {
        return glidingCoefficientsOf (c).coefficientLanes();
    }
};

// The chunks in flight, from the one that glides down to the one that is filtered: chunk i
// lives in slot i modulo the ring's size, so that its scratch stays put while it passes the
// stages.
template <size_t numChannels>
class ChunkRing
{
public:
    Chunk<numChannels>& operator[] (int index) noexcept
    {
        return slots[static_cast<size_t> (index + size) % slots.size()];
    }

private:
    static constexpr int size = 4;
    static_assert (size == glideOffset - filterOffset + 1, "one slot for each chunk in flight");
    std::array<Chunk<numChannels>, size> slots;
};
} // namespace

Chain::RateCoefficients Chain::RateCoefficients::at (double sampleRate) noexcept
{
    const auto fs = static_cast<float> (sampleRate);
    return { fs, ControlSmoother::oneMinusCoefficient (fs), EnvelopeDetector::oneMinusRelease (fs) };
}

void Chain::prepare (double sampleRate) noexcept
{
    rate = RateCoefficients::at (sampleRate);

    for (auto& channel : channels)
    {
        channel.detector = {};
        channel.toneFilter = {};
    }
}

// A block's passes, with the chunks in flight and the stage calls that each pass makes.
template <size_t numChannels>
class Chain::Pass
{
public:
    Pass (Chain& chain,
          const std::array<float*, maxChannels>& samplesToProcess,
          int numSamplesToProcess,
          const Kernels& kernelsToRun) noexcept :
        rate (chain.rate),
        kernels (kernelsToRun),
        numSamples (numSamplesToProcess)
    {
        for (size_t c = 0; c < numChannels; ++c)
        {
            channels[c] = &chain.channels[c];
            samples[c] = samplesToProcess[c];
        }
    }

    // The passes run from the one that only glides the first chunk to the one that filters
    // the last.
    void runAll() noexcept
    {
        for (auto pass = -glideOffset; (pass + filterOffset) * chunkSize < numSamples; ++pass)
            run (pass);
    }

private:
    void run (int pass) noexcept
    {
        auto& glided = ring[pass + glideOffset];
        auto& detected = ring[pass + detectOffset];
        auto& gained = ring[pass + gainOffset];
        auto& filtered = ring[pass + filterOffset];

        startChunk (glided, pass + glideOffset);
        takeInput (detected);
        stepRecurrences (glided, detected, filtered);
        applyGains (gained);
        applyOutput (filtered);
        formCoefficients (glided);
    }

    // Chunk index covers the samples from index * chunkSize up to the next chunk's, within
    // the block: the chunks before the first and after the last are empty and pass every
    // stage untouched.
    ZM5_ALWAYS_INLINE void startChunk (Chunk<numChannels>& chunk, int index) noexcept
    {
        chunk.start = std::clamp (index * chunkSize, 0, numSamples);
        chunk.length = std::clamp (index * chunkSize + chunkSize, 0, numSamples) - chunk.start;

        auto gliding = false;

        for (const auto* channel : channels)
            gliding = gliding || ! channel->smoother.hasStalled();

        if (! gliding || chunk.length == 0)
            chunk.glide = Glide::none;
        else if (numChannels > 1 && channels.back()->smoother == channels.front()->smoother)
            chunk.glide = Glide::firstForAll;
        else
            chunk.glide = Glide::each;
    }

    ZM5_ALWAYS_INLINE void takeInput (Chunk<numChannels>& chunk) noexcept
    {
        for (size_t c = 0; c < numChannels && chunk.length > 0; ++c)
            chunk.beyondFullScale[c] =
                kernels.takeInput (samples[c] + chunk.start, chunk.scratch[c].magnitudes.data(), chunk.length) > 0;
    }

    ZM5_ALWAYS_INLINE void
    stepRecurrences (Chunk<numChannels>& glided, Chunk<numChannels>& detected, Chunk<numChannels>& filtered) noexcept
    {
        if (glided.glide == Glide::none && detected.length == 0 && filtered.length == 0)
            return;

        std::visit (
            [&] (auto glide, auto detectedForm, auto filteredForm)
            {
                const auto detectors = eachChannel (
                    [&] (size_t c)
                    {
                        return Recurrences::DetectorRun { &channels[c]->detector,
                                                          detected.scratch[c].magnitudes.data(),
                                                          detected.scratch[c].envelopes.data(),
                                                          detected.coefficientsOf (c, detectedForm).oneMinusAttack };
                    });
                const auto toneFilters = eachChannel (
                    [&] (size_t c)
                    {
                        return Recurrences::ToneFilterRun { &channels[c]->toneFilter,
                                                            samples[c] + filtered.start,
                                                            filtered.coefficientsOf (c, filteredForm).oneMinusPole };
                    });
                Recurrences::run (glideRun (glided, glide),
                                  detectors,
                                  detected.length,
                                  toneFilters,
                                  filtered.length,
                                  rate.oneMinusSmoothing,
                                  rate.oneMinusRelease);
            },
            glideOf (glided),
            detected.form(),
            filtered.form());
    }

    // How the smoothers glide over a chunk, as a type.
    template <Glide glide>
    using GlideAs = std::integral_constant<Glide, glide>;

    static auto glideOf (const Chunk<numChannels>& chunk) noexcept
    {
        using Glides = std::variant<GlideAs<Glide::none>, GlideAs<Glide::firstForAll>, GlideAs<Glide::each>>;

        if (chunk.glide == Glide::firstForAll)
            return Glides (GlideAs<Glide::firstForAll>());

        return chunk.glide == Glide::each ? Glides (GlideAs<Glide::each>()) : Glides (GlideAs<Glide::none>());
    }

    // The smoothers that glide over the chunk, with the lanes that they write.
    static Recurrences::GlideRun<0> glideRun (Chunk<numChannels>&, GlideAs<Glide::none>) noexcept
    {
        return { {}, {}, 0 };
    }

    Recurrences::GlideRun<1> glideRun (Chunk<numChannels>& chunk, GlideAs<Glide::firstForAll>) const noexcept
    {
        return { { &channels[0]->smoother }, { chunk.scratch[0].smoothedLanes() }, chunk.length };
    }

    Recurrences::GlideRun<numChannels> glideRun (Chunk<numChannels>& chunk, GlideAs<Glide::each>) const noexcept
    {
        Recurrences::GlideRun<numChannels> run {};
        run.length = chunk.length;

        for (size_t c = 0; c < numChannels; ++c)
        {
            run.smoothers[c] = &channels[c]->smoother;
            run.lanes[c] = chunk.scratch[c].smoothedLanes();
        }

        return run;
    }

    // make (c) for each channel c.
    template <typename Make>
    ZM5_ALWAYS_INLINE static auto eachChannel (Make&& make) noexcept
    {
        std::array<decltype (make (size_t {})), numChannels> values;

        for (size_t c = 0; c < numChannels; ++c)
            values[c] = make (c);

        return values;
    }

    // A chunk with input beyond full scale takes its gains from the library's logarithm and
    // power, whose roundings the signal would otherwise multiply.
    ZM5_ALWAYS_INLINE void applyGains (Chunk<numChannels>& chunk) noexcept
    {
        for (size_t c = 0; c < numChannels && chunk.length > 0; ++c)
        {
            const auto* envelopes = chunk.scratch[c].envelopes.data();
            auto* const chunkSamples = samples[c] + chunk.start;
            const auto apply = [&] (const auto& curve, auto fastKernel)
            {
                if (chunk.beyondFullScale[c])
                    GainComputer::apply<Decibels::Library> (envelopes, curve, chunkSamples, chunk.length);
                else
                    fastKernel (envelopes, curve, chunkSamples, chunk.length);
            };

            if (chunk.glide == Glide::none)
                apply (chunk.steady[c].curve, kernels.applyGains);
            else
                apply (chunk.coefficientsOf (c, Gliding()).curve, kernels.applyGlidingGains);
        }
    }

    ZM5_ALWAYS_INLINE void applyOutput (Chunk<numChannels>& chunk) noexcept
    {
        for (size_t c = 0; c < numChannels && chunk.length > 0; ++c)
        {
            auto* const chunkSamples = samples[c] + chunk.start;
            const auto beyondKnee = chunk.glide == Glide::none
                                        ? kernels.applyLevel (chunkSamples, chunk.steady[c].outputFactor, chunk.length)
                                        : kernels.applyGlidingLevel (chunkSamples,
                                                                     chunk.coefficientsOf (c, Gliding()).outputFactor,
                                                                     chunk.length);

            if (beyondKnee > 0)
                OutputStage::clipPeaks (chunkSamples, chunk.length);
        }
    }

    // A channel that glided alike with the first takes its smoother's values and reads its
    // coefficients. Where the glide ends, its last coefficients become the steady ones.
    ZM5_ALWAYS_INLINE void formCoefficients (Chunk<numChannels>& chunk) noexcept
    {
        for (size_t c = 0; c < numChannels && chunk.glide != Glide::none; ++c)
        {
            auto& scratch = chunk.scratch[c];

            if (chunk.followsFirst (c))
                channels[c]->smoother = channels.front()->smoother;
            else
                kernels.formCoefficients (
                    scratch.smoothedLanes(), rate.sampleRate, scratch.coefficientLanes(), chunk.length);

            channels[c]->steadyCoefficients = chunk.glidingCoefficientsOf (c).steadyCoefficientsAt (chunk.length - 1);
        }

        for (size_t c = 0; c < numChannels; ++c)
            chunk.steady[c] = channels[c]->steadyCoefficients;
    }

    const RateCoefficients& rate;
    const Kernels& kernels;
    const int numSamples;
    std::array<ChannelState*, numChannels> channels {};
    std::array<float*, numChannels> samples {};
    ChunkRing<numChannels> ring;
};

void Chain::process (const std::array<float*, maxChannels>& samples,
                     int numChannels,
                     int numSamples,
                     const Controls& targets) noexcept
{
    for (auto c = 0; c < numChannels; ++c)
        channels[static_cast<size_t> (c)].smoother.aimAt (targets, rate.sampleRate);

    const auto& kernels = kernelsOf (activeWidth());

    if (numChannels == 2)
        Pass<2> (*this, samples, numSamples, kernels).runAll();
    else if (numChannels == 1)
        Pass<1> (*this, samples, numSamples, kernels).runAll();
}
} // namespace SignalPath
