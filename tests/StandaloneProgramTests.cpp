#include "EditorTestHelpers.h"
#include "SpawnedProcess.h"
#include "TemporaryHome.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <memory>
#include <optional>

// The built standalone program started as a player starts it, on an X display with a
// window manager and no audio device: ctest runs this through tests/run-with-display.sh
// with an ALSA configuration that offers no device and no JACK server to start.
namespace
{
using namespace EditorTestHelpers;

constexpr auto programTitle = "ZM-5 Compressor";

// The colour of the LED's lens while the pedal is engaged, where the lens and the
// footswitch are on the pedal face (see PedalFaceTests.cpp and EditorWindowTests.cpp).
const juce::Colour litLens (0xFFFF5147);
constexpr juce::Point<int> lensInFace { 181, 110 };
constexpr juce::Point<int> footswitchInFace { 180, 322 };
constexpr juce::Point<int> levelKnobInFace { 54, 176 };

juce::Image referencePicture (const char* name)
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

// The top-level window whose title starts with the program's name, if one is shown.
std::optional<Window> findProgramWindow (Display* display, Window parent)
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

            if (text.startsWith (programTitle) && XGetWindowAttributes (display, children[i], &attributes) != 0 &&
                attributes.map_state == IsViewable)
                found = children[i];
        }

        if (! found)
            found = findProgramWindow (display, children[i]);
    }

    return found;
}

// What the window shows, and where its top left corner is on the screen.
struct WindowPicture
{
    juce::Image image;
    juce::Point<int> origin;
};

WindowPicture takePicture (Display* display, Window window)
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
std::optional<juce::Point<int>> centreOfColour (const juce::Image& image, juce::Colour colour)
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

// Where the window shows the face of the reference picture: the place within a few pixels
// of the guess at which nearly all of its pixels match the reference (a lit lens is found
// only to within a pixel or two of its centre).
std::optional<juce::Point<int>>
findFace (const juce::Image& window, const juce::Image& reference, juce::Point<int> guess)
{
    constexpr auto searchRadius = 3;
    constexpr auto tolerance = 8;
    const auto needed = reference.getWidth() * reference.getHeight() * 99 / 100;

    for (auto dy = -searchRadius; dy <= searchRadius; ++dy)
        for (auto dx = -searchRadius; dx <= searchRadius; ++dx)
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

            if (matching >= needed)
                return origin;
        }

    return std::nullopt;
}

