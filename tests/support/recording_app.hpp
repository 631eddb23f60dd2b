#pragma once
// An AppHandle for unit tests: a real AppState over a freshly migrated
// library.sqlite in a temp folder, and a record of every event and exit request.

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "index/app_state.hpp"
#include "lib/app.hpp"
#include "support/event_log.hpp"
#include "support/job_states.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::testkit {

struct RecordedEvent {
    std::string event;
    Json payload;
};

class RecordingApp : public AppHandle {
  public:
    RecordingApp();
    std::shared_ptr<AppState> state() const override { return state_; }
    // What the dispatcher hands a handler.
    commands::Context context() { return {*this, *state_, jobs}; }
    void emit(const std::string& event, const Json& payload) override;
    EventSinkPtr event_sink() override { return events_; }
    void exit(int code) override;

    std::vector<RecordedEvent> events() const;
    std::vector<int> exit_codes() const;
    void clear_events();
    // The connection, locked for the caller's statement (test set-up and checks).
    DbMutex::Guard db();
    const TempDir& dir() const { return dir_; }

    WiredJobs jobs;

  private:
    TempDir dir_;
    std::shared_ptr<AppState> state_;
    std::shared_ptr<EventLog> events_ = std::make_shared<EventLog>();
    mutable std::mutex mu_;
    std::vector<int> exit_codes_;
};

}  // namespace tavrin::testkit
