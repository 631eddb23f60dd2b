#pragma once
// Crash capture. C++ has no panics; what stands in for them is an uncaught
// exception (std::terminate), a fatal signal, or an explicit `panic` call for an
// unrecoverable start-up failure. Each writes pending-crash.json into the
// diagnostics folder (when set), which the next start turns into a "crash" event.

#include <filesystem>
#include <string>

namespace tavrin::diagnostics {

// Installs the terminate handler and the handlers of SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGABRT and SIGTRAP, run on an alternate signal stack (each thread of
// ours gets one as it names itself). Call first thing in `run`.
void install_crash_handlers();

// Writes the crash marker {at, location, message, thread} when the diagnostics
// folder is set. Not for signal context.
void crash_panic_hook(const std::string& message, const std::string& location);

// Ends the process like a panic: crash marker, a report on standard error, exit 101.
[[noreturn]] void panic(const std::string& message, const std::string& location);

// The thread's name for the marker: "main" for the main thread, the name given
// to it, or "unnamed".
std::string current_thread_name();

// Pre-computes the marker path so the signal handler needs no allocation.
void prepare_crash_marker_path(const std::filesystem::path& dir);
void forget_crash_marker_path();

}  // namespace tavrin::diagnostics
