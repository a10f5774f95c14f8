#include "signal_path/ControlSmoother.h"
#include "signal_path/EnvelopeDetector.h"
#include "signal_path/GainComputer.h"
#include "signal_path/OutputStage.h"
#include "signal_path/ToneFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

// Each stage alone against the equation in its header's comment, evaluated here in double
// precision, so that a fault in one stage shows up as that stage's.
namespace
{
using namespace SignalPath;

constexpr float sampleRate = 48000.0f;
constexpr double sampleRateHz = sampleRate;
constexpr double pi = 3.141592653589793;

// The attack's 1 - k for one attack setting, formed by the detector itself.
float oneMinusAttackAt (float attack)
{
    float oneMinusAttack = 0.0f;
    EnvelopeDetector::formAttackCoefficients<false, 2> (&attack, sampleRate, &oneMinusAttack, 1);
    return oneMinusAttack;
}

TEST (SignalPathStages, EnvelopeDetectorStepsUpWithTheAttackAndDownWithTheRelease)
{
    struct Case
    {
        const char* name;
        float envelope;
        float magnitude;
    };

    const std::vector<Case> cases {
        { "rising from silence", 0.0f, 1.0f },      { "rising a little", 0.5f, 0.5001f },
        { "falling to silence", 1.0f, 0.0f },       { "falling a little", 0.3f, 0.2999f },
        { "holding at the magnitude", 0.3f, 0.3f },
    };

    const auto oneMinusAttack = oneMinusAttackAt (0.5f);
    const auto oneMinusRelease = EnvelopeDetector::oneMinusRelease (sampleRate);

    for (const auto& c : cases)
    {
        const auto oneMinusK = c.magnitude > c.envelope ? oneMinusAttack : oneMinusRelease;
        EXPECT_EQ (EnvelopeDetector::step (c.envelope, c.magnitude, oneMinusAttack, oneMinusRelease),
                   (c.magnitude - c.envelope) * oneMinusK + c.envelope)
            << c.name;
    }
}

// Over n samples of a step the envelope covers 1 - k^n of it, k = e^(-1 / (tau fs)): the
// attack's time constant tau is 100 ms * 0.002^attack, the release's 200 ms.
TEST (SignalPathStages, EnvelopeDetectorTimeConstantsFollowTheEquation)
{
    struct Case
    {
        const char* name;
        float attack;
        float from;
        float to;
        double timeConstantSeconds;
    };

    const std::vector<Case> cases {
        { "attack 0", 0.0f, 0.0f, 1.0f, 0.1 },
        { "attack 0.5", 0.5f, 0.0f, 1.0f, 0.1 * std::pow (0.002, 0.5) },
        { "attack 1", 1.0f, 0.0f, 1.0f, 0.1 * 0.002 },
        { "release", 0.5f, 1.0f, 0.0f, 0.2 },
    };

    const auto oneMinusRelease = EnvelopeDetector::oneMinusRelease (sampleRate);

    for (const auto& c : cases)
    {
        const auto oneMinusAttack = oneMinusAttackAt (c.attack);
        const auto steps = static_cast<int> (c.timeConstantSeconds * sampleRateHz);
        auto envelope = c.from;

        for (auto i = 0; i < steps; ++i)
            envelope = EnvelopeDetector::step (envelope, c.to, oneMinusAttack, oneMinusRelease);

        // Exactly: 1 - k^steps of the way, k = e^(-1 / (tau fs)).
        const auto covered = 1.0 - std::exp (-steps / (c.timeConstantSeconds * sampleRateHz));
        EXPECT_NEAR (static_cast<double> ((envelope - c.from) / (c.to - c.from)), covered, 1.0e-4) << c.name;
    }
}

// The one-pole low-pass y[n] = y[n-1] + (1 - p) (x[n] - y[n-1]), p = e^(-2 pi fc / fs),
// fc = 2 kHz * 2^(3 tone): its coefficient, and the level at which it passes a sine at its
// own cutoff, |H| = (1 - p) / |1 - p e^(-j w)|.
TEST (SignalPathStages, ToneFilterPassesItsCutoffAsItsEquationSays)
{
    for (const auto tone : { 0.0f, 0.5f, 1.0f })
    {
        SCOPED_TRACE (tone);
        float oneMinusPole = 0.0f;
        ToneFilter::formPoleCoefficients<false, 2> (&tone, sampleRate, &oneMinusPole, 1);

        const auto cutoffHz = 2000.0 * std::pow (2.0, 3.0 * static_cast<double> (tone));
        const auto pole = std::exp (-2.0 * pi * cutoffHz / sampleRateHz);
        EXPECT_NEAR (static_cast<double> (oneMinusPole) / (1.0 - pole), 1.0, 1.0e-6);

        const auto w = 2.0 * pi * cutoffHz / sampleRateHz;
        const auto expectedGain = (1.0 - pole) / std::sqrt (1.0 - 2.0 * pole * std::cos (w) + pole * pole);

        // The steady state of a sine at the cutoff: its amplitude, from the output's
        // correlation with the sine and the cosine over the second half.
        ToneFilter filter;
        const auto numSamples = static_cast<int> (sampleRate);
        auto inPhase = 0.0;
        auto quadrature = 0.0;

        for (auto i = 0; i < numSamples; ++i)
        {
            const auto input = static_cast<float> (std::sin (w * i));
            filter.state = ToneFilter::step (filter.state, input, oneMinusPole);

            if (i >= numSamples / 2)
            {
                inPhase += static_cast<double> (filter.state) * std::sin (w * i);
                quadrature += static_cast<double> (filter.state) * std::cos (w * i);
            }
        }

        const auto amplitude = 2.0 * std::hypot (inPhase, quadrature) / (numSamples / 2);
        EXPECT_NEAR (amplitude, expectedGain, 1.0e-3);
    }
}

// s[n] = target + (s[0] - target) k^n with k = e^(-1 / (5 ms fs)), from the defaults; the
// smoother stalls once a step changes nothing, until the targets move again.
TEST (SignalPathStages, ControlSmootherMovesExponentiallyAndStalls)
{
    ControlSmoother smoother;
    Controls targets { { 1.0f, 0.0f, 0.25f, 0.9f } };
    smoother.aimAt (targets, sampleRate);
    EXPECT_FALSE (smoother.hasStalled());

    constexpr auto length = 2400; // ten time constants
    std::array<std::vector<float>, numControls> lanes;

    for (auto& lane : lanes)
        lane.resize (length);

    // Steps the smoother through the length, into the lanes.
    const auto stepThroughTheLanes = [&]
    {
        ControlSmoother::Stepper stepper (
            smoother,
            ControlSmoother::oneMinusCoefficient (sampleRate),
            ControlLanes { { lanes[0].data(), lanes[1].data(), lanes[2].data(), lanes[3].data() } });

        for (auto i = 0; i < length; ++i)
            stepper.step (i);

        stepper.finish();
    };

    stepThroughTheLanes();
    const auto k = std::exp (-1.0 / (0.005 * sampleRateHz));

    for (size_t c = 0; c < numControls; ++c)
        for (const auto n : { 1, 10, 240, 1000, length })
        {
            const auto target = static_cast<double> (targets.values[c]);
            const auto expected = target + (0.5 - target) * std::pow (k, n);
            EXPECT_NEAR (static_cast<double> (lanes[c][static_cast<size_t> (n - 1)]), expected, 2.0e-6)
                << "control " << c << ", sample " << n;
        }

    const Controls lastValues { { lanes[0].back(), lanes[1].back(), lanes[2].back(), lanes[3].back() } };
    EXPECT_TRUE (smoother.smoothed == lastValues);

    // Far past the time constant no step changes anything any more.
    for (auto run = 0; run < 20 && ! smoother.hasStalled(); ++run)
        stepThroughTheLanes();

    EXPECT_TRUE (smoother.hasStalled());
    smoother.aimAt (targets, sampleRate);
    EXPECT_TRUE (smoother.hasStalled()) << "the same targets again";
    targets[Control::tone] = 0.5f;
    smoother.aimAt (targets, sampleRate);
    EXPECT_FALSE (smoother.hasStalled()) << "a new target";
}

// The header's equation in double precision: the gain for one envelope at one sustain.
double gainOfTheEquation (double envelope, double sustain)
{
    const auto threshold = -6.0 - 30.0 * sustain;
    const auto slope = 1.0 - 1.0 / (1.5 + 8.5 * sustain);
    const auto makeUp = 10.5 * sustain;
    const auto over = 20.0 * std::log10 (std::max (envelope, 1.0e-6)) - threshold;
    const auto reduction =
        over <= -3.0 ? 0.0 : (over >= 3.0 ? slope * over : slope * (over + 3.0) * (over + 3.0) / 12.0);
    return std::pow (10.0, (makeUp - reduction) / 20.0);
}

TEST (SignalPathStages, GainComputerFollowsItsKneeAndMakeUp)
{
    struct Case
    {
        const char* name;
        double overThresholdDb;
    };

    // Envelopes placed relative to each sustain's threshold.
    const std::vector<Case> cases {
        { "far below the knee", -40.0 }, { "at the knee's lower end", -3.0 }, { "in the knee", -1.5 },
        { "at the threshold", 0.0 },     { "in the knee, above", 2.0 },       { "at the knee's upper end", 3.0 },
        { "far above", 25.0 },
    };

    for (const auto sustainSetting : { 0.0f, 0.3f, 1.0f })
    {
        const auto sustain = static_cast<double> (sustainSetting);
        std::array<float, 1> threshold {}, slope {}, makeUp {};
        GainComputer::formCurves (&sustainSetting, { threshold.data(), slope.data(), makeUp.data() }, 1);
        EXPECT_NEAR (static_cast<double> (threshold[0]), -6.0 - 30.0 * sustain, 1.0e-5);
        EXPECT_NEAR (static_cast<double> (slope[0]), 1.0 - 1.0 / (1.5 + 8.5 * sustain), 1.0e-6);
        EXPECT_NEAR (static_cast<double> (makeUp[0]), 10.5 * sustain, 1.0e-5);
        const GainComputer::Curve curve { threshold[0], slope[0], makeUp[0] };

        for (const auto& c : cases)
        {
            const auto envelope =
                static_cast<float> (std::pow (10.0, (static_cast<double> (threshold[0]) + c.overThresholdDb) / 20.0));
            const auto expected = gainOfTheEquation (static_cast<double> (envelope), sustain);
            std::array<float, 2> gains { 1.0f, 1.0f };
            GainComputer::apply<Decibels::Library> (&envelope, curve, &gains[0], 1);
            GainComputer::apply<Decibels::Fast> (&envelope, curve, &gains[1], 1);

            for (const auto gain : gains)
                EXPECT_NEAR (static_cast<double> (gain) / expected, 1.0, 2.0e-6) << c.name << ", sustain " << sustain;
        }

        // Silence reads as the detector's floor of -120 dB.
        const auto silence = 0.0f;
        auto gain = 1.0f;
        GainComputer::apply<Decibels::Fast> (&silence, curve, &gain, 1);
        EXPECT_NEAR (static_cast<double> (gain) / gainOfTheEquation (1.0e-6, sustain), 1.0, 2.0e-6)
            << "silence, sustain " << sustain;
    }
}

TEST (SignalPathStages, SoftClipperBendsOnlyAboveTheKnee)
{
    for (const auto y : { 0.0f, 0.3f, -0.6f, 0.85f, -0.85f, 0.8501f, 0.9f, -1.0f, 1.5f, 4.0f, -100.0f })
    {
        const auto clipped = OutputStage::softClip (y);
        const auto magnitude = std::abs (static_cast<double> (y));
        EXPECT_LE (std::abs (clipped), 1.0f) << y;

        if (magnitude <= 0.85)
        {
            EXPECT_EQ (clipped, y) << "below the knee the clipper passes the sample exactly";
        }
        else
        {
            const auto expected = std::copysign (0.85 + 0.15 * std::tanh ((magnitude - 0.85) / 0.15), y);
            EXPECT_NEAR (static_cast<double> (clipped), expected, 1.0e-6) << y;
        }
    }

    // The curve leaves the straight line with the line's own slope.
    constexpr auto step = 1.0e-3f;
    EXPECT_NEAR ((OutputStage::softClip (0.85f + step) - 0.85f) / step, 1.0f, 2.0e-3f);
}

// y = (2 level)^2 x, and the count of results beyond the clipper's knee that decides whether
// the clipper runs at all.
TEST (SignalPathStages, OutputLevelScalesByTheSquareOfTwiceTheLevel)
{
    const std::vector<float> levels { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f };
    std::vector<float> factors (levels.size());
    OutputStage::formFactors (levels.data(), factors.data(), static_cast<int> (levels.size()));

    for (size_t i = 0; i < levels.size(); ++i)
    {
        EXPECT_EQ (factors[i], (2.0f * levels[i]) * (2.0f * levels[i])) << levels[i];

        std::vector<float> samples { 0.1f, -0.3f, 0.5f };
        const auto beyondKnee =
            OutputStage::applyLevel (samples.data(), Steady { factors[i] }, static_cast<int> (samples.size()));
        auto expectedBeyond = 0;

        for (const auto& [input, output] :
             { std::pair { 0.1f, samples[0] }, { -0.3f, samples[1] }, { 0.5f, samples[2] } })
        {
            EXPECT_EQ (output, input * factors[i]);
            expectedBeyond += std::abs (input * factors[i]) > 0.85f ? 1 : 0;
        }

        EXPECT_EQ (beyondKnee, expectedBeyond) << levels[i];
    }
}
} // namespace
