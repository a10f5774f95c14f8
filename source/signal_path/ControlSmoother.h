#pragma once

#include "Controls.h"

#include <cmath>
#include <cstring>

namespace SignalPath
{
// Moves the four controls toward their knobs' values, one one-pole step per sample:
//
//   s[n] = s[n-1] + (1 - k) * (target - s[n-1]),   k = e^(-1 / (5 ms * fs))
//
// Once a step would change nothing, the smoother has stalled: from then on its values, and
// the coefficients formed from them, hold until the targets or the sample rate change. That
// makes steady controls cost nothing per sample.
class ControlSmoother
{
public:
    static constexpr float smoothingSeconds = 0.005f;

    // 1 - k at the sample rate.
    static float oneMinusCoefficient (float sampleRate) noexcept
    {
        return 1.0f - std::exp (-1.0f / (smoothingSeconds * sampleRate));
    }

    // The smoothed values start at the controls' defaults and are never reset.
    Controls smoothed { { 0.5f, 0.5f, 0.5f, 0.5f } };

    void aimAt (const Controls& newTargets, float sampleRate) noexcept
    {
        if (newTargets == targets && sampleRate == targetSampleRate)
            return;

        targets = newTargets;
        targetSampleRate = sampleRate;
        stalled = false;
    }

    bool hasStalled() const noexcept
    {
        return stalled;
    }

    // Whether one control's next step, with oneMinusK, would change nothing: then neither does
    // any later one, and the control holds its value until its target or the sample rate
    // changes, while the others may still move. The same arithmetic as the Stepper's lanes.
    bool holds (Control control, float oneMinusK) const noexcept
    {
        const auto value = smoothed[control];
        return (targets[control] - value) * oneMinusK + value == value;
    }

    // Two smoothers that compare equal move through the same values from here on.
    bool operator== (const ControlSmoother& other) const noexcept
    {
        return smoothed == other.smoothed && targets == other.targets && targetSampleRate == other.targetSampleRate &&
               stalled == other.stalled;
    }

    // Steps the smoother over one run of samples, one step at a time, so that its steps can
    // share a loop with the other recurrences, writing each sample's values to the lanes. The
    // four controls sit in one vector register and take each step together. At the run's
    // end its values go back to the smoother.
    class Stepper
    {
    public:
        Stepper (ControlSmoother& smootherToMove,
                 float oneMinusCoefficientToUse,
                 const ControlLanes& lanesToWrite) noexcept :
            smoother (smootherToMove),
            lanes (lanesToWrite),
            oneMinusK (oneMinusCoefficientToUse)
        {
            std::memcpy (&values, smoother.smoothed.values.data(), sizeof values);
            std::memcpy (&goals, smoother.targets.values.data(), sizeof goals);
        }

        // Writes sample i's values.
        void step (int i) noexcept
        {
            values = nextValues();

            for (size_t c = 0; c < numControls; ++c)
                lanes.lanes[c][i] = values[c];
        }

        // Each step depends only on the values before it, so once a step would change
        // nothing, no later step changes anything: the smoother has stalled.
        void finish() noexcept
        {
            smoother.smoothed = asControls (values);
            smoother.stalled = smoother.stalled || asControls (nextValues()) == smoother.smoothed;
        }

    private:
        using FourFloats = float __attribute__ ((vector_size (sizeof (Controls))));

        static Controls asControls (FourFloats fourValues) noexcept
        {
            Controls controls;
            std::memcpy (controls.values.data(), &fourValues, sizeof fourValues);
            return controls;
        }

        FourFloats nextValues() const noexcept
        {
            return (goals - values) * oneMinusK + values;
        }

        ControlSmoother& smoother;
        ControlLanes lanes;
        float oneMinusK;
        FourFloats values, goals;
    };

private:
    Controls targets {};
    float targetSampleRate = 0.0f;
    bool stalled = false;
};
} // namespace SignalPath
