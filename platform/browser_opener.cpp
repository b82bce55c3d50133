/*
 * Opens web addresses in a browser. openInBrowser uses an opener installed with setBrowserOpener
 * when one is set, otherwise openWithSystemBrowser, which accepts only http or https addresses and
 * starts xdg-open through a short shell.
 */
#include "platform/browser_opener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <utility>

extern char** environ;

namespace kestrane::platform {
namespace {

bool hasWebScheme(const std::string& address)
{
    const auto scheme = address.substr(0, address.find(':'));
    std::string lower;
    for (char c : scheme)
        lower += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    return (lower == "http" || lower == "https") && address.compare(scheme.size(), 3, "://") == 0
        && address.size() > scheme.size() + 3;
}

BrowserOpener& installedOpener()
{
    static BrowserOpener opener;
    return opener;
}

} // namespace

bool openWithSystemBrowser(const std::string& address)
{
    if (!hasWebScheme(address))
        return false;
    // A short-lived shell starts xdg-open in the background and ends, so no
    // child is left to reap; the address reaches it as "$1", unexpanded.
    const char* argv[] = {"/bin/sh", "-c", "xdg-open \"$1\" >/dev/null 2>&1 &", "sh", address.c_str(), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
        return false;
    int status = 0;
    // Waits only for the short shell, retrying when a signal interrupts the wait.
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    // Success means the shell started xdg-open in the background, not that a page opened.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool openInBrowser(const std::string& address)
{
    const auto& opener = installedOpener();
    return opener ? opener(address) : openWithSystemBrowser(address);
}

BrowserOpener setBrowserOpener(BrowserOpener opener)
{
    // Returns the previous opener so that a caller can put it back.
    return std::exchange(installedOpener(), std::move(opener));
}

} // namespace kestrane::platform
