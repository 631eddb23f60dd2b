#pragma once
// The application window: GTK 3 with a WebKitGTK view showing the loopback page.

#include <string>

#include "lib/error.hpp"

namespace tavrin {
class AppHandle;
}

namespace tavrin::shell {

class EventLoop;

// Opens the window on `url` (1280x820, minimum 1024x640) and runs the toolkit's
// loop until the window closes or the event loop is asked to exit. Returns the
// exit code. Window events (resize, full screen, file drops) go out through `app`.
Result<int> run_window(const std::string& url, EventLoop& loop, AppHandle& app);

}  // namespace tavrin::shell
