// Starts a program on the X display, waits until it maps a window with a
// given title, lets it settle, writes that window's pixels to a PNG file and
// ends the program. Used to photograph the Standalone plug-in under Xvfb.
//
//   kestrane-window-screenshot TITLE OUT.png SECONDS PROGRAM [ARGS...]
//
// Exit status 0 when the picture was written; 2 when the arguments are too
// few or SECONDS is no number of seconds (0 or more); 1 otherwise (no
// display, the program ended or showed no such window within SECONDS, the
// window's pixels could not be read or are not 8-bit 0xRRGGBB, or the PNG
// file could not be written).
//
// OUT.png is written so that a failure, or a signal that ends the tool,
// leaves what was there: a regular file (through a link, the file the link
// names) is replaced whole, keeping its mode and, where the process may set
// them (as root), its owner and group (where a change is refused, it is
// written all the same, with a warning where its mode is not kept); a FIFO
// or a character device is written in place. A folder, a
// socket, a block device and an OUT.png that is the file PROGRAM starts (a
// path, or the file found in PATH as execvp finds it), through any path or
// link, are refused before PROGRAM starts (exit status 1).

#include "cli/option_numbers.h"
#include "cli/output_files.h"

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// JUCE asks for some window-manager atoms only if they exist: a display with
// no window manager has none, and JUCE then sends None (BadAtom). Interning
// them while this connection stays open keeps them on the server.
void internWindowManagerAtoms(Display* display)
{
    const char* names[] = {"WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                           "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                           "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO", "_MOTIF_WM_HINTS",
                           "_NET_WM_ALLOWED_ACTIONS", "_NET_FRAME_EXTENTS", "_NET_WORKAREA"};
    for (const char* name : names)
        XInternAtom(display, name, False);
    XSync(display, False);
}

int ignoreXErrors(Display*, XErrorEvent*)
{
    return 0;
}

// The window's title: _NET_WM_NAME, else WM_NAME, in whatever 8-bit text
// type it was stored (JUCE stores UTF8_STRING).
std::string windowTitle(Display* display, Window window)
{
    for (const char* property : {"_NET_WM_NAME", "WM_NAME"}) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::string title;
        if (XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, 1024, False,
                               AnyPropertyType, &type, &format, &count, &after, &data)
            == Success) {
            if (data != nullptr && format == 8)
                title.assign(reinterpret_cast<const char*>(data), count);
            if (data != nullptr)
                XFree(data);
        }
        if (!title.empty())
            return title;
    }
    return {};
}

// A mapped window below parent whose title is title; 0 when none.
Window findWindow(Display* display, Window parent, const char* title)
{
    Window root = 0, up = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, parent, &root, &up, &children, &count) == 0)
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        XWindowAttributes attributes{};
        if (windowTitle(display, children[i]) == title && XGetWindowAttributes(display, children[i], &attributes) != 0
            && attributes.map_state == IsViewable && attributes.width > 0 && attributes.height > 0)
            found = children[i];
        if (found == 0)
            found = findWindow(display, children[i], title);
    }
    if (children != nullptr)
        XFree(children);
    return found;
}

// The window's pixels. An invalid image, with the reason in error, when they
// could not be read or are not 8 bits each of red, green and blue laid out
// as 0xRRGGBB.
juce::Image captureWindow(Display* display, Window window, std::string& error)
{
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.width <= 0 || attributes.height <= 0) {
        error = "could not read the window's size";
        return {};
    }
    XImage* pixels = XGetImage(display, window, 0, 0, static_cast<unsigned int>(attributes.width),
                               static_cast<unsigned int>(attributes.height), AllPlanes, ZPixmap);
    if (pixels == nullptr) {
        error = "could not read the window's pixels";
        return {};
    }
    if ((pixels->depth != 24 && pixels->depth != 32) || (pixels->bits_per_pixel != 24 && pixels->bits_per_pixel != 32)
        || pixels->red_mask != 0xff0000 || pixels->green_mask != 0x00ff00 || pixels->blue_mask != 0x0000ff) {
        char layout[160];
        std::snprintf(layout, sizeof layout,
                      "unsupported pixel layout (depth %d, %d bits per pixel, masks %06lx %06lx %06lx): "
                      "only 0xRRGGBB with 8 bits each is read",
                      pixels->depth, pixels->bits_per_pixel, pixels->red_mask, pixels->green_mask, pixels->blue_mask);
        error = layout;
        XDestroyImage(pixels);
        return {};
    }
    juce::Image image(juce::Image::RGB, attributes.width, attributes.height, false);
    for (int y = 0; y < attributes.height; ++y)
        for (int x = 0; x < attributes.width; ++x) {
            const unsigned long p = XGetPixel(pixels, x, y);
            image.setPixelAt(x, y,
                             juce::Colour(static_cast<juce::uint8>((p & pixels->red_mask) >> 16),
                                          static_cast<juce::uint8>((p & pixels->green_mask) >> 8),
                                          static_cast<juce::uint8>(p & pixels->blue_mask)));
        }
    XDestroyImage(pixels);
    return image;
}

