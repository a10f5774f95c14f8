/*
 * Turns a measurement into a finished picture in two stages. First the x values and the visible
 * curve values each give an Axis, which holds a range and its ticks; then the frame, curves and
 * legend are painted in that order, later ones over earlier ones. The drawing steps that place
 * measured values go through toScreen(), so grid, curves and legend placement agree on where a
 * value lies. Colours are picked by curve index, which ties a legend row to its curve.
 */
#include "PlotImage.h"

#include <cmath>

namespace
{
constexpr int imageWidth = 960;
constexpr int imageHeight = 600;
// Spans x from 90 to 930 and y from 70 to 530 in the 960 by 600 image. The margins hold the titles
// above, the tick texts and axis labels to the left and below, so changing one means checking the
// offsets in drawAxes.
const juce::Rectangle<float> plotArea { 90.0f, 70.0f, 840.0f, 460.0f };

// Indexed modulo the size, so a fourth curve would take the first colour again.
const std::array<juce::Colour, 3> curveColours { juce::Colour (0xff1f5fbf),
                                                 juce::Colour (0xffd03a2a),
                                                 juce::Colour (0xff2a9d3a) };
const juce::Colour inkColour (0xff202020);
const juce::Colour gridColour (0xffdddddd);

// JUCE 8 builds fonts from FontOptions and deprecates the constructor that JUCE 7 has.
juce::Font chartFont (float height, int styleFlags = juce::Font::plain)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (height, styleFlags));
#else
    return juce::Font (height, styleFlags);
#endif
}

// One axis: the range it shows, whether it is logarithmic, and where its ticks go.
struct Axis
{
    // The two ends must differ, and both must be above 0 on a logarithmic axis, because
    // proportion() divides by their distance or by the logarithm of their ratio.
    double low;
    double high;
    bool logarithmic;
    std::vector<double> ticks;

    // The position from 0 to 1 along the axis.
    double proportion (double value) const
    {
        // From 20 to 20000, a value of 200 gives log 10 / log 1000, a third of the way along.
        if (logarithmic)
            return std::log (value / low) / std::log (high / low);

        return (value - low) / (high - low);
    }
};

// A linear axis with ticks at whole steps of 1, 2 or 5 times a power of ten. Widened, it
// reaches out to the steps around the values; otherwise it spans the values exactly.
Axis linearAxis (double low, double high, bool widened)
{
    // A flat curve would otherwise give a step of 0 and a division by it. Widened, a constant 5
    // gets the range 4 to 6.
    if (high - low < 1.0e-9)
    {
        low -= 1.0;
        high += 1.0;
    }

    // Aims at about eight intervals, rounding the step up so that there are not more. For -60 to 0
    // the rough step is 7.5 and the magnitude 1; 7.5 exceeds 5, so the step becomes 10.
    const auto rough = (high - low) / 8.0;
    const auto magnitude = std::pow (10.0, std::floor (std::log10 (rough)));
    const auto step = rough <= magnitude         ? magnitude
                      : rough <= 2.0 * magnitude ? 2.0 * magnitude
                      : rough <= 5.0 * magnitude ? 5.0 * magnitude
                                                 : 10.0 * magnitude;
    // The tiny slack absorbs rounding in the division: a quotient of 2.9999999999 counts as 3 and
    // does not push the axis out by a whole extra step.
    const auto stepsBelow = std::floor (low / step + 1.0e-9);
    const auto stepsAbove = std::ceil (high / step - 1.0e-9);
    Axis axis { widened ? stepsBelow * step : low, widened ? stepsAbove * step : high, false, {} };
    // An axis that is not widened may start between steps, so its first tick is the next whole
    // step inside: from 0.3 with a step of 0.2, that is 0.4.
    const auto firstTick = widened ? axis.low : std::ceil (low / step - 1.0e-9) * step;

    // Repeated addition gathers rounding errors. The margin of a millionth of a step keeps the
    // last tick from being lost, and a tick that close to 0 is stored as exactly 0.
    for (auto tick = firstTick; tick <= axis.high + step * 1.0e-6; tick += step)
        axis.ticks.push_back (std::abs (tick) < step * 1.0e-6 ? 0.0 : tick);

    return axis;
}

// A logarithmic axis with ticks at 1, 2 and 5 times the powers of ten inside it.
Axis logarithmicAxis (double low, double high)
{
    Axis axis { low, high, true, {} };

    // Starts at the power of ten at or below the low end, so some candidates fall outside and are
    // dropped. For 20 to 20000 it starts at 10, rejects 10 itself and keeps 20, 50, 100 and so on
    // to 20000. The 0.1 % tolerance keeps ticks at the ends despite rounding.
    for (auto decade = std::pow (10.0, std::floor (std::log10 (low))); decade <= high; decade *= 10.0)
        for (const auto multiple : { 1.0, 2.0, 5.0 })
            if (const auto tick = decade * multiple; tick >= low * 0.999 && tick <= high * 1.001)
                axis.ticks.push_back (tick);

    return axis;
}

