#pragma once

namespace tavrin {

// Gives the calling thread an alternate signal stack of its own (once; freed when
// the thread ends). A fatal-signal handler that runs on the overflowed stack of
// the thread that overflowed it dies before it can record anything, and the
// alternate stack set up at start-up belongs to the main thread alone.
void ensure_signal_stack();

}  // namespace tavrin
