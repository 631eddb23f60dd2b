/*
 * Holds the process-wide folder, session id and start time, and appends diagnostic events to
 * events.jsonl as JSON lines. Events go through record_event, which builds the line, drops it if
 * it is too long, rotates the log if it has grown enough, and then appends. Until
 * set_diagnostics_dir has run, recording does nothing and still succeeds. The session id is read
 * per event, so lines written before it is set carry none.
 */
#include "diagnostics/events.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "diagnostics/crash.hpp"
#include "diagnostics/log_format.hpp"
#include "lib/time.hpp"

namespace tavrin::diagnostics {
namespace fs = std::filesystem;

namespace {

// A cell in which the first set wins. The value is written before the release store of the flag,
// which pairs with the acquire load in get, so a reader that sees the flag also sees the finished
// value without taking the mutex.
template <typename T>
class SetOnce {
  public:
    void set(const T& v) {
        std::lock_guard lock(mu_);
        if (set_.load(std::memory_order_acquire)) return;
        value_ = v;
        set_.store(true, std::memory_order_release);
    }
    std::optional<T> get() const {
        if (!set_.load(std::memory_order_acquire)) return std::nullopt;
        return value_;
    }
    void reset() {
        std::lock_guard lock(mu_);
        set_.store(false, std::memory_order_release);
        value_ = T{};
    }

  private:
    std::mutex mu_;
    std::atomic<bool> set_{false};
    T value_{};
};

SetOnce<fs::path> g_dir;
SetOnce<std::string> g_session_id;
SetOnce<int64_t> g_started_at;

// Looks at the entry itself and not at a link's target, so a dangling symlink still counts as
// present.
bool metadata_readable(const fs::path& p) {
    std::error_code ec;
    (void)fs::symlink_status(p, ec);
    return !ec && fs::exists(fs::symlink_status(p, ec));
}

Status rotate_if_needed(const fs::path& dir) {
    fs::path current = dir / "events.jsonl";
    std::error_code ec;
    auto size = fs::file_size(current, ec);
    // A log that does not exist yet gives an error here and counts as nothing to rotate; one of
    // exactly 262144 bytes is rotated.
    if (ec || size < kEventLogRotateBytes) return {};
    fs::path one = dir / "events.1.jsonl";
    fs::path two = dir / "events.2.jsonl";
    // The oldest file goes first, so each rename moves onto a vacated name. In the reverse order
    // the current log would replace events.1.jsonl before that had become events.2.jsonl.
    if (metadata_readable(two)) {
        fs::remove(two, ec);
        if (ec) return fail(AppError::io(ec));
    }
    if (metadata_readable(one)) {
        fs::rename(one, two, ec);
        if (ec) return fail(AppError::io(ec));
    }
    fs::rename(current, one, ec);
    if (ec) return fail(AppError::io(ec));
    return {};
}

}  // namespace

void set_diagnostics_dir(const fs::path& dir) {
    g_dir.set(dir);
    // Reads the cell back instead of using dir, so after an ignored second call the marker path
    // still belongs to the first folder.
    prepare_crash_marker_path(*g_dir.get());
}
std::optional<fs::path> diagnostics_dir() {
    return g_dir.get();
}
void set_session_id(const std::string& id) {
    g_session_id.set(id);
}
std::optional<std::string> session_id() {
    return g_session_id.get();
}
void set_session_started_at(int64_t at) {
    g_started_at.set(at);
}
std::optional<int64_t> session_started_at() {
    return g_started_at.get();
}
void reset_session_for_tests() {
    g_dir.reset();
    g_session_id.reset();
    g_started_at.reset();
    forget_crash_marker_path();
}

Status record_event(const std::string& kind, const Json& payload) {
    auto dir = diagnostics_dir();
    if (!dir) return {};
    auto line = event_line_text(kind, payload, now_unix_secs(), session_id());
    if (!line) return fail(line.error());
    std::string text = std::move(*line);
    // The limit counts the text without its line break: 4096 bytes are still written, 4097 are
    // dropped and reported as success.
    if (text.size() > kMaxEventLineBytes) return {};
    if (auto r = rotate_if_needed(*dir); !r) return r;
    fs::path file = *dir / "events.jsonl";
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return fail(AppError::io_errno(errno));
    text.push_back('\n');
    // One write per line keeps concurrent appends from interleaving.
    ssize_t n = ::write(fd, text.data(), text.size());
    // Kept before close, which may change errno.
    int err = errno;
    ::close(fd);
    if (n < 0) return fail(AppError::io_errno(err));
    if (static_cast<std::size_t>(n) != text.size()) return fail(AppError::io_errno(EIO));
    return {};
}

Status record_scan_event(const ScanRecord& record) {
    return record_event("scan", scan_event_payload(record));
}

Status diagnostics_record(const std::vector<DiagnosticEvent>& events) {
    // Refuses the whole batch before anything is written.
    if (events.size() > kMaxEventsPerRecord) {
        return fail(AppError::invalid_argument("一次最多提交 " +
                                               std::to_string(kMaxEventsPerRecord) + " 条事件"));
    }
    // Other kinds are skipped silently, so the page cannot submit "crash" or "scan" this way. A
    // failed write is ignored too, and the batch still succeeds.
    for (const auto& e : events) {
        if (e.kind == "action" || e.kind == "ipc_error" || e.kind == "render_error" ||
            e.kind == "environment") {
            (void)record_event(e.kind, e.payload);
        }
    }
    return {};
}

}  // namespace tavrin::diagnostics