juce::String tickText (double value, bool logarithmic)
{
    if (logarithmic && value >= 1000.0)
        return juce::String (value / 1000.0, 0) + "k";

    // Whole numbers lose their decimals, so -20.0 reads -20, while 2.5 keeps its one place.
    return std::abs (value - std::round (value)) < 1.0e-9 ? juce::String (juce::roundToInt (value))
                                                          : juce::String (value, 1);
}

// The curves' finite values; silence (-200 dB) would stretch the axis to nothing useful.
std::pair<double, double> visibleRange (const Measurement& measurement)
{
    // The limits start crossed over, so the first accepted value sets both. If they are still
    // crossed after the loop, no value was accepted.
    auto low = std::numeric_limits<double>::max();
    auto high = std::numeric_limits<double>::lowest();

    for (const auto& curve : measurement.series)
        for (const auto value : curve.y)
            if (value > -150.0)
            {
                low = std::min (low, value);
                high = std::max (high, value);
            }

    // With no curves, or only silent ones, the chart still needs a usable range.
    if (low > high)
        return { -1.0, 1.0 };

    return { low, high };
}

juce::Point<float> toScreen (const Axis& xAxis, const Axis& yAxis, double x, double y)
{
    // Values left out of the range, such as silence, are held at the bottom edge instead of being
    // drawn far below it. Screen y grows downwards, hence the subtraction from the bottom: a
    // proportion of 0.5 lands at 530 - 230 = 300.
    const auto clampedY = juce::jlimit (0.0, 1.0, yAxis.proportion (y));
    return { plotArea.getX() + static_cast<float> (xAxis.proportion (x)) * plotArea.getWidth(),
             plotArea.getBottom() - static_cast<float> (clampedY) * plotArea.getHeight() };
}

void drawAxes (juce::Graphics& g, const Measurement& measurement, const Axis& xAxis, const Axis& yAxis)
{
    g.setFont (chartFont (13.0f));

    for (const auto tick : xAxis.ticks)
    {
        // Only the x of the point is used; the y value passed in merely completes it.
        const auto x = toScreen (xAxis, yAxis, tick, yAxis.low).x;
        g.setColour (gridColour);
        g.drawVerticalLine (juce::roundToInt (x), plotArea.getY(), plotArea.getBottom());
        g.setColour (inkColour);
        g.drawText (tickText (tick, xAxis.logarithmic),
                    juce::Rectangle<float> (x - 30.0f, plotArea.getBottom() + 6.0f, 60.0f, 16.0f),
                    juce::Justification::centredTop);
    }

    for (const auto tick : yAxis.ticks)
    {
        const auto y = toScreen (xAxis, yAxis, xAxis.low, tick).y;
        g.setColour (gridColour);
        g.drawHorizontalLine (juce::roundToInt (y), plotArea.getX(), plotArea.getRight());
        g.setColour (inkColour);
        g.drawText (tickText (tick, false),
                    juce::Rectangle<float> (plotArea.getX() - 58.0f, y - 8.0f, 50.0f, 16.0f),
                    juce::Justification::centredRight);
    }

    g.setColour (inkColour);
    g.drawRect (plotArea, 1.0f);

    g.setFont (chartFont (15.0f));
    g.drawText (measurement.xLabel,
                juce::Rectangle<float> (plotArea.getX(), plotArea.getBottom() + 28.0f, plotArea.getWidth(), 20.0f),
                juce::Justification::centred);

    // The y label reads upwards along the left edge.
    const auto labelCentre = juce::Point<float> (22.0f, plotArea.getCentreY());
    // The rotation lasts until the end of the function, so the y label has to be drawn last. Its
    // rectangle is as wide as the plot is high, because the turn swaps the two.
    juce::Graphics::ScopedSaveState rotated (g);
    g.addTransform (
        juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, labelCentre.x, labelCentre.y));
    g.drawText (measurement.yLabel,
                juce::Rectangle<float> (plotArea.getHeight(), 20.0f).withCentre (labelCentre),
                juce::Justification::centred);
}

