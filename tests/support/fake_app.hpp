#pragma once
// An application handle for tests: a state without a database (or none), and a
// record of the events, channel messages and exit requests.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "index/app_state.hpp"
#include "lib/app.hpp"
#include "support/event_log.hpp"
#include "support/job_states.hpp"

namespace tavrin::testkit {

class FakeApp : public AppHandle {
  public:
    // `with_state` false: as before the set-up step registered the state.
    explicit FakeApp(bool with_state = true, std::filesystem::path db_path = "/tmp/library.sqlite")
        : state_(with_state ? std::make_shared<AppState>(index::Connection{}, std::move(db_path),
                                                         "/tmp/thumbs")
                            : nullptr) {}

    std::shared_ptr<AppState> state() const override { return state_; }
    // What the dispatcher hands a handler; only with a state.
    commands::Context context() { return {*this, *state_, jobs}; }
    void emit(const std::string& event, const Json& payload) override { events->emit(event, payload); }
    EventSinkPtr event_sink() override { return events; }
    void exit(int code) override {
        std::lock_guard lock(mu);
        exit_code = code;
    }

    std::mutex mu;
    std::shared_ptr<EventLog> events = std::make_shared<EventLog>();
    std::optional<int> exit_code;
    WiredJobs jobs;

  private:
    std::shared_ptr<AppState> state_;
};

// A channel that keeps what it was sent.
class RecordingChannel : public Channel {
  public:
    explicit RecordingChannel(uint32_t id) : id(id) {}
    void send(const Json& message) override {
        std::lock_guard lock(mu);
        messages.push_back(message);
    }
    uint32_t id;
    std::mutex mu;
    std::vector<Json> messages;
};

}  // namespace tavrin::testkit
