#include "cli/removal_on_signal.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include <signal.h>
#include <unistd.h>

namespace kestrane::tool {
namespace {

constexpr int endingSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ};

enum SlotState : int { vacant, filling, held };

// A slot's path is written while it is filling and read by the handler only
// once it is held, so the handler never sees half a path.
struct Slot {
    std::atomic<int> state{vacant};
    char path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots' states");

constexpr int slotCount = 16;
Slot slots[slotCount];
// The actions the handler took the place of, which it puts back.
struct sigaction previousActions[NSIG];

// Only async-signal-safe calls: unlink, sigaction, raise.
void removeHeldFiles(int signal)
{
    const int savedErrno = errno;
    for (Slot& slot : slots)
        if (slot.state.load(std::memory_order_acquire) == held)
            ::unlink(slot.path);
    // Blocked while the handler runs, the raised signal takes the action it
    // had before as the handler returns: by default, the tool ends by it.
    ::sigaction(signal, &previousActions[signal], nullptr);
    ::raise(signal);
    errno = savedErrno;
}

void installHandler()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action {};
        action.sa_handler = removeHeldFiles;
        sigemptyset(&action.sa_mask);
        for (const int signal : endingSignals)
            sigaddset(&action.sa_mask, signal);
        for (const int signal : endingSignals) {
            struct sigaction current {};
            if (::sigaction(signal, nullptr, &current) != 0
                || (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN))
                continue;
            previousActions[signal] = current;
            ::sigaction(signal, &action, nullptr);
        }
    });
}

} // namespace

RemovalOnSignal::RemovalOnSignal(const std::string& path) : slot(-1)
{
    if (path.size() >= PATH_MAX)
        return;
    installHandler();
    for (int i = 0; i < slotCount; ++i) {
        int expected = vacant;
        if (slots[i].state.compare_exchange_strong(expected, filling, std::memory_order_acquire)) {
            std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
            slots[i].state.store(held, std::memory_order_release);
            slot = i;
            return;
        }
    }
    throw std::runtime_error("more than " + std::to_string(slotCount) + " files of the tool's own at once: " + path);
}

RemovalOnSignal::~RemovalOnSignal()
{
    if (slot >= 0)
        slots[slot].state.store(vacant, std::memory_order_release);
}

} // namespace kestrane::tool
