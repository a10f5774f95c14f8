#pragma once

#include "EditorTestHelpers.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <optional>

// The pedal face on a real X display, found and pictured as a user sees it: in the
// standalone program's window or in a host's window around the plug-in's face.
namespace ScreenFace
{
using EditorTestHelpers::channelDistance;
using EditorTestHelpers::patientTimeoutMs;
using EditorTestHelpers::pumpUntil;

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

struct DisplayCloser
{
    void operator() (Display* display) const
    {
        XCloseDisplay (display);
    }
};

struct ImageDestroyer
{
    void operator() (XImage* image) const
    {
        XDestroyImage (image);
    }
};

// The top-level window whose title starts with the pedal's name, if one is shown.
inline std::optional<Window> findPedalWindow (Display* display, Window parent)
{
    Window root = 0, parentOfParent = 0;
    Window* children = nullptr;
    unsigned int numChildren = 0;

    if (XQueryTree (display, parent, &root, &parentOfParent, &children, &numChildren) == 0)
        return std::nullopt;

    const std::unique_ptr<Window, decltype (&XFree)> childList (children, &XFree);
    std::optional<Window> found;

    for (unsigned int i = 0; i < numChildren && ! found; ++i)
    {
        // The framework writes the title as UTF-8, which XFetchName does not read.
        XTextProperty name {};

        if (XGetWMName (display, children[i], &name) != 0 && name.value != nullptr)
        {
            const std::unique_ptr<unsigned char, decltype (&XFree)> title (name.value, &XFree);
            const auto text =
                juce::String::fromUTF8 (reinterpret_cast<const char*> (name.value), static_cast<int> (name.nitems));
            XWindowAttributes attributes {};

            if (text.startsWith (pedalTitle) && XGetWindowAttributes (display, children[i], &attributes) != 0 &&
                attributes.map_state == IsViewable)
                found = children[i];
        }

        if (! found)
            found = findPedalWindow (display, children[i]);
    }

    return found;
}

// What the window shows, and where its top left corner is on the screen.
struct WindowPicture
{
    juce::Image image;
    juce::Point<int> origin;
};

inline WindowPicture takePicture (Display* display, Window window)
{
    XWindowAttributes attributes {};
    XGetWindowAttributes (display, window, &attributes);
    Window child = 0;
    int x = 0, y = 0;
    XTranslateCoordinates (display, window, DefaultRootWindow (display), 0, 0, &x, &y, &child);

    WindowPicture picture { juce::Image (juce::Image::RGB, attributes.width, attributes.height, true), { x, y } };
    const std::unique_ptr<XImage, ImageDestroyer> shot (XGetImage (display,
                                                                   window,
                                                                   0,
                                                                   0,
                                                                   static_cast<unsigned int> (attributes.width),
                                                                   static_cast<unsigned int> (attributes.height),
                                                                   AllPlanes,
                                                                   ZPixmap));

    if (shot == nullptr)
        return picture;

    for (auto row = 0; row < attributes.height; ++row)
        for (auto column = 0; column < attributes.width; ++column)
        {
            const auto pixel = XGetPixel (shot.get(), column, row);
            picture.image.setPixelAt (column,
                                      row,
                                      juce::Colour (static_cast<juce::uint8> ((pixel >> 16) & 0xff),
                                                    static_cast<juce::uint8> ((pixel >> 8) & 0xff),
                                                    static_cast<juce::uint8> (pixel & 0xff)));
        }

    return picture;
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

// The colour of one pixel of the screen, as the user sees it.
inline juce::Colour colourOnScreen (Display* display, juce::Point<int> point)
{
    const std::unique_ptr<XImage, ImageDestroyer> shot (
        XGetImage (display, DefaultRootWindow (display), point.x, point.y, 1, 1, AllPlanes, ZPixmap));

    if (shot == nullptr)
        return {};

    const auto pixel = XGetPixel (shot.get(), 0, 0);
    return juce::Colour (static_cast<juce::uint8> ((pixel >> 16) & 0xff),
                         static_cast<juce::uint8> ((pixel >> 8) & 0xff),
                         static_cast<juce::uint8> (pixel & 0xff));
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

    if (! pumpUntil ([&] { return (window = findPedalWindow (display, DefaultRootWindow (display))).has_value(); },
                     patientTimeoutMs))
        return testing::AssertionFailure() << "no window appeared";

    found.window = *window;
    std::optional<FaceMatch> match;

    const auto shown = pumpUntil (
        [&]
        {
            found.picture = takePicture (display, *window);
            const auto lens = centreOfColour (found.picture.image, litLens);
            match = lens.has_value()
                        ? std::optional<FaceMatch> (matchFace (found.picture.image, reference, *lens - lensInFace))
                        : std::nullopt;
            return match.has_value() && match->isFace();
        },
        patientTimeoutMs);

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

// Windows come and go while a test looks at them; a call about one that has just gone
// fails, and the search goes on.
class IgnoredXErrors
{
public:
    IgnoredXErrors() :
        previous (XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; }))
    {
    }

    ~IgnoredXErrors()
    {
        XSetErrorHandler (previous);
    }

    IgnoredXErrors (const IgnoredXErrors&) = delete;
    IgnoredXErrors& operator= (const IgnoredXErrors&) = delete;

private:
    const XErrorHandler previous;
};
} // namespace ScreenFace
