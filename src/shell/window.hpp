#pragma once
// The application window: GTK 3 with a WebKitGTK view showing the loopback page.

#include <string>

#include "lib/error.hpp"

namespace tavrin::shell {

class EventLoop;

// Opens the window on `url` (1280x820, minimum 1024x640) and runs the toolkit's
// loop until the window closes or the event loop is asked to exit. Returns the
// exit code.
Result<int> run_window(const std::string& url, EventLoop& loop);

}  // namespace tavrin::shell
