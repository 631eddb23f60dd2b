#pragma once
// Starts the real executable with a private HOME and XDG folders, or this test
// executable again for one of its tests.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"

namespace tavrin::testkit {

class AppProcess {
  public:
    // `home` holds HOME and the XDG folders; it outlives the process. `extra_env`
    // ("NAME=value") adds variables or replaces inherited ones.
    // `binary`: another build of the application (empty: the tested `tavrin`).
    AppProcess(const std::filesystem::path& home, std::vector<std::string> args = {"--serve"},
               std::vector<std::string> extra_env = {}, std::filesystem::path binary = {});
    ~AppProcess();
    AppProcess(const AppProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Waits until standard output holds `needle` (or the process ends); true when found.
    // The wait lasts while the process works; `timeout` (here and in `wait`) is
    // how long it may go on doing nothing at all (no output, no CPU time, no
    // read or write) before the wait gives up.
    bool wait_for_output(const std::string& needle,
                         std::chrono::milliseconds timeout = std::chrono::seconds(60));
    const std::string& output() const { return out_; }
    // Sends a signal and waits for the exit; returns the raw wait status.
    int signal_and_wait(int sig, std::chrono::milliseconds timeout = std::chrono::seconds(60));
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));

    static std::filesystem::path data_dir(const std::filesystem::path& home);

  private:
    void drain(std::chrono::milliseconds budget);
    pid_t pid_ = -1;
    int out_fd_ = -1;
    std::string out_;
    bool exited_ = false;
    int status_ = 0;
};

// Runs the one test `test` of this very test executable in a forked child with
// `env` (name, value) set on top of ours, and waits; returns the raw wait status.
// Tests of kill points use it to die at a chosen step without taking the run down.
int run_own_test(const std::string& test, const std::vector<std::pair<std::string, std::string>>& env);

// Runs `body` in a forked copy of this process (no exec, so the child starts at
// once) with `env` set on top of ours, and SIGKILLs it from outside `delay`
// after the body began (nullopt: never). Crash tests use it to kill an
// operation at random moments. The caller must hold no lock and have no other
// thread at work across the fork. The child ends with status 0 when the body
// answers true. `ran`: how long the body went on, when it ended by itself.
struct KilledRun {
    int status = 0;
    bool killed = false;
    std::chrono::microseconds ran{0};
    // The child did nothing at all for a minute (no CPU time, no read or write)
    // and was killed then: a forked copy can inherit a lock another thread of
    // ours held at the fork (the sanitizers' allocator does this) and wait on it
    // forever. Such a kill is not the one a test asked for.
    bool hung = false;
    // The child killed itself with SIGKILL (a kill point), not given up as hung.
    bool killed_itself() const;
};
KilledRun run_forked_killed_after(const std::function<bool()>& body,
                                  const std::vector<std::pair<std::string, std::string>>& env,
                                  std::optional<std::chrono::microseconds> delay);

// The same child, started and left running: answers its pid (the caller waits).
pid_t spawn_own_test(const std::string& test, const std::vector<std::pair<std::string, std::string>>& env);

// That child, started and killed `delay` after it wrote the file `started`
// (left to end by itself without a delay): answers its wait status, and in
// `ran` how long it went on after `started`. A child that ends before writing
// `started` is answered as it ended.
int run_own_test_killed_after(const std::string& test,
                              const std::vector<std::pair<std::string, std::string>>& env,
                              const std::filesystem::path& started,
                              std::optional<std::chrono::microseconds> delay,
                              std::chrono::microseconds* ran = nullptr);

// Waits for work this process does on threads of its own: `wait_a_while` waits
// up to the time it is given and answers whether the work is done. The wait
// lasts while any other thread of the process works (CPU time, reads, writes),
// however slowly a loaded machine lets it, and gives up (false) only once
// none did anything at all for `quiet`.
bool wait_while_working(const std::function<bool(std::chrono::milliseconds)>& wait_a_while,
                        std::chrono::milliseconds quiet = std::chrono::minutes(1));

}  // namespace tavrin::testkit
