#pragma once
// The application a benchmark drives its commands through: one library, no
// window, events dropped.

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "bench_util.hpp"
#include "commands/context.hpp"
#include "index/app_state.hpp"
#include "index/migrations.hpp"
#include "lib/app.hpp"

namespace tavrin::bench {

class BenchApp : public AppHandle {
  public:
    explicit BenchApp(std::shared_ptr<AppState> s) : state_(std::move(s)) {}
    // The library at `db`, opened (and brought to the current version), with its
    // thumbnails in `thumbs`, or beside it.
    explicit BenchApp(const std::filesystem::path& db, std::filesystem::path thumbs = {}) {
        if (thumbs.empty()) thumbs = db.parent_path() / "thumbs";
        auto conn = must(index::open_library_db(db), "open");
        state_ = std::make_shared<AppState>(std::move(conn), db, thumbs);
    }
    std::shared_ptr<AppState> state() const override { return state_; }
    commands::Context context() { return {*this, *state_, jobs}; }
    commands::JobStates jobs;
    void emit(const std::string&, const Json&) override {}
    EventSinkPtr event_sink() override { return std::make_shared<Dropped>(); }
    void exit(int) override {}

  private:
    struct Dropped : EventSink {
        void emit(const std::string&, const Json&) override {}
    };
    std::shared_ptr<AppState> state_;
};

}  // namespace tavrin::bench
