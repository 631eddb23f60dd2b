#pragma once
// The face clustering of a test held where it starts, so that a cancel lands
// while it runs however fast the machine is.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "faces/clustering.hpp"

namespace tavrin::testkit {

class HeldClustering {
  public:
    // `on_reached` runs on the cluster thread as the computation is reached,
    // before it is held.
    explicit HeldClustering(std::function<void()> on_reached) : hold_(std::make_shared<Hold>()) {
        faces::set_cluster_hooks_for_tests(
            {.before_computing = [hold = hold_, on_reached = std::move(on_reached)] {
                 on_reached();
                 hold->wait();
             }});
    }
    ~HeldClustering() {
        release();
        faces::set_cluster_hooks_for_tests({});
    }
    HeldClustering(const HeldClustering&) = delete;
    HeldClustering& operator=(const HeldClustering&) = delete;

    // Whether the computation was reached, and whether it went on before the
    // test let it go: only after a bound far above any machine's pace, which a
    // run waiting for it (instead of taking its cancel) ends up at.
    bool reached() const {
        std::lock_guard lock(hold_->mu);
        return hold_->reached;
    }
    bool ran_out() const {
        std::lock_guard lock(hold_->mu);
        return hold_->ran_out;
    }
    void release() {
        std::lock_guard lock(hold_->mu);
        hold_->released = true;
        hold_->cv.notify_all();
    }

  private:
    struct Hold {
        mutable std::mutex mu;
        std::condition_variable cv;
        bool reached = false, released = false, ran_out = false;
        void wait() {
            std::unique_lock lock(mu);
            reached = true;
            if (!cv.wait_for(lock, std::chrono::seconds(120), [&] { return released; }))
                ran_out = true;
        }
    };
    std::shared_ptr<Hold> hold_;
};

}  // namespace tavrin::testkit
