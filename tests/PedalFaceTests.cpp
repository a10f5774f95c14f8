/*
 * Paints the pedal's face into an image without opening a window and checks its pixels against the
 * colours and geometry expected of the design. Most tests take their picture from
 * renderWithBypass, which builds a new processor for every call, so no state passes from one test
 * to the next. Expected colours start from enclosureAt, the bare enclosure's shade at a pixel,
 * with a part's translucent colour laid over it where needed. Lettering is located by findInk and
 * the footswitch cap by capHighlightCentre. The last tests compare whole pictures instead: a
 * restyled knob with a plain one, a partial repaint with a fresh painting, and the face with
 * stored reference files.
 */
#include "EditorTestHelpers.h"

#include <cmath>
#include <limits>
#include <vector>

namespace
{
using namespace EditorTestHelpers;
using TestHelpers::setParameter;

// Compared exactly in the margin, where nothing else is painted; the other two colours are
// compared within a tolerance because they meet antialiased edges.
const juce::Colour background { 0xFF101013 };
const juce::Colour cream { 0xFFF6E3D8 };
const juce::Colour amber { 0xFFFFB54D };

// Only the footswitch is set, so the knobs stand where a new processor puts them. The returned
// image keeps its own pixels and outlives the processor.
juce::Image renderWithBypass (bool bypassed)
{
    Zm5Processor processor;
    setParameter (processor, ParameterIds::bypass, bypassed ? 1.0f : 0.0f);
    return renderFace (processor);
}

TEST (PedalFace, IsThreeHundredSixtyByFourHundredWithTheBackgroundInTheMargin)
{
    const auto face = renderWithBypass (false);
    ASSERT_EQ (face.getWidth(), 360);
    ASSERT_EQ (face.getHeight(), 400);

    // The 5-px margin on each side, and the outside of the enclosure's rounded corners.
    for (const auto point : { juce::Point<int> { 0, 0 },
                              { 2, 200 },
                              { 357, 200 },
                              { 180, 1 },
                              { 180, 398 },
                              { 359, 399 },
                              { 7, 7 },
                              { 352, 7 },
                              { 7, 392 },
                              { 352, 392 } })
        EXPECT_EQ (face.getPixelAt (point.x, point.y), background) << point.toString();
}

// The sampled points avoid lettering, knobs and screws, so that enclosureAt alone predicts their
// colour.
TEST (PedalFace, EnclosureRunsFromItsLightTopLeftToItsDarkBottomRightUnderTheSheen)
{
    const auto face = renderWithBypass (false);

    // Near the corners, beside and below the sheen, and under it.
    for (const auto point :
         { juce::Point<int> { 8, 40 }, { 40, 8 }, { 345, 388 }, { 300, 392 }, { 348, 200 }, { 30, 100 }, { 340, 60 } })
        EXPECT_TRUE (colourNear (face.getPixelAt (point.x, point.y), enclosureAt (point.x, point.y), 3))
            << point.toString();

    // A check that does not rest on enclosureAt: the top left must be more than 80 levels of red
    // lighter than the bottom right, so a flat fill fails even if the helper were flat too.
    EXPECT_GT (face.getPixelAt (8, 40).getRed(), face.getPixelAt (345, 388).getRed() + 80);
}

TEST (PedalFace, OutlineRunsAlongTheEnclosureEdge)
{
    const juce::Colour outline { 0xFF2E0301 };
    const auto face = renderWithBypass (false);

    // The 1.5-px outline is centred on the edge, so it covers three quarters of the
    // pixel on either side: one over the background, one over the enclosure.
    struct EdgePixel
    {
        // Pixel indices on either side of an edge: with the left edge at x = 5 the outline spans
        // 4.25 to 5.75, which covers 0.75 of pixel 4 and 0.75 of pixel 5. The right edge at 355
        // gives pixels 354 and 355 in the same way.
        juce::Point<int> point;
        bool overEnclosure;
    };

    for (const auto& edge : std::vector<EdgePixel> { { { 180, 4 }, false },
                                                     { { 180, 5 }, true },
                                                     { { 4, 250 }, false },
                                                     { { 5, 250 }, true },
                                                     { { 355, 250 }, false },
                                                     { { 354, 250 }, true },
                                                     { { 180, 395 }, false },
                                                     { { 180, 394 }, true } })
    {
        const auto [x, y] = edge.point;
        // What lies beneath the outline decides the blend: three quarters outline and one quarter
        // of this colour.
        const auto under = edge.overEnclosure ? enclosureAt (x, y) : background;
        EXPECT_TRUE (colourNear (face.getPixelAt (x, y), under.interpolatedWith (outline, 0.75f), 6))
            << edge.point.toString();
    }
}

TEST (PedalFace, ScrewHeadsSitInTheCornersWithSlotsAlongTheirAngles)
{
    struct Screw
    {
        // The centre in face pixels and the slot's direction in radians, measured from the x axis
        // and turning clockwise on screen because y grows downwards.
        float x, y, slotAngle;
    };

    const auto face = renderWithBypass (false);

    for (const auto& screw :
         std::vector<Screw> { { 22, 22, 0.6f }, { 338, 22, 2.1f }, { 22, 378, 1.2f }, { 338, 378, 2.8f } })
    {
        const juce::Point<float> direction { std::cos (screw.slotAngle), std::sin (screw.slotAngle) };
        auto slotPixels = 0;
        auto headPixels = 0;

        // Ten by ten pixels, which lie symmetrically about the centre because it falls on a pixel
        // corner: for 22 the columns run from 17 to 26.
        for (auto y = static_cast<int> (screw.y) - 5; y < static_cast<int> (screw.y) + 5; ++y)
            for (auto x = static_cast<int> (screw.x) - 5; x < static_cast<int> (screw.x) + 5; ++x)
            {
                // Measured from the pixel's middle, hence the half; without it the samples would
                // sit half a pixel up and to the left of the slot.
                const auto offset = juce::Point<float> (static_cast<float> (x) + 0.5f, static_cast<float> (y) + 0.5f) -
                                    juce::Point<float> (screw.x, screw.y);
                // Turns the offset into the slot's own axes: the dot product is the distance along
                // it, the cross product below the distance from its centre line. For the slot at
                // 0.6 rad, pixel (22, 22) has offset (0.5, 0.5), so along is about 0.69 and across
                // about 0.13: a slot pixel.
                const auto along = offset.getDotProduct (direction);
                const auto across = std::abs (offset.x * direction.y - offset.y * direction.x);
                const auto shade = brightness (face.getPixelAt (x, y));

                // Only pixels close to the slot's centre line count as slot, and only those at
                // least 2 px from it as head. The band between is skipped, since antialiasing
                // mixes the two shades there.
                if (std::abs (along) <= 3.0f && across <= 0.3f)
                {
                    ++slotPixels;
                    EXPECT_LT (shade, 100.0f) << "slot of the screw at " << screw.x << ", " << screw.y;
                }
                else if (offset.getDistanceFromOrigin() <= 4.0f && across >= 2.0f)
                {
                    ++headPixels;
                    EXPECT_GT (shade, 110.0f) << "head of the screw at " << screw.x << ", " << screw.y;
                }
            }

        // The counts depend on the geometry alone. They make sure that the brightness checks above
        // ran for this screw, as a loop that classified no pixel would otherwise pass.
        EXPECT_GE (slotPixels, 2);
        EXPECT_GE (headPixels, 8);
    }
}

TEST (PedalFace, LedIsLitWithAGlowWhileEngagedAndDarkWithoutOneWhenBypassed)
{
    const juce::Colour glow { 0xFFFF3B30 };

    struct LedCase
    {
        // The highlight is white at highlightAlpha over the lens, the glow is red at glowAlpha
        // over the enclosure. A glowAlpha of 0 makes the expected colour the bare enclosure, so
        // the same check proves that the glow is absent.
        bool bypassed;
        juce::Colour lens;
        float highlightAlpha;
        float glowAlpha;
    };

    for (const auto& led : { LedCase { false, juce::Colour (0xFFFF5147), 0.85f, 0.3f },
                             LedCase { true, juce::Colour (0xFF57120E), 0.18f, 0.0f } })
    {
        const auto face = renderWithBypass (led.bypassed);
        SCOPED_TRACE (led.bypassed ? "bypassed" : "engaged");

        EXPECT_TRUE (colourNear (face.getPixelAt (181, 110), led.lens, 2)) << "lens";
        EXPECT_TRUE (colourNear (
            face.getPixelAt (178, 105), led.lens.overlaidWith (juce::Colours::white.withAlpha (led.highlightAlpha)), 4))
            << "highlight";

        // 12.5 px from the centre only the outer glow covers the enclosure; 16.5 px
        // out, nothing does.
        for (const auto point : { juce::Point<int> { 180, 120 }, { 192, 108 }, { 167, 108 } })
            EXPECT_TRUE (colourNear (face.getPixelAt (point.x, point.y),
                                     enclosureAt (point.x, point.y).overlaidWith (glow.withAlpha (led.glowAlpha)),
                                     3))
                << "glow at " << point.toString();

        // The sample's middle is at y 124.5, which is 16.5 px below the LED's centre at y 108.
        // This bounds the glow's size while the LED is lit.
        EXPECT_TRUE (colourNear (face.getPixelAt (180, 124), enclosureAt (180, 124), 3)) << "beyond the glow";
    }
}

// The columns of a region that hold ink: pixels far bluer than the bare enclosure, which
// the lettering's cream and white are and the red enclosure and the amber rings are not.
struct InkExtent
{
    // Both start at the opposite extreme, so the first ink pixel sets them. Without ink they keep
    // these values and mean nothing, so callers check pixels first.
    int left = std::numeric_limits<int>::max();
    int right = std::numeric_limits<int>::min();
    int pixels = 0;
    juce::Colour brightest;
};

// Takes a region in face pixels and compares each pixel with the enclosure's shade at the same
// place, so the gradient behind the text does not shift the threshold.
InkExtent findInk (const juce::Image& face, juce::Rectangle<int> region)
{
    InkExtent ink;

    for (auto y = region.getY(); y < region.getBottom(); ++y)
        for (auto x = region.getX(); x < region.getRight(); ++x)
        {
            const auto pixel = face.getPixelAt (x, y);

            // Faintly covered edge pixels fall below the threshold too, so the extent can come out
            // slightly narrower than the glyphs. Cream has a blue of 216, amber one of 77.
            if (pixel.getBlue() - enclosureAt (x, y).getBlue() < 60)
                continue;

            ++ink.pixels;
            ink.left = std::min (ink.left, x);
            ink.right = std::max (ink.right, x);

            // Ranked by blue, the channel in which text and enclosure differ most. The default
            // colour has a blue of 0, so the first ink pixel always replaces it.
            if (pixel.getBlue() > ink.brightest.getBlue())
                ink.brightest = pixel;
        }

    return ink;
}

TEST (PedalFace, TextRowsCarryTheirInkCentredInTheirRectangles)
{
    struct TextRow
    {
        const char* what;
        // The rectangle the text is centred in, which is also the one searched. The knob labels
        // centre on x 54, 138, 222 and 306, the centres of the knobs below them.
        juce::Rectangle<int> area;
        juce::Colour ink;
        float alpha;
    };

    // The full-width rows are searched between the screws.
    const auto white = juce::Colours::white;
    const std::vector<TextRow> rows {
        { "maker", { 40, 16, 280, 20 }, cream, 1.0f },
        { "model", { 40, 38, 280, 36 }, cream, 1.0f },
        { "type line", { 40, 76, 280, 16 }, juce::Colour (0xFFF0C0A8), 1.0f },
        { "LEVEL", { 16, 122, 76, 14 }, cream, 1.0f },
        { "TONE", { 100, 122, 76, 14 }, cream, 1.0f },
        { "ATTACK", { 184, 122, 76, 14 }, cream, 1.0f },
        { "SUSTAIN", { 268, 122, 76, 14 }, cream, 1.0f },
        { "true bypass", { 40, 360, 280, 12 }, white, 0.65f },
        { "footer", { 40, 378, 280, 12 }, white, 0.4f },
    };

    const auto face = renderWithBypass (false);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        const auto ink = findInk (face, row.area);
        // Has to come before the position check, which would otherwise work with the starting
        // values of an empty extent.
        ASSERT_GT (ink.pixels, 20) << "no text: the framework found no font (fonts-dejavu-core and fontconfig-config)";

        // Right is the last inked column, so adding 1 gives the ink's right-hand edge: columns 100
        // to 259 centre on 180, the middle of a full-width row. The 2 px leave room for the
        // glyphs' side bearings.
        EXPECT_NEAR ((ink.left + ink.right + 1) / 2.0, row.area.getCentreX(), 2.0) << "centred";

        // Fully inked pixels carry the text colour; translucent white never exceeds its alpha.
        const auto fullInk =
            enclosureAt (row.area.getCentreX(), row.area.getCentreY()).overlaidWith (row.ink.withAlpha (row.alpha));
        // Opaque lettering must reach its own colour somewhere, within 8 levels.
        if (row.alpha == 1.0f)
        {
            EXPECT_TRUE (colourNear (ink.brightest, row.ink, 8));
        }
        else
        {
            // Only an upper limit, since thin strokes may cover no pixel completely. Over a blue
            // of 20, white at alpha 0.65 comes to about 173, so text drawn in opaque white, at
            // 255, would fail.
            EXPECT_LE (ink.brightest.getBlue(), fullInk.getBlue() + 12);
        }
    }
}

