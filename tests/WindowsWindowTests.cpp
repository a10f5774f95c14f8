#include "EditorTestHelpers.h"
#include "HostedFormats.h"

#include <windows.h>

#include <array>
#include <memory>
#include <vector>

// The Windows bundle's editor opened by the framework's VST3 hosting in a real window, and
// the standalone program in its own, looked at on the screen and clicked with the system's
// own pointer input, as a player would. The texts are drawn in the system's default
// typeface, so only the solid fills of the face are compared with what the plug-in draws.
namespace
{
using namespace EditorTestHelpers;

constexpr juce::Point<int> footswitchInEditor { 180, 322 };
const juce::Colour background { 0xFF101013 };
const juce::Colour litLed { 0xFFFF5147 };
const juce::Colour darkLed { 0xFF57120E };

// What the screen shows in the area, read back from the screen itself.
juce::Image screenshot (juce::Rectangle<int> area)
{
    const auto screen = GetDC (nullptr);
    const auto memory = CreateCompatibleDC (screen);
    const auto bitmap = CreateCompatibleBitmap (screen, area.getWidth(), area.getHeight());
    const auto previous = SelectObject (memory, bitmap);
    BitBlt (memory, 0, 0, area.getWidth(), area.getHeight(), screen, area.getX(), area.getY(), SRCCOPY);
    SelectObject (memory, previous);

    // Top-down rows of 32-bit pixels, 0x00RRGGBB each.
    BITMAPINFO format {};
    format.bmiHeader.biSize = sizeof (format.bmiHeader);
    format.bmiHeader.biWidth = area.getWidth();
    format.bmiHeader.biHeight = -area.getHeight();
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    std::vector<juce::uint32> pixels (static_cast<size_t> (area.getWidth() * area.getHeight()));
    GetDIBits (memory, bitmap, 0, static_cast<UINT> (area.getHeight()), pixels.data(), &format, DIB_RGB_COLORS);

    DeleteObject (bitmap);
    DeleteDC (memory);
    ReleaseDC (nullptr, screen);

    juce::Image image (juce::Image::ARGB, area.getWidth(), area.getHeight(), false);

    for (auto y = 0; y < image.getHeight(); ++y)
        for (auto x = 0; x < image.getWidth(); ++x)
            image.setPixelAt (x, y, juce::Colour (0xFF000000 | pixels[static_cast<size_t> (y * area.getWidth() + x)]));

    return image;
}

// A left click at a point of the screen through the system's input queue: the pointer moves
// there, then the button goes down and up, with the message loop running in between as it
// would between a player's movements.
void clickOnScreen (juce::Point<int> point)
{
    const auto send = [] (DWORD flags, LONG x = 0, LONG y = 0)
    {
        INPUT input {};
        input.type = INPUT_MOUSE;
        input.mi.dx = x;
        input.mi.dy = y;
        input.mi.dwFlags = flags;
        SendInput (1, &input, sizeof (INPUT));
        pumpFor (100);
    };

    // Absolute positions run from 0 to 65535 across the primary screen.
    const auto scaled = [] (int coordinate, int metric) {
        return static_cast<LONG> ((coordinate * 65535 + GetSystemMetrics (metric) / 2) /
                                  (GetSystemMetrics (metric) - 1));
    };

    send (MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, scaled (point.x, SM_CXSCREEN), scaled (point.y, SM_CYSCREEN));
    send (MOUSEEVENTF_LEFTDOWN);
    send (MOUSEEVENTF_LEFTUP);
}

// The size of the client area of the innermost window at a point of the screen.
juce::Rectangle<int> windowSizeAt (juce::Point<int> point)
{
    RECT client {};

    if (const auto window = WindowFromPoint ({ point.x, point.y });
        window == nullptr || ! GetClientRect (window, &client))
        return {};

    return { static_cast<int> (client.right - client.left), static_cast<int> (client.bottom - client.top) };
}

// Whether the face, its top left corner at the point of the picture, shows its solid fills:
// the margin, the enclosure's gradient away from its sheen and print, and the LED's lens.
testing::AssertionResult showsTheFace (const juce::Image& picture, juce::Point<int> topLeft, juce::Colour ledLens)
{
    const auto at = [&] (int x, int y) { return picture.getPixelAt (topLeft.x + x, topLeft.y + y); };

    for (const auto point : { juce::Point<int> { 0, 0 }, { 2, 200 }, { 357, 200 }, { 180, 398 }, { 7, 392 } })
        if (at (point.x, point.y) != background)
            return testing::AssertionFailure()
                   << "the margin at " << point.toString() << " is " << at (point.x, point.y).toDisplayString (true);

    for (const auto point : { juce::Point<int> { 8, 40 }, { 345, 388 }, { 348, 200 }, { 30, 100 } })
        if (auto matches = colourNear (at (point.x, point.y), enclosureAt (point.x, point.y), 3); ! matches)
            return matches << " on the enclosure at " << point.toString();

    if (auto matches = colourNear (at (181, 110), ledLens, 2); ! matches)
        return matches << " on the LED";

    return testing::AssertionSuccess();
}

TEST (WindowsEditor, ShowsTheFaceOnTheScreenAndItsFootswitchReachesTheHost)
{
    HostedFormats::HostedPlugin plugin (HostedFormats::Format::vst3);
    ASSERT_TRUE (plugin.found());
    juce::String error;
    const auto instance = plugin.createInstance (48000.0, 512, error);
    ASSERT_NE (instance, nullptr) << error;
    instance->prepareToPlay (48000.0, 512);

    // The footswitch's own parameter, named like the host's bypass but not that one.
    juce::AudioProcessorParameter* bypass = nullptr;

    for (auto* parameter : instance->getParameters())
        if (bypass == nullptr && parameter != instance->getBypassParameter() && parameter->getName (64) == "Bypass")
            bypass = parameter;

    ASSERT_NE (bypass, nullptr);

    const auto editor = openEditor (*instance);
    ASSERT_NE (editor, nullptr);
    const HostWindow window (*editor);

    // The plug-in's own window, of the face's size, under the footswitch.
    ASSERT_TRUE (pollUntil (
        [&]
        {
            return editor->isShowing() &&
                   windowSizeAt (editor->localPointToGlobal (footswitchInEditor)) == juce::Rectangle<int> { 360, 400 };
        }))
        << "under the footswitch is a window of "
        << windowSizeAt (editor->localPointToGlobal (footswitchInEditor)).toString();
    const auto footswitch = editor->localPointToGlobal (footswitchInEditor);
    const auto faceOnScreen = editor->getScreenBounds();
    ASSERT_EQ (faceOnScreen.getWidth(), 360);
    ASSERT_EQ (faceOnScreen.getHeight(), 400);

    // Until the plug-in has drawn the face, and until its timer has seen a change, the
    // screen shows what was there before. The framework draws what it has marked for
    // repainting at the display's next vertical blank, which Wine 8 never reports (its DXGI
    // output's WaitForVBlank is a stub); there the plug-in's window shows a change once it is
    // exposed, which the test does as uncovering the window would.
    const auto pluginWindow = WindowFromPoint ({ footswitch.x, footswitch.y });
    const auto showsTheFaceWith = [&] (juce::Colour ledLens)
    {
        auto shows = testing::AssertionFailure();
        pollUntil (
            [&]
            {
                RedrawWindow (pluginWindow, nullptr, nullptr, RDW_INVALIDATE);
                pumpFor (20);
                return bool (shows = showsTheFace (screenshot (faceOnScreen), {}, ledLens));
            });
        return shows;
    };

    EXPECT_TRUE (showsTheFaceWith (litLed));
    ASSERT_EQ (bypass->getValue(), 0.0f);

    clickOnScreen (footswitch);
    EXPECT_TRUE (pollUntil ([&] { return bypass->getValue() == 1.0f; }))
        << "the hosted bypass is " << bypass->getValue();

    EXPECT_TRUE (showsTheFaceWith (darkLed));
}

// The program with no audio device (the tests' Wine has no audio driver): it says so on
// standard error and in its title, shows the face under its own bar, and quits with
// status 0 when asked to close, as by its close button.
TEST (WindowsStandalone, ShowsTheFaceSaysThereIsNoDeviceAndQuitsOnACloseRequest)
{
    juce::ChildProcess program;
    ASSERT_TRUE (program.start (juce::StringArray { juce::File (ZM5_STANDALONE_BINARY).getFullPathName() },
                                juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));

    HWND window = nullptr;
    EXPECT_TRUE (pollUntil (
        [&]
        {
            window = FindWindowW (nullptr, L"ZM-5 Compressor (no audio device)");
            return window != nullptr && IsWindowVisible (window);
        }))
        << "no window titled as having no audio device";

    if (window != nullptr)
    {
        // The face lies somewhere below the program's own bar: it is looked for in the
        // window's client area until it has been drawn.
        const auto findFace = [&]
        {
            RECT client {};
            POINT origin {};
            GetClientRect (window, &client);
            ClientToScreen (window, &origin);
            const auto picture = screenshot ({ origin.x, origin.y, client.right, client.bottom });

            for (auto y = 0; y + 400 <= picture.getHeight(); ++y)
                for (auto x = 0; x + 360 <= picture.getWidth(); ++x)
                    if (picture.getPixelAt (x, y) == background && showsTheFace (picture, { x, y }, litLed))
                        return true;

            return false;
        };

        EXPECT_TRUE (pollUntil (findFace)) << "the face is not in the program's window";
        PostMessageW (window, WM_CLOSE, 0, 0);
    }

    ASSERT_TRUE (pollUntil ([&] { return ! program.isRunning(); })) << "the program did not quit";
    const auto output = program.readAllProcessOutput();
    EXPECT_EQ (program.getExitCode(), 0u) << output;
    EXPECT_TRUE (output.contains ("no audio device could be opened")) << output;
}
} // namespace
