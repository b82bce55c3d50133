// Opens web addresses in the user's browser. The opener can be replaced
// (tests record the address instead of starting a browser).
#pragma once

#include <functional>
#include <string>

namespace kestrane::platform {

// Hands the address to the browser; false when it could not be handed on.
using BrowserOpener = std::function<bool(const std::string& address)>;

// Opens an http or https address with xdg-open, the address passed as one
// argument and never parsed by the shell. Returns at once; false for any other
// address or when xdg-open could not be started.
bool openWithSystemBrowser(const std::string& address);

// Opens the address with the installed opener (openWithSystemBrowser until
// one is installed).
bool openInBrowser(const std::string& address);

// Installs an opener and returns the one it replaces; an empty opener
// restores openWithSystemBrowser. Not safe against concurrent calls of
// openInBrowser: install openers on the thread that opens addresses.
BrowserOpener setBrowserOpener(BrowserOpener opener);

} // namespace kestrane::platform