TEST (PedalFace, CaptionBesideTheLedReadsOnWhenEngagedAndBypassWhenBypassed)
{
    const juce::Rectangle<int> caption { 198, 102, 60, 12 };

    struct CaptionCase
    {
        bool bypassed;
        // Widths of the ink in pixels. The two ranges do not overlap, so the width alone tells the
        // short word from the long one without reading the letters.
        int minimumWidth, maximumWidth;
    };

    for (const auto& expected : { CaptionCase { false, 8, 20 }, CaptionCase { true, 28, 50 } })
    {
        const auto face = renderWithBypass (expected.bypassed);
        // Searched 20 px beyond the caption's own 60, so that text running past its rectangle is
        // measured rather than cut off.
        const auto ink = findInk (face, caption.withWidth (80));
        SCOPED_TRACE (expected.bypassed ? "BYPASS" : "ON");

        ASSERT_GT (ink.pixels, 10);
        EXPECT_LE (ink.left, caption.getX() + 2) << "left-justified";
        EXPECT_GE (ink.left, caption.getX());
        EXPECT_GE (ink.right - ink.left + 1, expected.minimumWidth);
        EXPECT_LE (ink.right - ink.left + 1, expected.maximumWidth);
    }
}

// The vertical centre of the cap's white highlight, measured in one pixel column as
// the centroid of its lift over the cap's own smooth gradient.
float capHighlightCentre (const juce::Image& face)
{
    // The first and last rows must lie on bare cap in both positions: the highlight spans 308 to
    // 316 when up and 309.5 to 317.5 when down, both within 306 to 320.
    constexpr int x = 175, top = 306, bottom = 320;
    const auto shadeAt = [&] (int y) { return static_cast<float> (face.getPixelAt (x, y).getGreen()); };
    auto weighted = 0.0f;
    auto total = 0.0f;

    for (auto y = top; y <= bottom; ++y)
    {
        const auto t = static_cast<float> (y - top) / static_cast<float> (bottom - top);
        // Subtracts a straight line drawn between the two end rows, which leaves only what the
        // highlight adds. The lift is zero at both ends by construction, and at y 313, halfway,
        // the line is the mean of the two end shades.
        const auto lift = shadeAt (y) - (shadeAt (top) + t * (shadeAt (bottom) - shadeAt (top)));
        // Weighted by the row's middle, so that the result is a position in the coordinates used
        // for drawing and not a row index.
        weighted += lift * (static_cast<float> (y) + 0.5f);
        total += lift;
    }

    // A centroid resolves fractions of a pixel, which the shift of 1.5 px needs. A column with no
    // lift at all gives 0 / 0, a NaN that EXPECT_NEAR rejects.
    return weighted / total;
}

