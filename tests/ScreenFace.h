#pragma once

#include "EditorTestHelpers.h"
#include "X11Windows.h"

#include <optional>

// The pedal face on a real X display, found and pictured as a user sees it: in the
// standalone program's window or in a host's window around the plug-in's face.
namespace ScreenFace
{
using EditorTestHelpers::channelDistance;
using namespace X11Windows;

// The title of the windows that show the pedal: the standalone program's, and a host's
// window around the plug-in's face.
inline constexpr auto pedalTitle = "ZM-5 Compressor";

// The colour of the LED's lens while the pedal is engaged, where the lens and the
// footswitch are on the pedal face (see PedalFaceTests.cpp and EditorWindowTests.cpp).
inline const juce::Colour litLens (0xFFFF5147);
inline constexpr juce::Point<int> lensInFace { 181, 110 };
inline constexpr juce::Point<int> footswitchInFace { 180, 322 };
inline constexpr juce::Point<int> levelKnobInFace { 54, 176 };
inline constexpr juce::Point<int> sustainKnobInFace { 306, 176 };

inline juce::Image referencePicture (const char* name)
{
    return juce::ImageFileFormat::loadFrom (juce::File (ZM5_TEST_DATA_DIR).getChildFile (name));
}

// The top-level window whose title starts with the pedal's name, if one is shown.
inline std::optional<Window> findPedalWindow (Display* display)
{
    return findShownWindow (display, DefaultRootWindow (display), pedalTitle);
}

// The centre of the pixels of the colour, or nothing when the picture has fewer than a few.
inline std::optional<juce::Point<int>> centreOfColour (const juce::Image& image, juce::Colour colour)
{
    juce::int64 sumX = 0, sumY = 0, count = 0;

    for (auto y = 0; y < image.getHeight(); ++y)
        for (auto x = 0; x < image.getWidth(); ++x)
            if (channelDistance (image.getPixelAt (x, y), colour) <= 2)
            {
                sumX += x;
                sumY += y;
                ++count;
            }

    if (count < 4)
        return std::nullopt;

    return juce::Point<int> { static_cast<int> (sumX / count), static_cast<int> (sumY / count) };
}

// How well the window shows the face of the reference picture near a place: the place within
// a few pixels of the guess at which most of its pixels match the reference (a lit lens is
// found only to within a pixel or two of its centre), and how many match there. The face is
// there when nearly all of them do.
struct FaceMatch
{
    juce::Point<int> origin;
    int matching = 0, needed = 1;

    bool isFace() const
    {
        return matching >= needed;
    }
};

inline FaceMatch matchFace (const juce::Image& window, const juce::Image& reference, juce::Point<int> guess)
{
    constexpr auto searchRadius = 3;
    constexpr auto tolerance = 8;
    FaceMatch best { guess, 0, reference.getWidth() * reference.getHeight() * 99 / 100 };

    for (auto dy = -searchRadius; dy <= searchRadius && ! best.isFace(); ++dy)
        for (auto dx = -searchRadius; dx <= searchRadius && ! best.isFace(); ++dx)
        {
            const auto origin = guess + juce::Point<int> { dx, dy };

            if (! window.getBounds().contains (reference.getBounds() + origin))
                continue;

            auto matching = 0;

            for (auto y = 0; y < reference.getHeight(); ++y)
                for (auto x = 0; x < reference.getWidth(); ++x)
                    matching += channelDistance (window.getPixelAt (origin.x + x, origin.y + y),
                                                 reference.getPixelAt (x, y).withAlpha (1.0f)) <= tolerance
                                    ? 1
                                    : 0;

            if (matching > best.matching)
                best = { origin, matching, best.needed };
        }

    return best;
}

inline std::optional<juce::Point<int>>
findFace (const juce::Image& window, const juce::Image& reference, juce::Point<int> guess)
{
    const auto match = matchFace (window, reference, guess);
    return match.isFace() ? std::optional<juce::Point<int>> (match.origin) : std::nullopt;
}

// Whether a pixel of the LED's lens shows it lit.
inline bool isLitLens (juce::Colour colour)
{
    return channelDistance (colour, litLens) <= 8;
}

// Whether the LED's lens of the face at this place of the picture is lit: the engaged and
// the bypassed face differ in fewer pixels than findFace() may miss, the lens tells them apart.
inline bool ledIsLit (const juce::Image& picture, juce::Point<int> face)
{
    const auto lens = face + lensInFace;
    return isLitLens (picture.getPixelAt (lens.x, lens.y));
}

// Whether the LED of the face whose footswitch is at this point of the screen is lit.
inline bool ledIsLitOnScreen (Display* display, juce::Point<int> footswitchOnScreen)
{
    return isLitLens (colourOnScreen (display, footswitchOnScreen + lensInFace - footswitchInFace));
}

// Where a window shows the pedal face on the screen.
struct FaceOnScreen
{
    Window window = 0;
    WindowPicture picture;
    juce::Point<int> face;

    juce::Point<int> onScreen (juce::Point<int> pointInFace) const
    {
        return picture.origin + face + pointInFace;
    }
};

// Finds the pedal's window and in it the engaged face of the reference picture, waiting until
// the window has appeared and the face has been painted whole (the lit lens shows first; on a
// busy machine the rest of the face can follow a while later).
inline testing::AssertionResult findEngagedFace (Display* display,
                                                 FaceOnScreen& found,
                                                 const juce::Image& reference = referencePicture ("pedal-engaged.png"))
{
    std::optional<Window> window;

    if (! pollUntil ([&] { return (window = findPedalWindow (display)).has_value(); }))
        return testing::AssertionFailure() << "no window appeared";

    found.window = *window;
    std::optional<FaceMatch> match;

    const auto shown = pollUntil (
        [&]
        {
            found.picture = takePicture (display, *window);
            const auto lens = centreOfColour (found.picture.image, litLens);
            match = lens.has_value()
                        ? std::optional<FaceMatch> (matchFace (found.picture.image, reference, *lens - lensInFace))
                        : std::nullopt;
            return match.has_value() && match->isFace();
        });

    if (! match.has_value())
        return testing::AssertionFailure() << "the window shows no lit LED";

    if (! shown)
        return testing::AssertionFailure()
               << "the window does not show the engaged pedal face of the reference: at best " << match->matching
               << " of its " << reference.getWidth() * reference.getHeight() << " pixels matched, at "
               << match->origin.toString() << " in the window, where " << match->needed << " must";

    found.face = match->origin;
    return testing::AssertionSuccess();
}

} // namespace ScreenFace
