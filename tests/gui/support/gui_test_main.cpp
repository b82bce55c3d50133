// The main of every GUI test program. Before JUCE opens its display it
// points DISPLAY at the shared virtual display and interns the window
// manager's atoms: a bare X server without a window manager has not
// interned WM_PROTOCOLS and friends, and JUCE, which installs its X error
// handler only in applications, then dies with BadAtom when a window goes on
// screen.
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

// Returns the connection, which must stay open: an X server resets when its
// last client leaves, and the atoms go with it.
Display* internWindowManagerAtoms()
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return nullptr;
    const char* names[] = {"WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "WM_STATE", "WM_CHANGE_STATE",
                           "_NET_WM_PING", "_NET_WM_STATE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_ABOVE",
                           "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN", "_NET_WM_WINDOW_TYPE",
                           "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_DIALOG", "_NET_WM_WINDOW_TYPE_TOOLTIP",
                           "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_NAME", "_NET_WM_PID", "_NET_WM_ICON",
                           "_NET_ACTIVE_WINDOW", "_NET_SUPPORTED", "_NET_FRAME_EXTENTS", "_NET_REQUEST_FRAME_EXTENTS",
                           "_MOTIF_WM_HINTS", "UTF8_STRING", "XdndAware", "CLIPBOARD", "TARGETS"};
    for (const char* name : names)
        XInternAtom(display, name, False);
    XSync(display, False);
    return display;
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();

    useSharedDisplay();
    Display* atomsKeeper = internWindowManagerAtoms();
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    if (atomsKeeper != nullptr)
        XCloseDisplay(atomsKeeper);
    return result;
}