TEST (PedalFace, FootswitchCapIsUpWhenEngagedAndOneAndAHalfPixelsLowerWhenBypassed)
{
    const auto engaged = renderWithBypass (false);
    const auto bypassed = renderWithBypass (true);

    // The highlight is an ellipse 8 px high from y 308 on the cap that stands up.
    EXPECT_NEAR (capHighlightCentre (engaged), 312.0f, 0.25f);
    // The engaged centre of 312 plus 1.5. The tolerance of 0.25 is far smaller than the shift, so
    // neither position can pass for the other.
    EXPECT_NEAR (capHighlightCentre (bypassed), 313.5f, 0.25f);

    // Shadow and body stay put: left, right, top and bottom of the body, the shadow below.
    for (const auto point : { juce::Point<int> { 156, 322 }, { 203, 322 }, { 180, 298 }, { 180, 345 }, { 180, 350 } })
        EXPECT_EQ (engaged.getPixelAt (point.x, point.y), bypassed.getPixelAt (point.x, point.y)) << point.toString();
}

TEST (PedalFace, KnobPointersAndValueArcsFollowTheKnobPositions)
{
    // Angles run clockwise from 12 o'clock, as JUCE measures them: the travel starts at 216
    // degrees and covers 288, ending at 504, which is 144 degrees. Position 0.5 lands on 360,
    // straight up.
    constexpr float startAngle = 1.2f * juce::MathConstants<float>::pi;
    constexpr float sweep = 1.6f * juce::MathConstants<float>::pi;
    const std::array<float, 4> centresX { 54.0f, 138.0f, 222.0f, 306.0f };
    constexpr float centreY = 176.0f;

    const auto pixelAt = [] (const juce::Image& face, juce::Point<float> point)
    { return face.getPixelAt (static_cast<int> (std::floor (point.x)), static_cast<int> (std::floor (point.y))); };

    for (const auto position : { 0.0f, 0.5f, 1.0f })
    {
        Zm5Processor processor;
        // The four knobs turn together, so one picture per position serves them all.
        for (const auto* id : { ParameterIds::level, ParameterIds::tone, ParameterIds::attack, ParameterIds::sustain })
            setParameter (processor, id, position);

        const auto face = renderFace (processor);
        const auto angle = startAngle + position * sweep;

        for (const auto centreX : centresX)
        {
            const juce::Point<float> centre { centreX, centreY };
            SCOPED_TRACE (juce::String ("knob at x ") + juce::String (centreX) + ", position " +
                          juce::String (position));

            // Samples along the pointer at 6, 9, 12, 15, 18 and 21 px. These steps are exact in
            // float, so the last one is reached.
            for (auto distance = 6.0f; distance <= 21.0f; distance += 3.0f)
                EXPECT_TRUE (colourNear (pixelAt (face, centre.getPointOnCircumference (distance, angle)), cream, 3))
                    << "pointer at " << distance;

            for (const auto otherPosition : { 0.0f, 0.5f, 1.0f })
            {
                // Looks where the pointer would be at the two other positions, so that a pointer
                // drawn more than once or left behind is noticed.
                const auto away = centre.getPointOnCircumference (15.0f, startAngle + otherPosition * sweep);
                if (otherPosition != position)
                {
                    EXPECT_GT (channelDistance (pixelAt (face, away), cream), 60)
                        << "no pointer towards position " << otherPosition;
                }
            }

            // The ring: amber up to the pointer's angle, the dark track after it, also
            // where it runs outside the knob's bounds (near 9, 12 and 3 o'clock; right at
            // 9 and 3 o'clock neighbouring rings touch).
            for (const auto ringAngle : { 230.0f, 250.0f, 360.0f, 470.0f })
            {
                // The knob position at which the arc reaches this angle: 230 degrees gives about
                // 0.05, 250 about 0.12, 360 exactly 0.5 and 470 about 0.88.
                const auto ringPosition = (ringAngle - 216.0f) / 288.0f;
                // Here the arc ends on the sampled point itself, where the colour is part amber
                // and part track. It happens for 360 degrees at position 0.5.
                if (ringPosition == position)
                    continue;

                // A radius of 42 px lies beyond the 38 px from the centre to the side of a knob 76
                // px wide.
                const auto point = centre.getPointOnCircumference (42.0f, juce::degreesToRadians (ringAngle));
                const auto track = enclosureAt (static_cast<int> (point.x), static_cast<int> (point.y))
                                       .overlaidWith (juce::Colours::black.withAlpha (0.35f));
                // At position 0.5 the samples at 230 and 250 degrees are amber and the one at 470
                // is track; at 0 they are all track, at 1 all amber.
                EXPECT_TRUE (colourNear (pixelAt (face, point), ringPosition < position ? amber : track, 4))
                    << "ring at " << ringAngle << " degrees";
            }
        }

        if (position == 0.5f)
        {
            // The first knob's centre, x 54, falls between two columns, so an upright pointer must
            // cover 53 and 54 equally. A pointer off by half a pixel would leave one of them
            // blended.
            for (auto y = 156; y <= 170; ++y)
                for (const auto x : { 53, 54 })
                    EXPECT_TRUE (colourNear (face.getPixelAt (x, y), cream, 3)) << "straight up at " << x << ", " << y;
        }
    }
}