// Asks the window manager to close the window, as its close button does.
void requestClose (Display* display, Window window)
{
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom (display, "_NET_CLOSE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[1] = 2; // a request from a pager or taskbar, on the user's behalf
    XSendEvent (display, DefaultRootWindow (display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush (display);
}

// Where the program's window shows the engaged pedal face on the screen, once the window
// has appeared and the face has been painted (the lit lens shows first).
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

testing::AssertionResult findEngagedFace (Display* display, FaceOnScreen& found)
{
    std::optional<Window> window;

    if (! pumpUntil ([&] { return (window = findProgramWindow (display, DefaultRootWindow (display))).has_value(); },
                     patientTimeoutMs))
        return testing::AssertionFailure() << "no window appeared";

    found.window = *window;
    std::optional<juce::Point<int>> lens;

    if (! pumpUntil (
            [&]
            {
                found.picture = takePicture (display, *window);
                return (lens = centreOfColour (found.picture.image, litLens)).has_value();
            },
            patientTimeoutMs))
        return testing::AssertionFailure() << "the window shows no lit LED";

    const auto face = findFace (found.picture.image, referencePicture ("pedal-engaged.png"), *lens - lensInFace);

    if (! face.has_value())
        return testing::AssertionFailure() << "the window does not show the engaged pedal face";

    found.face = *face;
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

TEST (StandaloneProgram, ShowsThePedalWithoutAnAudioDeviceTakesAFootswitchClickAndQuitsOnClose)
{
    const std::unique_ptr<Display, DisplayCloser> display (XOpenDisplay (nullptr));
    ASSERT_NE (display, nullptr) << "needs an X display: run through ctest or tests/run-with-display.sh";
    const IgnoredXErrors ignoredXErrors;
    const TemporaryHome home;

    juce::ChildProcess program;
    ASSERT_TRUE (program.start (juce::StringArray { ZM5_STANDALONE_BINARY },
                                juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));

    // The face is found and held against the reference picture of the engaged pedal.
    FaceOnScreen found;
    ASSERT_TRUE (findEngagedFace (display.get(), found));

    ASSERT_TRUE (clickOnScreen (found.onScreen (footswitchInFace)));
    const auto bypassed = referencePicture ("pedal-bypassed.png");
    EXPECT_TRUE (pumpUntil (
        [&] { return findFace (takePicture (display.get(), found.window).image, bypassed, found.face).has_value(); },
        patientTimeoutMs))
        << "the pedal face did not turn to the bypassed one after a click on the footswitch";
    EXPECT_TRUE (program.isRunning());

    // A close request that comes while the window manager is still busy with the click can go
    // unanswered; like a user, the test asks again every few seconds.
    auto lastRequest = juce::Time::getMillisecondCounter() - 5000;
    const auto quit = pumpUntil (
        [&]
        {
            if (! program.isRunning())
                return true;

            if (juce::Time::getMillisecondCounter() - lastRequest >= 5000)
            {
                requestClose (display.get(), found.window);
                lastRequest = juce::Time::getMillisecondCounter();
            }

            return false;
        },
        patientTimeoutMs);

    if (! quit)
        program.kill();

    const auto output = program.readAllProcessOutput();
    ASSERT_TRUE (quit) << "the program did not quit after close requests\n" << output;
    EXPECT_EQ (program.getExitCode(), 0u) << output;
    EXPECT_TRUE (output.contains ("no audio device could be opened")) << output;
    EXPECT_FALSE (output.contains ("JUCE Assertion failure")) << output;
}
// SIGTERM and SIGHUP, as from kill, timeout, systemd or a session that ends, and SIGINT, as
// from Ctrl+C, quit the program like a close request: with status 0, the knobs kept for the
// next start.
class StandaloneQuitSignal : public testing::TestWithParam<int>
{
};

INSTANTIATE_TEST_SUITE_P (Signals,
                          StandaloneQuitSignal,
                          testing::Values (SIGTERM, SIGHUP, SIGINT),
                          [] (const testing::TestParamInfo<int>& parameter) -> std::string
                          {
                              switch (parameter.param)
                              {
                                  case SIGTERM:
                                      return "SIGTERM";
                                  case SIGHUP:
                                      return "SIGHUP";
                                  default:
                                      return "SIGINT";
                              }
                          });

// The Level knob's value in the state that the program saved in its settings.
std::optional<float> savedLevel (const juce::File& home)
{
    juce::PropertiesFile::Options options;
    const juce::PropertiesFile settings (home.getChildFile (".config/ZM-5 Compressor.settings"), options);
    juce::MemoryBlock state;

    if (! settings.containsKey ("shouldMuteInput") || ! state.fromBase64Encoding (settings.getValue ("filterState")))
        return std::nullopt;

    Zm5Processor processor;
    processor.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    return rawValue (processor, ParameterIds::level);
}

TEST_P (StandaloneQuitSignal, KeepsAKnobTurnedInTheEditorAndQuitsWithStatusZero)
{
    const std::unique_ptr<Display, DisplayCloser> display (XOpenDisplay (nullptr));
    ASSERT_NE (display, nullptr) << "needs an X display: run through ctest or tests/run-with-display.sh";
    const IgnoredXErrors ignoredXErrors;
    const TemporaryHome home;
    const auto outputFile = home.getFile().getChildFile ("program-output.txt");

    // The Level knob dragged up with the X pointer, until the face shows it turned.
    {
        SpawnedProcess program;
        ASSERT_TRUE (program.start (juce::StringArray { ZM5_STANDALONE_BINARY }, outputFile));
        FaceOnScreen found;
        ASSERT_TRUE (findEngagedFace (display.get(), found));
        const auto knob = found.onScreen (levelKnobInFace);
        juce::ChildProcess xdotool;
        ASSERT_TRUE (xdotool.start (juce::StringArray { "xdotool",
                                                        "mousemove",
                                                        "--sync",
                                                        juce::String (knob.x),
                                                        juce::String (knob.y),
                                                        "mousedown",
                                                        "1",
                                                        "mousemove",
                                                        "--sync",
                                                        juce::String (knob.x),
                                                        juce::String (knob.y - 30),
                                                        "mousemove",
                                                        "--sync",
                                                        juce::String (knob.x),
                                                        juce::String (knob.y - 60),
                                                        "mouseup",
                                                        "1" }));
        ASSERT_TRUE (pumpUntil ([&] { return ! xdotool.isRunning(); }, patientTimeoutMs));
        // The knob, its pointer and its ring, as the face showed it before the drag.
        const auto knobArea = juce::Rectangle<int> { 16, 138, 76, 76 } + found.face;
        const auto before = found.picture.image.getClippedImage (knobArea).createCopy();
        const auto knobTurned = [&]
        {
            const auto now = takePicture (display.get(), found.window).image.getClippedImage (knobArea);
            auto changed = 0;

            for (auto y = 0; y < knobArea.getHeight(); ++y)
                for (auto x = 0; x < knobArea.getWidth(); ++x)
                    changed += channelDistance (now.getPixelAt (x, y), before.getPixelAt (x, y)) > 16 ? 1 : 0;

            return changed > 100;
        };
        EXPECT_TRUE (pumpUntil (knobTurned, patientTimeoutMs)) << "the knob did not turn when it was dragged";

        program.sendSignal (GetParam());
        EXPECT_EQ (program.waitForExit (patientTimeoutMs), 0) << program.describeEnd() << "\n" << program.readOutput();
    }

    const auto turned = savedLevel (home.getFile());
    ASSERT_TRUE (turned.has_value()) << "the program saved no settings";
    EXPECT_GT (*turned, 0.55f);

    // The next start restores the knob, and saves it again when it is ended the same way.
    {
        SpawnedProcess program;
        ASSERT_TRUE (program.start (juce::StringArray { ZM5_STANDALONE_BINARY }, outputFile));
        ASSERT_TRUE (
            pumpUntil ([&] { return findProgramWindow (display.get(), DefaultRootWindow (display.get())).has_value(); },
                       patientTimeoutMs));
        program.sendSignal (GetParam());
        EXPECT_EQ (program.waitForExit (patientTimeoutMs), 0) << program.describeEnd() << "\n" << program.readOutput();
    }

    EXPECT_EQ (savedLevel (home.getFile()), turned);
}
} // namespace