void drawCurves (juce::Graphics& g, const Measurement& measurement, const Axis& xAxis, const Axis& yAxis)
{
    // Keeps thick strokes along the edges inside the frame. The saved state lifts the clip again
    // on return, before the legend is drawn.
    juce::Graphics::ScopedSaveState clipped (g);
    g.reduceClipRegion (plotArea.toNearestInt());

    if (measurement.identityLine)
    {
        // The line y = x can only cover values that both axes show: with x from -60 to 0 and y
        // from -50 to 0, it runs from -50 to 0.
        const auto low = std::max (xAxis.low, yAxis.low);
        const auto high = std::min (xAxis.high, yAxis.high);
        const juce::Line<float> identity (toScreen (xAxis, yAxis, low, low), toScreen (xAxis, yAxis, high, high));
        const std::array<float, 2> dashes { 6.0f, 5.0f };
        g.setColour (juce::Colours::grey);
        g.drawDashedLine (identity, dashes.data(), static_cast<int> (dashes.size()), 1.0f);
    }

    for (size_t i = 0; i < measurement.series.size(); ++i)
    {
        juce::Path curve;

        for (size_t point = 0; point < measurement.x.size(); ++point)
        {
            // The index comes from x and is not checked against y, so every series needs at least
            // as many values as x has.
            const auto position = toScreen (xAxis, yAxis, measurement.x[point], measurement.series[i].y[point]);

            if (point == 0)
                curve.startNewSubPath (position);
            else
                curve.lineTo (position);
        }

        g.setColour (curveColours[i % curveColours.size()]);
        g.strokePath (curve, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
}

// The legend goes into whichever corner of the chart the curves cross least.
juce::Rectangle<float> legendArea (const Measurement& measurement, const Axis& xAxis, const Axis& yAxis)
{
    // Allows 22 pixels a row, the same spacing as in drawLegend: three curves make a box 78 high.
    const auto size = juce::Point<float> (150.0f, 12.0f + 22.0f * static_cast<float> (measurement.series.size()));
    const auto inner = plotArea.reduced (12.0f);
    const std::array<juce::Rectangle<float>, 4> corners {
        juce::Rectangle<float> (inner.getX(), inner.getY(), size.x, size.y),
        juce::Rectangle<float> (inner.getRight() - size.x, inner.getY(), size.x, size.y),
        juce::Rectangle<float> (inner.getX(), inner.getBottom() - size.y, size.x, size.y),
        juce::Rectangle<float> (inner.getRight() - size.x, inner.getBottom() - size.y, size.x, size.y),
    };

    // Counts measured points, not the lines between them, in the box grown by 8 pixels so that
    // near misses count too.
    const auto pointsInside = [&] (juce::Rectangle<float> area)
    {
        auto count = 0;

        for (const auto& curve : measurement.series)
            for (size_t point = 0; point < measurement.x.size(); ++point)
                if (area.expanded (8.0f).contains (toScreen (xAxis, yAxis, measurement.x[point], curve.y[point])))
                    ++count;

        return count;
    };

    // On a tie the earliest corner wins, so the array's order is the preference: top left, top
    // right, bottom left, bottom right.
    return *std::min_element (corners.begin(),
                              corners.end(),
                              [&] (const auto& a, const auto& b) { return pointsInside (a) < pointsInside (b); });
}

void drawLegend (juce::Graphics& g, const Measurement& measurement, juce::Rectangle<float> area)
{
    g.setColour (juce::Colours::white.withAlpha (0.9f));
    g.fillRect (area);
    g.setColour (inkColour);
    g.drawRect (area, 1.0f);
    g.setFont (chartFont (14.0f));

    for (size_t i = 0; i < measurement.series.size(); ++i)
    {
        // Centres the rows in the box: with three curves they lie 17, 39 and 61 below its top,
        // which leaves 17 under the last.
        const auto rowY = area.getY() + 17.0f + 22.0f * static_cast<float> (i);
        g.setColour (curveColours[i % curveColours.size()]);
        g.drawLine (area.getX() + 10.0f, rowY, area.getX() + 40.0f, rowY, 3.0f);
        g.setColour (inkColour);
        g.drawText (measurement.series[i].name,
                    juce::Rectangle<float> (area.getX() + 48.0f, rowY - 9.0f, area.getWidth() - 52.0f, 18.0f),
                    juce::Justification::centredLeft);
    }
}
} // namespace

juce::Image drawPlot (const Measurement& measurement)
{
    juce::Image image (juce::Image::RGB, imageWidth, imageHeight, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::white);

    // Needs at least one x value, in ascending order, since the first and last are taken as the
    // ends of the axis. The curves then fill the full width, while the y axis is rounded out to
    // whole steps.
    const auto xAxis = measurement.logarithmicX ? logarithmicAxis (measurement.x.front(), measurement.x.back())
                                                : linearAxis (measurement.x.front(), measurement.x.back(), false);
    const auto [low, high] = visibleRange (measurement);
    const auto yAxis = linearAxis (low, high, true);

    g.setColour (inkColour);
    g.setFont (chartFont (18.0f, juce::Font::bold));
    g.drawText (measurement.title, juce::Rectangle<int> (0, 12, imageWidth, 24), juce::Justification::centred);
    g.setFont (chartFont (14.0f));
    g.drawText (measurement.subtitle, juce::Rectangle<int> (0, 38, imageWidth, 20), juce::Justification::centred);

    drawAxes (g, measurement, xAxis, yAxis);
    drawCurves (g, measurement, xAxis, yAxis);
    drawLegend (g, measurement, legendArea (measurement, xAxis, yAxis));
    return image;
}
