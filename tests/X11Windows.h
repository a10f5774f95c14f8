#pragma once

#include "Polling.h"

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

// The windows of a real X display as a user meets them: found by their titles, pictured as
// the screen shows them, closed as by their close buttons, and clicked and dragged with the
// X pointer through xdotool.
namespace X11Windows
{
struct DisplayCloser
{
    void operator() (Display* display) const
    {
        XCloseDisplay (display);
    }
};

using OpenDisplay = std::unique_ptr<Display, DisplayCloser>;

// The display of DISPLAY, or nullptr when there is none.
inline OpenDisplay openDisplay()
{
    return OpenDisplay (XOpenDisplay (nullptr));
}

inline constexpr auto needsADisplay = "needs an X display: run through ctest or tests/run-with-display.sh";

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

// A shown window below the parent whose title starts with the text, if there is one.
inline std::optional<Window> findShownWindow (Display* display, Window parent, const juce::String& titleStart)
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

            if (text.startsWith (titleStart) && XGetWindowAttributes (display, children[i], &attributes) != 0 &&
                attributes.map_state == IsViewable)
                found = children[i];
        }

        if (! found)
            found = findShownWindow (display, children[i], titleStart);
    }

    return found;
}

// Whether a window's title on the display contains the text, shown or not, as xdotool finds it.
inline bool windowTitled (const juce::String& text)
{
    juce::ChildProcess search;
    return search.start (juce::StringArray { "xdotool", "search", "--name", text }) &&
           search.readAllProcessOutput().trim().isNotEmpty();
}

struct ImageDestroyer
{
    void operator() (XImage* image) const
    {
        XDestroyImage (image);
    }
};

// The area of the window as the screen shows it, or nullptr.
inline std::unique_ptr<XImage, ImageDestroyer> shotOf (Display* display, Window window, juce::Rectangle<int> area)
{
    return std::unique_ptr<XImage, ImageDestroyer> (XGetImage (display,
                                                               window,
                                                               area.getX(),
                                                               area.getY(),
                                                               static_cast<unsigned int> (area.getWidth()),
                                                               static_cast<unsigned int> (area.getHeight()),
                                                               AllPlanes,
                                                               ZPixmap));
}

inline juce::Colour colourAt (XImage& shot, int x, int y)
{
    const auto pixel = XGetPixel (&shot, x, y);
    return juce::Colour (static_cast<juce::uint8> ((pixel >> 16) & 0xff),
                         static_cast<juce::uint8> ((pixel >> 8) & 0xff),
                         static_cast<juce::uint8> (pixel & 0xff));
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

    if (const auto shot = shotOf (display, window, { attributes.width, attributes.height }))
        for (auto row = 0; row < attributes.height; ++row)
            for (auto column = 0; column < attributes.width; ++column)
                picture.image.setPixelAt (column, row, colourAt (*shot, column, row));

    return picture;
}

// The colour of one pixel of the screen, as the user sees it.
inline juce::Colour colourOnScreen (Display* display, juce::Point<int> point)
{
    const auto shot = shotOf (display, DefaultRootWindow (display), { point.x, point.y, 1, 1 });
    return shot != nullptr ? colourAt (*shot, 0, 0) : juce::Colour();
}

// Asks the window manager to close the window, as its close button does.
inline void requestClose (Display* display, Window window)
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

// Where a click at a point of the screen goes: the innermost window that the X server has
// there, the point in that window's coordinates, and whether the connection that made
// another window (a host's own) made that one too.
struct WindowUnderPoint
{
    juce::Rectangle<int> size;
    juce::Point<int> local;
    bool madeBySameClient = false;

    juce::String toString() const
    {
        return size.toString() + ", the point at " + local.toString() +
               (madeBySameClient ? ", a window of the host" : ", a window of another client");
    }
};