TEST (PedalFace, KnobDrawingIgnoresTheSliderStateAndTheColourScheme)
{
    // Declared before the knob, so that it is destroyed after the slider that refers to it.
    PedalLookAndFeel lookAndFeel;
    juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    knob.setLookAndFeel (&lookAndFeel);
    knob.setRange (0.0, 1.0);
    knob.setValue (0.3);
    knob.setBounds (0, 0, 76, 76);
    const auto plain = knob.createComponentSnapshot (knob.getLocalBounds());

    for (const auto id : { juce::Slider::rotarySliderFillColourId,
                           juce::Slider::rotarySliderOutlineColourId,
                           juce::Slider::thumbColourId,
                           juce::Slider::backgroundColourId })
    {
        // Set on the slider and on its look and feel, because a colour can be looked up in either
        // place.
        knob.setColour (id, juce::Colours::lime);
        lookAndFeel.setColour (id, juce::Colours::blue);
    }
    knob.setEnabled (false);
    const auto restyled = knob.createComponentSnapshot (knob.getLocalBounds());

    auto differing = 0;
    for (auto y = 0; y < 76; ++y)
        for (auto x = 0; x < 76; ++x)
            differing += plain.getPixelAt (x, y) != restyled.getPixelAt (x, y) ? 1 : 0;

    // No tolerance: size and offset are unchanged, so even the gradients' rounding must agree.
    // Counting gives one failure message instead of up to 5776.
    EXPECT_EQ (differing, 0);

    // Wider than high: the same knob, centred, sized by the height. Gradients drawn at
    // another offset may round a shade differently.
    knob.setBounds (0, 0, 120, 76);
    const auto wide = knob.createComponentSnapshot (knob.getLocalBounds());
    knob.setLookAndFeel (nullptr);

    differing = 0;
    for (auto y = 0; y < 76; ++y)
        for (auto x = 0; x < 120; ++x)
        {
            // The square of 76 px sits (120 - 76) / 2 = 22 px in, so column x of the wide picture
            // matches column x - 22 of the plain one. Outside it nothing may be painted.
            const auto expected = x >= 22 && x < 98 ? plain.getPixelAt (x - 22, y) : juce::Colours::transparentBlack;
            // The ring reaches up to 6 px past the square on either side. The plain picture cut
            // that part off, so there is nothing to compare it with.
            const auto inRingOverhang = (x >= 16 && x < 22) || (x >= 98 && x < 104);
            differing += ! inRingOverhang && channelDistance (wide.getPixelAt (x, y), expected) > 2 ? 1 : 0;
        }

    EXPECT_EQ (differing, 0);
}

