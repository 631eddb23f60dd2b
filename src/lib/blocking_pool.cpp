/*
 * Runs queued jobs on a fixed set of threads and reports each job's end through a future. submit()
 * puts a job with its promise in the queue, a worker takes the oldest, runs it and fills the
 * promise. shutdown() takes over both queue and threads, answers the jobs that never started and
 * then waits for the workers to leave.
 */
#include "lib/blocking_pool.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/thread_name.hpp"

namespace tavrin {

// The state that workers and pool have in common. `mu` guards the queue, the stop flag and the
// count of workers.
struct BlockingPool::Shared {
    struct Job {
        std::function<void()> work;
        std::promise<std::optional<std::string>> done;
    };
    std::mutex mu;
    std::condition_variable cv;       // work queued or stopping
    std::condition_variable idle_cv;  // a worker left
    std::deque<Job> jobs;
    bool stopping = false;
    std::size_t alive = 0;
    std::vector<std::thread> threads;

    void work_loop() {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mu);
                cv.wait(lock, [&] { return stopping || !jobs.empty(); });
                // An empty queue after the wait means stopping. The test is on the queue, not the
                // flag, so a job still in it would be run before the worker leaves.
                if (jobs.empty()) break;  // stopping
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            // An exception leaving a thread's function would end the process, so it becomes text
            // here: a runtime_error("x") gives "task failed: x".
            std::optional<std::string> failure;
            try {
                job.work();
            } catch (const std::exception& e) {
                failure = std::string("task failed: ") + e.what();
            } catch (...) {
                failure = "task failed: unknown exception";
            }
            job.done.set_value(std::move(failure));
        }
        std::lock_guard lock(mu);
        --alive;
        idle_cv.notify_all();
    }
};

BlockingPool::BlockingPool(std::size_t threads, std::string name)
    : shared_(std::make_shared<Shared>()) {
    // Without a worker a queued job would never start and run() would wait on it.
    if (threads == 0) threads = 1;
    // Counted in full up front, so shutdown() also waits for a worker that has not reached its
    // loop yet.
    shared_->alive = threads;
    for (std::size_t i = 0; i < threads; ++i) {
        // Each worker keeps the shared part alive, so one still busy after
        // shutdown() never touches freed memory.
        shared_->threads.emplace_back([s = shared_, n = name + "-" + std::to_string(i)] {
            set_current_thread_name(n);
            s->work_loop();
        });
    }
}

BlockingPool::~BlockingPool() {
    shutdown();
}

std::future<std::optional<std::string>> BlockingPool::submit(std::function<void()> work) {
    Shared::Job job{std::move(work), {}};
    auto fut = job.done.get_future();
    {
        std::lock_guard lock(shared_->mu);
        // Tested under the lock that shutdown() sets the flag under: a job is either refused here
        // or lies in the queue shutdown() empties, so its future is answered both ways.
        if (shared_->stopping) {
            job.done.set_value(kTaskCancelled);
            return fut;
        }
        shared_->jobs.push_back(std::move(job));
    }
    shared_->cv.notify_one();
    return fut;
}

// Blocks the caller. Called from a job of the same pool it needs a second free worker to make
// progress.
std::optional<std::string> BlockingPool::run(std::function<void()> work) {
    return submit(std::move(work)).get();
}

void BlockingPool::shutdown(std::chrono::milliseconds grace) {
    std::deque<Shared::Job> cancelled;
    std::vector<std::thread> threads;
    {
        std::unique_lock lock(shared_->mu);
        // A repeated call, such as the destructor's after an explicit shutdown, finds the threads
        // already taken and returns without waiting.
        if (shared_->stopping && shared_->threads.empty()) return;
        shared_->stopping = true;
        cancelled.swap(shared_->jobs);
        threads.swap(shared_->threads);
    }
    shared_->cv.notify_all();
    for (auto& job : cancelled) job.done.set_value(kTaskCancelled);
    bool all_left;
    {
        std::unique_lock lock(shared_->mu);
        // One deadline covers the whole pool, not one per worker.
        all_left = shared_->idle_cv.wait_for(lock, grace, [&] { return shared_->alive == 0; });
    }
    for (auto& t : threads) {
        // Once the count is zero every worker is past its loop, so join() returns promptly. If
        // even one is still busy, all are detached, since the count does not tell which.
        if (all_left)
            t.join();
        else
            t.detach();
    }
}

}  // namespace tavrin