// The file execvp starts for program: program itself when it holds a slash,
// else the first regular file named program that the process may execute in
// the folders of PATH (an empty one is the working folder; without PATH,
// the system's default folders). Empty when there is none.
std::string programFile(const std::string& program)
{
    if (program.find('/') != std::string::npos)
        return program;
    if (program.empty())
        return {};
    std::string folders;
    if (const char* path = std::getenv("PATH")) {
        folders = path;
    } else {
        folders.resize(confstr(_CS_PATH, nullptr, 0));
        confstr(_CS_PATH, folders.data(), folders.size());
        folders.resize(std::strlen(folders.c_str()));
    }
    for (std::size_t at = 0; at <= folders.size();) {
        const std::size_t end = std::min(folders.find(':', at), folders.size());
        const std::string folder = folders.substr(at, end - at);
        const std::string file = (folder.empty() ? "." : folder) + "/" + program;
        struct stat status {};
        if (::stat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(file.c_str(), X_OK) == 0)
            return file;
        at = end + 1;
    }
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr,
                     "usage: %s TITLE OUT.png SECONDS PROGRAM [ARGS...]\n"
                     "OUT.png: a regular file is replaced whole, a link's file through the link,\n"
                     "keeping its mode and, where the process may set them (as root), its owner\n"
                     "and group (where the file system refuses a change, it is written all the\n"
                     "same, and a warning names it where its mode is not kept; a new file has the\n"
                     "mode 0666 less the umask), and left as it was by a signal that ends the\n"
                     "tool; a FIFO or a character device is written in place; a folder, a socket,\n"
                     "a block device and an OUT.png that is the file PROGRAM starts (found in\n"
                     "PATH as execvp finds it) are refused before PROGRAM starts.\n",
                     argv[0]);
        return 2;
    }
    const char* title = argv[1];
    const kestrane::tool::NamedPath out{"OUT.png", argv[2]};
    double seconds = 0.0;
    try {
        seconds = kestrane::tool::decimalNumber("SECONDS", argv[3], 0.0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kestrane-window-screenshot: %s\n", e.what());
        return 2;
    }

    // PROGRAM's file is read: the one execvp starts (JUCE starts PROGRAM
    // with its quotes taken off).
    try {
        std::vector<kestrane::tool::NamedPath> inputs;
        const std::string program = programFile(juce::String::fromUTF8(argv[4]).unquoted().toStdString());
        if (!program.empty())
            inputs.push_back({"PROGRAM", program});
        kestrane::tool::refuseOutputs(inputs, {out});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kestrane-window-screenshot: %s\n", e.what());
        return 1;
    }

    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    XSetErrorHandler(ignoreXErrors);
    internWindowManagerAtoms(display);

    juce::StringArray command;
    for (int i = 4; i < argc; ++i)
        command.add(juce::String::fromUTF8(argv[i]));
    juce::ChildProcess program;
    if (!program.start(command, 0)) {
        std::fprintf(stderr, "could not start %s\n", argv[4]);
        XCloseDisplay(display);
        return 1;
    }

    int status = 1;
    bool found = false;
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    while (juce::Time::getMillisecondCounterHiRes() < deadline && program.isRunning()) {
        if (const Window window = findWindow(display, DefaultRootWindow(display), title)) {
            // Let the program finish its first paints.
            juce::Thread::sleep(1500);
            found = true;
            juce::MemoryOutputStream png;
            std::string error;
            const juce::Image image = captureWindow(display, window, error);
            if (!image.isValid())
                std::fprintf(stderr, "window \"%s\": %s\n", title, error.c_str());
            else if (!juce::PNGImageFormat().writeImageToStream(image, png))
                std::fprintf(stderr, "could not make the PNG of %s\n", out.path.c_str());
            else {
                try {
                    const auto* bytes = static_cast<const std::uint8_t*>(png.getData());
                    kestrane::tool::replaceOutputFile(out, std::vector<std::uint8_t>(bytes, bytes + png.getDataSize()));
                    std::printf("%s: %d x %d\n", juce::File::getCurrentWorkingDirectory()
                                                      .getChildFile(juce::String::fromUTF8(argv[2]))
                                                      .getFullPathName()
                                                      .toRawUTF8(),
                                image.getWidth(), image.getHeight());
                    status = 0;
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "%s\n", e.what());
                }
            }
            break;
        }
        juce::Thread::sleep(100);
    }
    if (!found)
        std::fprintf(stderr, "no window named \"%s\" appeared\n", title);
    program.kill();
    XCloseDisplay(display);
    return status;
}
