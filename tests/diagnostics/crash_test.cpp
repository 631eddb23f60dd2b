// Fatal signals in a child process leave a crash marker: a stack overflow on a
// thread other than the main one, and the trap GLib raises on a failed allocation.

#include "diagnostics/crash.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "lib/json.hpp"
#include "lib/thread_name.hpp"
#include "support/temp_dir.hpp"

using namespace tavrin;

namespace {

// Recurses until the stack runs out; the volatile buffer keeps every frame.
[[gnu::noinline]] int overflow(int depth) {
    if (depth < 0) return 0;  // never: the stack ends first
    volatile char frame[1024];
    frame[0] = char(depth);
    return overflow(depth + 1) + frame[0];
}

// Runs `body` in a child with the crash handlers installed; returns its wait status.
template <class Body>
int in_child(const std::filesystem::path& dir, Body body) {
    pid_t pid = fork();
    if (pid == 0) {
        diagnostics::install_crash_handlers();
        diagnostics::prepare_crash_marker_path(dir);
        body();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

}  // namespace

TEST(CrashCapture, StackOverflowOnAWorkerAndTrapLeaveMarkers) {
    struct Case {
        int signal;
        std::string message;
        std::string thread;
        void (*body)();
    };
    const Case cases[] = {
        {SIGSEGV, "fatal signal SIGSEGV", "overflow",
         [] {
             std::thread t([] {
                 set_current_thread_name("overflow");
                 overflow(0);
             });
             t.join();
         }},
        {SIGTRAP, "fatal signal SIGTRAP", "main", [] { raise(SIGTRAP); }},
    };
    for (const auto& c : cases) {
        testkit::TempDir dir;
        int status = in_child(dir.path(), c.body);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << c.message;
        auto marker = SortedJson::parse(testkit::read_file(dir / "pending-crash.json"));
        EXPECT_EQ(marker["message"], c.message);
        EXPECT_EQ(marker["thread"], c.thread);
    }
}
