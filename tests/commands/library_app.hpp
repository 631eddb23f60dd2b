#pragma once
// An application handle over a migrated temporary library, recording the events
// it is asked to emit, and a channel recording its messages; both can be waited on.

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "index/app_state.hpp"
#include "index/migrations.hpp"
#include "lib/app.hpp"
#include "scan/index_upkeep.hpp"
#include "scan/runner.hpp"
#include "support/event_log.hpp"
#include "support/job_states.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::testkit {

class ChannelLog : public Channel {
  public:
    void send(const Json& message) override {
        std::lock_guard lock(mu_);
        messages_.push_back(message);
        cv_.notify_all();
    }
    std::vector<Json> messages() const {
        std::lock_guard lock(mu_);
        return messages_;
    }
    // Waits until a message satisfies `pred`; true when one did in time.
    template <typename P>
    bool wait_for(P pred, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, timeout, [&] {
            for (const auto& m : messages_)
                if (pred(m)) return true;
            return false;
        });
    }

  private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Json> messages_;
};

// Waits until every scan started so far has ended, as long as the process works
// (however slowly a loaded machine lets it); false once it did nothing at all
// for a minute meanwhile.
inline bool wait_for_scans() {
    return wait_while_working(
        [](std::chrono::milliseconds slice) { return scan::wait_for_scan_threads(slice); });
}

class LibraryApp : public AppHandle {
  public:
    explicit LibraryApp(const std::filesystem::path& dir) {
        auto conn = index::open_library_db(dir / "library.sqlite");
        if (!conn) throw std::runtime_error(conn.error().display());
        state_ = std::make_shared<AppState>(std::move(*conn), dir / "library.sqlite",
                                            dir / "cache" / "thumbs");
    }
    // Closing the library ends the work it started in the background (the index
    // upkeep after a folder's removal holds the library open): a test that copies
    // or replaces the database after this finds it closed, its log copied in.
    ~LibraryApp() override {
        if (!scan::wait_for_index_upkeep(std::chrono::minutes(10)))
            std::fprintf(stderr, "LibraryApp: the index upkeep did not end\n");
    }
    LibraryApp(const LibraryApp&) = delete;
    LibraryApp& operator=(const LibraryApp&) = delete;
    std::shared_ptr<AppState> state() const override { return state_; }
    // What the dispatcher hands a handler.
    commands::Context context() { return {*this, *state_, jobs}; }
    void emit(const std::string& event, const Json& payload) override { events_->emit(event, payload); }
    EventSinkPtr event_sink() override { return events_; }
    void exit(int) override {}

    std::vector<std::pair<std::string, Json>> events() const { return events_->all(); }
    bool wait_for_event(const std::string& name,
                        std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        return events_->wait_for(name, timeout);
    }
    // The connection for a test step; keep the guard only while no job runs.
    DbMutex::Guard lock() { return std::move(*state_->db.lock()); }
    // One query's first value: -1 (count) or "<none>" / "<null>" (text) when there is none.
    int64_t count(const std::string& sql) {
        auto db = lock();
        return db->query_int64(sql)->value_or(-1);
    }
    std::string text(const std::string& sql) {
        auto db = lock();
        auto st = db->prepare(sql);
        if (!st || !*st->step()) return "<none>";
        return st->is_null(0) ? "<null>" : st->text(0);
    }

    WiredJobs jobs;

  private:
    std::shared_ptr<AppState> state_;
    std::shared_ptr<EventLog> events_ = std::make_shared<EventLog>();
};

}  // namespace tavrin::testkit
