/*
 * Leaves a small JSON record of a fatal end on disk, by two routes that use the same file name.
 * Panics and uncaught exceptions go through ordinary code that allocates and uses streams; fatal
 * signals go through a writer limited to a stack buffer, a path stored beforehand and plain system
 * calls. Whichever route comes first claims a shared flag, and the others then skip the write.
 * Signals are recorded only once the path has been prepared, and the handlers must be installed
 * for signals and uncaught exceptions to arrive here at all.
 */
#include "diagnostics/crash.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>

#include "diagnostics/events.hpp"
#include "diagnostics/log_format.hpp"
#include "lib/signal_stack.hpp"
#include "lib/time.hpp"

namespace tavrin::diagnostics {

namespace {

// Static storage, because the signal handler cannot build a path: that would allocate.
char g_marker_path[4096];
std::atomic<bool> g_marker_ready{false};
std::atomic<bool> g_marker_written{
    false};  // the terminate path wrote it; SIGABRT must not overwrite
char g_process_name[17];
std::terminate_handler g_previous_terminate = nullptr;

// On Linux the main thread's id equals the process id.
bool is_main_thread() {
    return static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
}

// Thread name without allocation (prctl is a plain system call).
void thread_name_into(char* out, std::size_t cap) {
    if (is_main_thread()) {
        std::strncpy(out, "main", cap - 1);
        out[cap - 1] = 0;
        return;
    }
    char name[17] = {0};
    prctl(PR_GET_NAME, name, 0, 0, 0);
    // A thread nobody named carries the process's name.
    if (name[0] == 0 || std::strcmp(name, g_process_name) == 0) {
        std::strncpy(out, "unnamed", cap - 1);
    } else {
        std::strncpy(out, name, cap - 1);
    }
    // strncpy adds no terminator when it cuts a name short, so the last byte is set by hand.
    out[cap - 1] = 0;
}

// ---- async-signal-safe marker writer ----

struct Buf {
    // Fixed storage, since a crash may have interrupted malloc itself. Text that does not fit is
    // cut off.
    char data[1024];
    std::size_t len = 0;
    void put(const char* s) {
        while (*s && len < sizeof data) data[len++] = *s++;
    }
    void put_escaped(const char* s) {
        for (; *s && len + 6 < sizeof data; ++s) {
            unsigned char c = static_cast<unsigned char>(*s);
            if (c == '"' || c == '\\') {
                data[len++] = '\\';
                data[len++] = static_cast<char>(c);
            } else if (c < 0x20) {
                static const char hex[] = "0123456789abcdef";
                put("\\u00");
                data[len++] = hex[c >> 4];
                data[len++] = hex[c & 15];
            } else {
                // Bytes from 0x80 up arrive here unchanged, thanks to the unsigned type, so UTF-8
                // text survives.
                data[len++] = static_cast<char>(c);
            }
        }
    }
    void put_int(long long v) {
        char tmp[24];
        int n = 0;
        bool neg = v < 0;
        // Negating as unsigned also works for the smallest long long, whose positive value does
        // not fit the signed type.
        unsigned long long u =
            neg ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        do {
            // Digits come out last first and are copied back reversed: -42 gives "24" in tmp, then
            // "-42" in data. Zero still yields one digit, as the loop runs once.
            tmp[n++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u);
        if (neg && len < sizeof data) data[len++] = '-';
        while (n && len < sizeof data) data[len++] = tmp[--n];
    }
};

void write_marker_raw(const char* message, const char* location) {
    if (!g_marker_ready.load()) return;
    char thread[32];
    thread_name_into(thread, sizeof thread);
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    Buf b;
    b.put("{\"at\":");
    b.put_int(ts.tv_sec < 0 ? 0 : ts.tv_sec);
    b.put(",\"location\":\"");
    b.put_escaped(location);
    b.put("\",\"message\":\"");
    b.put_escaped(message);
    b.put("\",\"thread\":\"");
    b.put_escaped(thread);
    b.put("\"}");
    int fd = ::open(g_marker_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return;
    ssize_t ignored = ::write(fd, b.data, b.len);
    (void)ignored;
    ::close(fd);
}

// Returns literals, so the handler needs no formatting or allocation to name the signal.
const char* signal_name(int sig) {
    switch (sig) {
        case SIGSEGV:
            return "fatal signal SIGSEGV";
        case SIGBUS:
            return "fatal signal SIGBUS";
        case SIGFPE:
            return "fatal signal SIGFPE";
        case SIGILL:
            return "fatal signal SIGILL";
        case SIGABRT:
            return "fatal signal SIGABRT";
        case SIGTRAP:
            return "fatal signal SIGTRAP";
        default:
            return "fatal signal";
    }
}

void on_fatal_signal(int sig) {
    if (!g_marker_written.exchange(true)) write_marker_raw(signal_name(sig), "signal:0");
    // Die of the same signal, with the default action.
    signal(sig, SIG_DFL);
    // The signal is blocked while its own handler runs, so this one stays pending and ends the
    // process when the handler returns.
    raise(sig);
}

void on_terminate() {
    // This text stays when there is no current exception or it does not derive from
    // std::exception.
    std::string message = "panic";
    if (auto ex = std::current_exception()) {
        try {
            std::rethrow_exception(ex);
        } catch (const std::exception& e) {
            message = e.what();
        } catch (...) {
        }
    }
    // Claimed before the abort below, whose SIGABRT enters on_fatal_signal and would otherwise
    // replace the exception's message with a signal name.
    if (!g_marker_written.exchange(true)) crash_panic_hook(message, "terminate:0");
    std::fprintf(stderr, "thread '%s' panicked: %s\n", current_thread_name().c_str(),
                 message.c_str());
    if (g_previous_terminate) g_previous_terminate();
    // Reached when there was no previous handler or it returned; a terminate handler must not
    // return.
    std::abort();
}

}  // namespace

void prepare_crash_marker_path(const std::filesystem::path& dir) {
    std::string p = (dir / "pending-crash.json").string();
    // A path that does not fit is not stored, and this call leaves the ready flag as it was.
    if (p.size() >= sizeof g_marker_path) return;
    std::memcpy(g_marker_path, p.c_str(), p.size() + 1);
    // Set after the copy, so on the first call a handler that sees the flag finds a complete path.
    g_marker_ready.store(true);
}

// Turns off the signal writer and frees the written flag, so a marker can be recorded again after
// the next prepare.
void forget_crash_marker_path() {
    g_marker_ready.store(false);
    g_marker_written.store(false);
}

std::string current_thread_name() {
    char name[32];
    thread_name_into(name, sizeof name);
    return name;
}

void install_crash_handlers() {
    // Reads the name of the calling thread, so this belongs on the main thread while that still
    // carries the process's name; thread_name_into compares against it.
    prctl(PR_GET_NAME, g_process_name, 0, 0, 0);
    g_previous_terminate = std::set_terminate(on_terminate);
    // The handler needs a stack of its own to report a stack overflow; the
    // threads of the program get theirs as they start (set_current_thread_name).
    ensure_signal_stack();
    struct sigaction sa {};
    sa.sa_handler = on_fatal_signal;
    // SA_RESETHAND restores the default action on entry, so a second fault of the same kind inside
    // the handler cannot loop.
    sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    // GLib reports a failed allocation (and every g_error) with a breakpoint trap.
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP}) sigaction(sig, &sa, nullptr);
}

// Allocates and uses streams, so it must not be called from a signal handler. Without a
// diagnostics directory nothing is written.
void crash_panic_hook(const std::string& message, const std::string& location) {
    auto dir = diagnostics_dir();
    if (!dir) return;
    std::string text = crash_marker_text(now_unix_secs(), location, message, current_thread_name());
    std::ofstream out(*dir / "pending-crash.json", std::ios::binary | std::ios::trunc);
    if (out) out << text;
}

void panic(const std::string& message, const std::string& location) {
    if (!g_marker_written.exchange(true)) crash_panic_hook(message, location);
    std::fprintf(stderr, "thread '%s' panicked at %s:\n%s\n", current_thread_name().c_str(),
                 location.c_str(), message.c_str());
    std::fflush(stderr);
    // Ends at once with status 101, without destructors, exit handlers or a SIGABRT; stderr is
    // flushed first because _Exit need not do it.
    std::_Exit(101);
}

}  // namespace tavrin::diagnostics
