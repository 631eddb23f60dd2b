#include "lib/thread_name.hpp"

#include <pthread.h>

#include "lib/signal_stack.hpp"

namespace tavrin {

void set_current_thread_name(const std::string& name) {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    // Every thread of ours names itself as it starts: the moment to give it a
    // stack for the crash handler too.
    ensure_signal_stack();
}

}  // namespace tavrin
