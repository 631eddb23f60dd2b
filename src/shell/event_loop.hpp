#pragma once
// The process's event loop. Headless it waits for an exit request (from a
// command, or SIGINT/SIGTERM); the window mode runs the toolkit's loop instead.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

namespace tavrin::shell {

class EventLoop {
  public:
    // Blocks SIGINT and SIGTERM in the calling thread (and so in every thread
    // started after it) and starts a thread that turns them into exit requests.
    void install_signal_watch();
    // Asks the loop to end with `code`; the first request wins.
    void request_exit(int code);
    // Runs until an exit request; returns its code.
    int run();
    // When set, request_exit also calls this (the window mode quits the toolkit loop);
    // when an exit was already requested, the hook runs at once.
    void set_exit_hook(std::function<void(int)> hook);

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::optional<int> exit_code_;
    std::function<void(int)> hook_;
};

}  // namespace tavrin::shell
