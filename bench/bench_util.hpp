#pragma once
// Small helpers the benchmarks share: failing loudly, timing, and running a
// reference tool with its output thrown away.

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "lib/error.hpp"

extern char** environ;

namespace tavrin::bench {

using Clock = std::chrono::steady_clock;

// Ends the benchmark with `what`, after the program's name.
[[noreturn]] inline void die(const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
    std::exit(1);
}

template <typename T>
T must(Result<T> r, const char* what) {
    if (!r) die(std::string(what) + ": " + r.error().debug());
    return std::move(*r);
}
inline void must(Status s, const char* what) {
    if (!s) die(std::string(what) + ": " + s.error().debug());
}

inline double since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The median of `runs` timings of f, in milliseconds.
template <typename F>
double median_ms(int runs, F f) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        f();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

// Starts argv[0] (looked up on PATH) with its standard output discarded; -1
// when it cannot start.
inline pid_t spawn_quiet(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// The exit status of a spawned process, -1 when it did not start or exit.
inline int wait_for(pid_t pid) {
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline int run_quiet(std::vector<std::string> argv) {
    return wait_for(spawn_quiet(std::move(argv)));
}

// Milliseconds this thread has waited for a CPU so far (schedstat): on a shared,
// overloaded machine an answer can wait for a core whatever the program does.
inline double runqueue_wait_ms() {
    std::ifstream in("/proc/thread-self/schedstat");
    double run = 0, wait = 0;
    in >> run >> wait;
    return wait / 1e6;
}

}  // namespace tavrin::bench
