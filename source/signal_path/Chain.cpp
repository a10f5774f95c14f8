#include "Chain.h"

#include "ControlSmoother.h"
#include "EnvelopeDetector.h"
#include "GainComputer.h"
#include "Kernels.h"
#include "OutputStage.h"
#include "Recurrences.h"
#include "ToneFilter.h"

#include <algorithm>
#include <utility>

namespace SignalPath
{
namespace
{
// One channel's stages with their state, and the coefficients of its smoothed controls'
// latest values, which hold while its smoother has stalled, and those of its controls that
// hold while others move; none are formed yet after a new sample rate.
struct ChannelState
{
    ControlSmoother smoother;
    EnvelopeDetector detector;
    ToneFilter toneFilter;
    SteadyCoefficients steadyCoefficients {};
    bool coefficientsFormed = false;
};

// The coefficients that depend only on the sample rate.
struct RateCoefficients
{
    float sampleRate;
    float oneMinusSmoothing;
    float oneMinusRelease;

    static RateCoefficients at (double sampleRate) noexcept
    {
        const auto fs = static_cast<float> (sampleRate);
        return { fs, ControlSmoother::oneMinusCoefficient (fs), EnvelopeDetector::oneMinusRelease (fs) };
    }
};

// Each pass works on four chunks, each at a stage where it waits on nothing else in the same
// pass:
//
//   pass p:  smooth p+1 | detect p | gain p-1 | filter p-2
//
// The smoothers step over chunk p+1 and its coefficients are formed; chunk p's input is taken
// and the detectors run over it; the gain computer turns the envelopes detected in the pass
// before into gains for chunk p-1; the tone filters and the output stage finish chunk p-2.
// The smoothers, the detectors and the tone filters step in one loop, so that their chains of
// dependent steps overlap, and nothing after that loop waits for the detectors' last steps.
constexpr int smoothOffset = 1;
constexpr int detectOffset = 0;
constexpr int gainOffset = -1;
constexpr int filterOffset = -2;
static_assert (smoothOffset > detectOffset && detectOffset > gainOffset && gainOffset > filterOffset,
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

// How the smoothers move over a chunk: not at all while the controls hold still (still);
// while the channels' smoothers stand alike, only the first channel's steps, the other
// channel taking its values and coefficients (shared); otherwise each channel's own
// (perChannel).
enum class Motion
{
    still,
    shared,
    perChannel
};

// Tags that choose, at compile time, the loop for a chunk's coefficients: the steady ones
// while the controls hold still, one per sample while they move.
struct SteadyForm
{
};

struct PerSampleForm
{
};

// Tags that choose, at compile time, the loop for a chunk's smoothers, one per Motion.
struct NoSmoothers
{
};

struct FirstSmootherOnly
{
};

struct EverySmoother
{
};

// A chunk on its way through the chain: the samples it covers, each channel's scratch, and
// its coefficients, one per sample while the controls move, otherwise the steady ones.
//
// Each chunk keeps its own copy of the steady coefficients, taken when its controls were
// smoothed: by the time it is detected, gained and filtered, passes later, a newer chunk's
// controls may have moved and replaced the channel's steady coefficients. The copy, read
// by value in the loops, also tells the compiler that writing the samples cannot change it.
template <size_t numChannels>
struct Chunk
{
    int start = 0;
    int length = 0;
    Motion motion = Motion::still;
    std::array<bool, numChannels> beyondFullScale {};
    std::array<SteadyCoefficients, numChannels> steady {};
    std::array<HeldCoefficients, numChannels> held {};
    std::array<ChannelScratch, numChannels> scratch;

    // Whether channel c's smoother stands alike with the first channel's and takes its values.
    bool followsFirst (size_t c) const noexcept
    {
        return motion == Motion::shared && c > 0;
    }

    ChannelScratch& perSampleCoefficientsOf (size_t c) noexcept
    {
        return scratch[followsFirst (c) ? 0 : c];
    }

    const SteadyCoefficients& coefficientsOf (size_t c, SteadyForm) const noexcept
    {
        return steady[c];
    }

    CoefficientLanes coefficientsOf (size_t c, PerSampleForm) noexcept
    {
        return perSampleCoefficientsOf (c).coefficientLanes();
    }
};

// The chunks in flight, from the one being smoothed down to the one being filtered: chunk i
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
    static_assert (size == smoothOffset - filterOffset + 1, "one slot for each chunk in flight");
    std::array<Chunk<numChannels>, size> slots;
};
} // namespace

struct ChainState
{
    std::array<ChannelState, Chain::maxChannels> channels {};
    // Hosts prepare before they process; until then, the framework's default rate.
    RateCoefficients rate = RateCoefficients::at (44100.0);
};

namespace
{
// One block's passes, with the chunks in flight and the stage calls that each pass makes.
template <size_t numChannels>
class Block
{
public:
    Block (ChainState& chain,
           const std::array<float*, Chain::maxChannels>& samplesToProcess,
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

    // From the pass that only smooths the first chunk to the one that filters the last.
    void process() noexcept
    {
        for (auto pass = -smoothOffset; (pass + filterOffset) * chunkSize < numSamples; ++pass)
            runPass (pass);
    }

private:
    void runPass (int pass) noexcept
    {
        auto& smoothed = ring[pass + smoothOffset];
        auto& detected = ring[pass + detectOffset];
        auto& gained = ring[pass + gainOffset];
        auto& filtered = ring[pass + filterOffset];

        startChunk (smoothed, pass + smoothOffset);
        takeInput (detected);
        stepRecurrences (smoothed, detected, filtered);
        applyGains (gained);
        applyOutput (filtered);
        formCoefficients (smoothed);
    }

    // Chunk index covers the samples from index * chunkSize up to the next chunk's, within
    // the block: the chunks before the first and after the last are empty and pass every
    // stage untouched.
    ZM5_ALWAYS_INLINE void startChunk (Chunk<numChannels>& chunk, int index) noexcept
    {
        chunk.start = std::clamp (index * chunkSize, 0, numSamples);
        chunk.length = std::clamp (index * chunkSize + chunkSize, 0, numSamples) - chunk.start;

        auto moving = false;

        for (const auto* channel : channels)
            moving = moving || ! channel->smoother.hasStalled();

        if (! moving || chunk.length == 0)
            chunk.motion = Motion::still;
        else if (numChannels > 1 && channels.back()->smoother == channels.front()->smoother)
            chunk.motion = Motion::shared;
        else
            chunk.motion = Motion::perChannel;

        for (size_t c = 0; c < numChannels && chunk.motion != Motion::still; ++c)
        {
            const auto& channel = *channels[c];
            const auto holds = [&] (Control control)
            { return channel.coefficientsFormed && channel.smoother.holds (control, rate.oneMinusSmoothing); };
            chunk.held[c] = { holds (Control::attack), holds (Control::tone), channel.steadyCoefficients };
        }
    }

    ZM5_ALWAYS_INLINE void takeInput (Chunk<numChannels>& chunk) noexcept
    {
        for (size_t c = 0; c < numChannels && chunk.length > 0; ++c)
            chunk.beyondFullScale[c] =
                kernels.takeInput (samples[c] + chunk.start, chunk.scratch[c].magnitudes.data(), chunk.length) > 0;
    }

    // One loop for each combination of the smoothers that step and the forms of the detected
    // and the filtered chunks' coefficients, chosen one tag at a time.
    ZM5_ALWAYS_INLINE void
    stepRecurrences (Chunk<numChannels>& smoothed, Chunk<numChannels>& detected, Chunk<numChannels>& filtered) noexcept
    {
        if (smoothed.motion == Motion::still && detected.length == 0 && filtered.length == 0)
            return;

        switch (smoothed.motion)
        {
            case Motion::still:
                return stepRecurrences (NoSmoothers(), smoothed, detected, filtered);
            case Motion::shared:
                return stepRecurrences (FirstSmootherOnly(), smoothed, detected, filtered);
            case Motion::perChannel:
                return stepRecurrences (EverySmoother(), smoothed, detected, filtered);
        }
    }

    template <typename Smoothers>
    ZM5_ALWAYS_INLINE void stepRecurrences (Smoothers smoothers,
                                            Chunk<numChannels>& smoothed,
                                            Chunk<numChannels>& detected,
                                            Chunk<numChannels>& filtered) noexcept
    {
        if (detected.motion == Motion::still)
            stepRecurrences (smoothers, SteadyForm(), smoothed, detected, filtered);
        else
            stepRecurrences (smoothers, PerSampleForm(), smoothed, detected, filtered);
    }

    template <typename Smoothers, typename DetectedForm>
    ZM5_ALWAYS_INLINE void stepRecurrences (Smoothers smoothers,
                                            DetectedForm detectedForm,
                                            Chunk<numChannels>& smoothed,
                                            Chunk<numChannels>& detected,
                                            Chunk<numChannels>& filtered) noexcept
    {
        if (filtered.motion == Motion::still)
            stepRecurrences (smoothers, detectedForm, SteadyForm(), smoothed, detected, filtered);
        else
            stepRecurrences (smoothers, detectedForm, PerSampleForm(), smoothed, detected, filtered);
    }

    // Each combination's loop is a function of its own: with all of them inlined into one,
    // moving controls cost 0.4 instructions per sample more (scripts/count-instructions.sh).
    template <typename Smoothers, typename DetectedForm, typename FilteredForm>
    ZM5_NEVER_INLINE void stepRecurrences (Smoothers smoothers,
                                           DetectedForm detectedForm,
                                           FilteredForm filteredForm,
                                           Chunk<numChannels>& smoothed,
                                           Chunk<numChannels>& detected,
                                           Chunk<numChannels>& filtered) noexcept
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
        Recurrences::run (smootherRun (smoothed, smoothers),
                          detectors,
                          detected.length,
                          toneFilters,
                          filtered.length,
                          rate.oneMinusSmoothing,
                          rate.oneMinusRelease);
    }