// Repainting only what the editor asks for after a knob turns gives the same picture
// as painting the whole face anew, up to a shade of gradient rounding at the edges of
// the repainted area: no stale piece of ring outside the knob's bounds.
TEST (PedalFace, TurningAKnobRepaintsItsWholeRing)
{
    for (const auto* id : { ParameterIds::level, ParameterIds::tone, ParameterIds::attack, ParameterIds::sustain })
    {
        SCOPED_TRACE (id);
        Zm5Processor processor;
        Zm5Editor editor (processor);
        // The picture before the knob turns. It is painted over below, so whatever the requested
        // areas miss stays visible as a difference.
        auto face = renderFace (editor);

        auto& counter = watchRepaints (editor);
        setParameter (processor, id, 1.0f);
        // A copy, since counter is a reference and the next line makes the editor drop its cached
        // component image. That also keeps the paintings below from going through it.
        const auto requested = counter.areas;
        editor.setCachedComponentImage (nullptr);
        // Tells a knob that requested no repaint at all from one that requested too small an area.
        ASSERT_FALSE (requested.isEmpty());

        {
            // The block ends the drawing context before the image's pixels are read.
            juce::Graphics g (face);
            // Limits the painting to the requested areas, as a window would when it refreshes only
            // what was marked.
            g.reduceClipRegion (requested);
            editor.paintEntireComponent (g, true);
        }

        const auto fresh = renderFace (editor);
        auto differing = 0;
        for (auto y = 0; y < 400; ++y)
            for (auto x = 0; x < 360; ++x)
                differing += channelDistance (face.getPixelAt (x, y), fresh.getPixelAt (x, y)) > 2 ? 1 : 0;

        EXPECT_EQ (differing, 0);
    }
}

