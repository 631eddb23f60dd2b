#pragma once
// The events an application double was asked to send, kept where a job thread
// that holds them can add to them however long it runs, after the double is
// gone too.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lib/app.hpp"

namespace tavrin::testkit {

class EventLog : public EventSink {
  public:
    void emit(const std::string& event, const Json& payload) override {
        std::lock_guard lock(mu_);
        events_.emplace_back(event, payload);
        cv_.notify_all();
    }
    std::vector<std::pair<std::string, Json>> all() const {
        std::lock_guard lock(mu_);
        return events_;
    }
    void clear() {
        std::lock_guard lock(mu_);
        events_.clear();
    }
    // True when an event of that name came within `timeout`.
    bool wait_for(const std::string& name, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, timeout, [&] {
            for (const auto& [n, p] : events_)
                if (n == name) return true;
            return false;
        });
    }

  private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::pair<std::string, Json>> events_;
};

// Where the events of a double that keeps none go.
class DroppedEvents : public EventSink {
  public:
    void emit(const std::string&, const Json&) override {}
};

}  // namespace tavrin::testkit
