// The main of every GUI test program. Before JUCE opens its display it
// points DISPLAY at the shared virtual display and interns the window
// manager's atoms: a bare X server without a window manager has not
// interned WM_PROTOCOLS and friends, and JUCE, which installs its X error
// handler only in applications, then dies with BadAtom when a window goes on
// screen. (The shared server also runs with -noreset.)
//
// It also installs an X error handler, as JUCE does only in applications:
// the tests of one run share the server, and a window of another test
// program may vanish between JUCE's question which window has the keyboard
// focus and its walk up that window's ancestry (BadWindow). Xlib's default
// handler would end this program for it.
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

// Last: Xlib defines macros (None, Bool, Status) that clash with C++ names.
#include <X11/Xlib.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

void useSharedDisplay()
{
    const char* displayFile = std::getenv("KESTRANE_GUI_DISPLAY_FILE");
    if (displayFile == nullptr || *displayFile == '\0')
        return;
    std::ifstream in(displayFile);
    std::string number;
    if (in >> number)
        setenv("DISPLAY", (":" + number).c_str(), 1);
}

// The connection that keeps the atoms; closed after the tests (a
// connection nobody holds would count as a leak under LeakSanitizer).
Display* atomsConnection = nullptr;

void internWindowManagerAtoms()
{
    Display* display = XOpenDisplay(nullptr);
    atomsConnection = display;
    if (display == nullptr)
        return;
    // Every atom JUCE looks up only if it exists, and which a window manager
    // would have interned.
    const char* names[] = {"WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "WM_STATE", "WM_CHANGE_STATE",
                           "_NET_WM_PING", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN",
                           "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_ABOVE", "_NET_WM_WINDOW_TYPE",
                           "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_ALLOWED_ACTIONS",
                           "_NET_WM_ACTION_CLOSE", "_NET_WM_ACTION_FULLSCREEN", "_NET_WM_ACTION_MINIMIZE",
                           "_NET_WM_ACTION_RESIZE", "_NET_FRAME_EXTENTS", "_NET_WORKAREA", "_MOTIF_WM_HINTS",
                           "_WIN_HINTS", "KWM_WIN_DECORATION", "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE"};
    for (const char* name : names)
        XInternAtom(display, name, False);
    XSync(display, False);
    // Left open: an X server resets, forgetting its atoms, when its last
    // client leaves, which could happen before JUCE connects.
}

// A window of another client of the shared server may be destroyed between
// two requests that name it: BadWindow is ignored. Every other error is one
// of this program's own and fails the test that caused it.
int onXError(Display* display, XErrorEvent* event)
{
    if (event->error_code == BadWindow)
        return 0;
    char text[256] = {};
    XGetErrorText(display, event->error_code, text, sizeof(text));
    ADD_FAILURE() << "X error " << text << " (request " << int(event->request_code) << ", resource 0x" << std::hex
                  << event->resourceid << ")";
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();

    useSharedDisplay();
    XSetErrorHandler(onXError);
    internWindowManagerAtoms();
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    if (atomsConnection != nullptr)
        XCloseDisplay(atomsConnection);
    return result;
}
