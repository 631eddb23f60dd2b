/*
 * Backs handler tests with a real database in a temp folder, while events and exit requests are
 * recorded rather than acted on. Events passed to emit and those sent through the sink land in the
 * same log. Exit codes are a separate list under mu_, which clear_events leaves as it is.
 */
#include "index/app_state.hpp"
#include "support/recording_app.hpp"

#include <stdexcept>

#include "index/migrations.hpp"

namespace tavrin::testkit {

RecordingApp::RecordingApp() {
    auto conn = index::open_library_db(dir_ / "library.sqlite");
    if (!conn) throw std::runtime_error("open_library_db: " + conn.error().debug());
    // dir_ is declared before state_, so this object lets go of the database before its folder is
    // removed.
    state_ = std::make_shared<AppState>(std::move(*conn), dir_ / "library.sqlite",
                                        dir_ / "cache" / "thumbs");
}

void RecordingApp::emit(const std::string& event, const Json& payload) {
    events_->emit(event, payload);
}

void RecordingApp::exit(int code) {
    std::lock_guard lock(mu_);
    exit_codes_.push_back(code);
}

std::vector<RecordedEvent> RecordingApp::events() const {
    std::vector<RecordedEvent> out;
    for (auto& [event, payload] : events_->all()) out.push_back({event, std::move(payload)});
    return out;
}

std::vector<int> RecordingApp::exit_codes() const {
    std::lock_guard lock(mu_);
    return exit_codes_;
}

void RecordingApp::clear_events() { events_->clear(); }

DbMutex::Guard RecordingApp::db() {
    auto g = state_->db.lock();
    if (!g) throw std::runtime_error("database connection poisoned");
    return std::move(*g);
}

}  // namespace tavrin::testkit