// Every connection to the X server makes its windows' IDs from its own base, which the
// server's resource ID mask leaves out: two windows come from the same client exactly when
// their IDs agree outside the mask.
inline WindowUnderPoint windowUnder (juce::Point<int> point, xcb_window_t windowOfTheClient)
{
    int screenNumber = 0;
    const std::unique_ptr<xcb_connection_t, decltype (&xcb_disconnect)> connection (
        xcb_connect (nullptr, &screenNumber), &xcb_disconnect);

    if (xcb_connection_has_error (connection.get()) != 0)
        return {};

    const auto* setup = xcb_get_setup (connection.get());
    auto screens = xcb_setup_roots_iterator (setup);

    for (auto screen = 0; screen < screenNumber; ++screen)
        xcb_screen_next (&screens);

    const auto root = screens.data->root;
    auto window = root;
    WindowUnderPoint under;

    // A window can go while it is looked at; its requests then return no reply.
    for (;;)
    {
        const std::unique_ptr<xcb_translate_coordinates_reply_t, decltype (&std::free)> translated (
            xcb_translate_coordinates_reply (connection.get(),
                                             xcb_translate_coordinates (connection.get(),
                                                                        root,
                                                                        window,
                                                                        static_cast<std::int16_t> (point.x),
                                                                        static_cast<std::int16_t> (point.y)),
                                             nullptr),
            &std::free);

        if (translated == nullptr)
            return {};

        under.local = { translated->dst_x, translated->dst_y };

        if (translated->child == XCB_WINDOW_NONE)
            break;

        window = translated->child;
    }

    const std::unique_ptr<xcb_get_geometry_reply_t, decltype (&std::free)> geometry (
        xcb_get_geometry_reply (connection.get(), xcb_get_geometry (connection.get(), window), nullptr), &std::free);

    if (geometry == nullptr)
        return {};

    under.size = { geometry->width, geometry->height };
    under.madeBySameClient = (window & ~setup->resource_id_mask) == (windowOfTheClient & ~setup->resource_id_mask);
    return under;
}

// Runs xdotool with the arguments, the message loop running meanwhile: the windows under
// the pointer may have to answer before it can move on.
inline testing::AssertionResult runXdotool (const juce::StringArray& arguments)
{
    juce::ChildProcess xdotool;
    juce::StringArray command { "xdotool" };
    command.addArray (arguments);

    if (! xdotool.start (command))
        return testing::AssertionFailure() << "xdotool did not start";

    if (! pollUntil ([&] { return ! xdotool.isRunning(); }) || xdotool.getExitCode() != 0)
        return testing::AssertionFailure()
               << "xdotool " << arguments.joinIntoString (" ") << " failed: " << xdotool.readAllProcessOutput();

    return testing::AssertionSuccess();
}

// xdotool's words for a move of the X pointer to a point of the screen, waiting until it
// is there.
inline juce::StringArray movePointer (juce::Point<int> point)
{
    return { "mousemove", "--sync", juce::String (point.x), juce::String (point.y) };
}

// Moves the X pointer to a point of the screen and clicks the left button there. The
// pointer comes from the screen's corner, as a move with --sync waits for the pointer
// to arrive and would wait in vain if it were there already.
inline testing::AssertionResult clickOnScreen (juce::Point<int> point)
{
    auto arguments = movePointer ({ 0, 0 });
    arguments.addArray (movePointer (point));
    arguments.addArray ({ "click", "1" });
    return runXdotool (arguments);
}

// Presses the left button at one point of the screen, moves the pointer to another in two
// steps, as a hand drags, and lets go there.
inline testing::AssertionResult dragOnScreen (juce::Point<int> from, juce::Point<int> to)
{
    auto arguments = movePointer ({ 0, 0 });
    arguments.addArray (movePointer (from));
    arguments.addArray ({ "mousedown", "1" });
    arguments.addArray (movePointer ((from + to) / 2));
    arguments.addArray (movePointer (to));
    arguments.addArray ({ "mouseup", "1" });
    return runXdotool (arguments);
}
} // namespace X11Windows
