#pragma once
// Opening web addresses in the desktop's browser, in place of ShellExecute("open", url).
// The opener program (xdg-open) gets the address as its one argument and is never run through a
// shell; it starts in a session of its own, as it (or the browser it starts) may outlive the
// launcher. Only absolute http and https addresses with a host are opened; an address with spaces or
// control characters, or of any other scheme (javascript:, file:, ...), is refused.
#include <string>

namespace platform {

// True when the address was handed to the opener.
bool ShellOpenUrl(const std::string& url);
// Whether ShellOpenUrl would open the address.
bool IsOpenableUrl(const std::string& url);
// Test seam: the opener program's path (default /usr/bin/xdg-open); returns the previous one.
std::string SetUrlOpener(std::string program);

}  // namespace platform
