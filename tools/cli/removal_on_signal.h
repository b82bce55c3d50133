// Files of a tool's own that a signal ending it takes with it, so that a
// killed tool leaves none behind: the new file a replacement writes beside
// its output, a render that a failed run would have removed. Plain C++ and
// POSIX, for every tool.
#pragma once

#include <string>

namespace kestrane::tool {

// While it lives, the file path names (absolute, or relative to a working
// folder the tool keeps) is removed when a signal that ends a process by
// default, other than those a fault in its code raises (SIGHUP, SIGINT,
// SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ), reaches the tool;
// the tool then ends by that signal as it would have (or its own handler of
// it runs). A signal the tool was started with ignored stays ignored, and
// SIGKILL cannot be caught. The path must name a regular file of the tool's
// own: it is removed as it stands. A path of PATH_MAX bytes or more, which
// unlink would not take, is not held. At most 16 at once; throws
// std::runtime_error beyond.
class RemovalOnSignal {
public:
    explicit RemovalOnSignal(const std::string& path);
    RemovalOnSignal(const RemovalOnSignal&) = delete;
    RemovalOnSignal& operator=(const RemovalOnSignal&) = delete;
    ~RemovalOnSignal();

private:
    int slot;
};

} // namespace kestrane::tool