// Two pictures of the whole face guard against unintended changes. After a deliberate
// change, ZM5_UPDATE_REFERENCE_IMAGES=1 writes them anew, with copies for docs/pedal.md.
TEST (PedalFace, MatchesTheReferencePictures)
{
    const juce::File dataDir { ZM5_TEST_DATA_DIR };
    const juce::File docsDir { ZM5_DOCS_DIR };
    // Only the variable's presence counts, so any value turns updating on, 0 included.
    const auto update = std::getenv ("ZM5_UPDATE_REFERENCE_IMAGES") != nullptr;

    for (const auto bypassed : { false, true })
    {
        const juce::String name = bypassed ? "pedal-bypassed.png" : "pedal-engaged.png";
        SCOPED_TRACE (name);
        const auto face = renderWithBypass (bypassed);

        // An update still runs the comparison below, which then reads back the file just written.
        // The copy in docsDir is written but not compared.
        if (update)
            for (const auto& dir : { dataDir, docsDir })
            {
                const auto file = dir.getChildFile (name);
                // JUCE's FileOutputStream appends to an existing file, so without this the new
                // picture would land behind the old one and the old one would still be read.
                file.deleteFile();
                // Closed at the end of this pass of the loop, which puts the data on disk before
                // the reference is loaded.
                juce::FileOutputStream stream (file);
                ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (face, stream)) << file.getFullPathName();
            }

        const auto reference = juce::ImageFileFormat::loadFrom (dataDir.getChildFile (name));
        ASSERT_TRUE (reference.isValid()) << "missing reference picture in " << dataDir.getFullPathName();
        // Equal sizes are required first, because the loop below reads both images at the same
        // coordinates.
        ASSERT_EQ (reference.getBounds(), face.getBounds());

        // Antialiasing may shift a little between font or rasteriser versions; a moved,
        // recoloured or missing element changes far more pixels by far more.
        auto differing = 0;
        for (auto y = 0; y < face.getHeight(); ++y)
            for (auto x = 0; x < face.getWidth(); ++x)
                differing += channelDistance (face.getPixelAt (x, y), reference.getPixelAt (x, y)) > 24 ? 1 : 0;

        // At most 40 of the face's 144000 pixels may be off by more than 24.
        EXPECT_LE (differing, 40) << "pixels that differ from the reference picture";
    }
}
} // namespace
