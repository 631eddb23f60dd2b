#pragma once
// The blocking pool: a fixed set of worker threads for work that blocks (the
// database, files, rendering). Task commands and media routes run their bodies
// here so that a slow body never holds up the threads that serve requests.

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

namespace tavrin {

class BlockingPool {
  public:
    // `threads` workers named "{name}-{i}".
    explicit BlockingPool(std::size_t threads, std::string name = "blocking");
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // Queues `work`. The future holds nullopt when it ran to its end, otherwise
    // why the worker died: the escaping exception's text, or "task was cancelled"
    // when the pool shut down before the work started.
    std::future<std::optional<std::string>> submit(std::function<void()> work);
    // submit() and wait.
    std::optional<std::string> run(std::function<void()> work);

    // Refuses new work, cancels queued work and waits up to `grace` for running
    // work; workers still busy after that are left to finish on their own.
    void shutdown(std::chrono::milliseconds grace = std::chrono::seconds(30));

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

inline constexpr const char* kTaskCancelled = "task was cancelled";

}  // namespace tavrin