    // The smoothers that step over the chunk, with the lanes that they write.
    static Recurrences::SmootherRun<0> smootherRun (Chunk<numChannels>&, NoSmoothers) noexcept
    {
        return { {}, {}, 0 };
    }

    Recurrences::SmootherRun<1> smootherRun (Chunk<numChannels>& chunk, FirstSmootherOnly) const noexcept
    {
        return { { &channels[0]->smoother }, { chunk.scratch[0].smoothedLanes() }, chunk.length };
    }

    Recurrences::SmootherRun<numChannels> smootherRun (Chunk<numChannels>& chunk, EverySmoother) const noexcept
    {
        Recurrences::SmootherRun<numChannels> run {};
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

            if (chunk.motion == Motion::still)
                apply (chunk.steady[c].curve, kernels.applyGains);
            else
                apply (chunk.coefficientsOf (c, PerSampleForm()).curve, kernels.applyGainsPerSample);
        }
    }

    ZM5_ALWAYS_INLINE void applyOutput (Chunk<numChannels>& chunk) noexcept
    {
        for (size_t c = 0; c < numChannels && chunk.length > 0; ++c)
        {
            auto* const chunkSamples = samples[c] + chunk.start;
            const auto beyondKnee =
                chunk.motion == Motion::still
                    ? kernels.applyLevel (chunkSamples, chunk.steady[c].outputFactor, chunk.length)
                    : kernels.applyLevelPerSample (
                          chunkSamples, chunk.coefficientsOf (c, PerSampleForm()).outputFactor, chunk.length);

            if (beyondKnee > 0)
                OutputStage::clipPeaks (chunkSamples, chunk.length);
        }
    }

