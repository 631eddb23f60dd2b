#pragma once
#include <string>

namespace tavrin {

// Names the calling thread (the kernel keeps at most 15 bytes). Crash reports
// and the logs show the name. Also gives the thread its alternate signal stack.
void set_current_thread_name(const std::string& name);

}  // namespace tavrin