    // While the controls move, each channel's coefficients are formed from its smoothed
    // controls, except that a channel whose smoother stood alike with the first takes that
    // smoother's values and reads its coefficients. The chunk's last coefficients become the
    // steady ones, which hold once the smoothers stall.
    ZM5_ALWAYS_INLINE void formCoefficients (Chunk<numChannels>& chunk) noexcept
    {
        for (size_t c = 0; c < numChannels && chunk.motion != Motion::still; ++c)
        {
            auto& scratch = chunk.scratch[c];

            if (chunk.followsFirst (c))
                channels[c]->smoother = channels.front()->smoother;
            else
                kernels.formCoefficients (
                    scratch.smoothedLanes(), rate.sampleRate, chunk.held[c], scratch.coefficientLanes(), chunk.length);

            channels[c]->steadyCoefficients = chunk.perSampleCoefficientsOf (c).steadyCoefficientsAt (chunk.length - 1);
            channels[c]->coefficientsFormed = true;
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
} // namespace

Chain::Chain() :
    state (std::make_unique<ChainState>())
{
}
Chain::~Chain() = default;
Chain::Chain (Chain&&) noexcept = default;
Chain& Chain::operator= (Chain&&) noexcept = default;

void Chain::prepare (double sampleRate) noexcept
{
    state->rate = RateCoefficients::at (sampleRate);

    for (auto& channel : state->channels)
    {
        channel.detector = {};
        channel.toneFilter = {};
        channel.coefficientsFormed = false;
    }
}

void Chain::process (const std::array<float*, maxChannels>& samples,
                     int numChannels,
                     int numSamples,
                     const Controls& targets) noexcept
{
    for (auto c = 0; c < numChannels; ++c)
        state->channels[static_cast<size_t> (c)].smoother.aimAt (targets, state->rate.sampleRate);

    const auto& kernels = kernelsOf (activeWidth());

    if (numChannels == 2)
        Block<2> (*state, samples, numSamples, kernels).process();
    else if (numChannels == 1)
        Block<1> (*state, samples, numSamples, kernels).process();
}
} // namespace SignalPath
