/*
 * Brackets one run of the application with a marker in session.json. open_diagnostics_session sets
 * the folder, turns what the previous run left behind into events, and only then publishes the new
 * id and overwrites the marker with one that has no end time. mark_clean_exit writes it again with
 * the exit time, so a marker found open at the next start means the previous run did not close
 * normally. Failures along the way are logged or ignored, not passed to the caller.
 */
#include "diagnostics/session.hpp"

#include <sodium.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "diagnostics/events.hpp"
#include "diagnostics/log_format.hpp"
#include "lib/log.hpp"
#include "lib/time.hpp"
#include "lib/utf8.hpp"

namespace tavrin::diagnostics {
namespace fs = std::filesystem;

namespace {

std::optional<std::string> read_whole(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return ss.str();
}

// Looks for the web view message in the last 200 lines of the newest log; a missing folder, file
// or unreadable text gives "unknown".
std::string webview_exit_reason(const Result<fs::path>& log_dir) {
    if (!log_dir) return "unknown";
    auto newest = newest_log_file(*log_dir);
    if (!newest) return "unknown";
    auto text = read_whole(*newest);
    if (!text) return "unknown";
    return log_mentions_webview_crash(to_utf8_lossy(*text), 200) ? "webview_terminated" : "unknown";
}

}  // namespace

Status write_session_marker(const fs::path& dir, const SessionMarker& m) {
    auto text = session_marker_text(m);
    if (!text) return fail(text.error());
    std::ofstream out(dir / "session.json", std::ios::binary | std::ios::trunc);
    if (!out) return fail(AppError::io_errno(errno));
    out << *text;
    out.flush();
    // A stream failure need not set errno, so EIO stands in when it is 0.
    if (!out) return fail(AppError::io_errno(errno ? errno : EIO));
    return {};
}

std::optional<SessionMarker> read_session_marker(const fs::path& file) {
    auto text = read_whole(file);
    if (!text) return std::nullopt;
    return parse_session_marker(*text);
}

std::string new_session_id() {
    unsigned char uuid[16];
    randombytes_buf(uuid, sizeof uuid);
    // These two lines set the version and variant bits of a version-4 UUID. They touch bytes 6 and
    // 8, while the id prints bytes 0 to 4 only, so its ten digits are all random.
    uuid[6] = static_cast<unsigned char>((uuid[6] & 0x0F) | 0x40);
    uuid[8] = static_cast<unsigned char>((uuid[8] & 0x3F) | 0x80);
    static const char hex[] = "0123456789abcdef";
    std::string out = "s";
    for (int i = 0; i < 5; ++i) {
        out.push_back(hex[uuid[i] >> 4]);
        out.push_back(hex[uuid[i] & 15]);
    }
    return out;
}

void open_diagnostics_session(const Result<fs::path>& app_data_dir,
                              const Result<fs::path>& log_dir) {
    if (!app_data_dir) {
        log::warn("tavrin_lib", "诊断目录不可用：{}", app_data_dir.error().display());
        return;
    }
    fs::path dir = *app_data_dir / "diagnostics";
    std::error_code ec;
    mode_t old = umask(0);
    umask(old);
    fs::create_directories(dir, ec);
    if (ec) {
        log::warn("tavrin_lib", "诊断目录不可用：{}", AppError::io(ec).display());
        return;
    }
    // Has to come before the record_event calls below, which do nothing without a folder.
    set_diagnostics_dir(dir);
    fs::remove(dir / "pending.json", ec);
    std::string id = new_session_id();

    fs::path crash = dir / "pending-crash.json";
    if (auto text = read_whole(crash)) {
        // Recorded before set_session_id, so the previous run's events do not carry the new run's
        // id.
        if (auto payload = crash_event_payload(*text)) (void)record_event("crash", *payload);
        // Removed even if the text was not JSON or the event could not be written, so a bad marker
        // does not come back at each start.
        fs::remove(crash, ec);
    }

    // Has to be read before write_session_marker below replaces the file.
    if (auto prev = read_session_marker(dir / "session.json"); prev && !prev->clean_at) {
        (void)record_event("abnormal_exit",
                           abnormal_exit_payload(*prev, webview_exit_reason(log_dir)));
    }

    int64_t started = now_unix_secs();
    set_session_started_at(started);
    set_session_id(id);
    (void)write_session_marker(dir, SessionMarker{started, std::nullopt, kAppVersion, id});
}

void mark_clean_exit() {
    auto dir = diagnostics_dir();
    auto started = session_started_at();
    if (!dir || !started) return;
    (void)write_session_marker(
        *dir, SessionMarker{*started, now_unix_secs(), kAppVersion, session_id().value_or("")});
}

std::optional<fs::path> newest_log_file(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return std::nullopt;
    std::optional<fs::path> best;
    struct timespec best_time {};
    for (const auto& entry : it) {
        if (entry.path().extension() != ".log") continue;
        struct stat st;
        if (::stat(entry.path().c_str(), &st) != 0) continue;
        const auto& t = st.st_mtim;
        // Compares seconds, then nanoseconds; on an exact tie the entry listed later wins.
        if (!best || t.tv_sec > best_time.tv_sec ||
            (t.tv_sec == best_time.tv_sec && t.tv_nsec >= best_time.tv_nsec)) {
            best = entry.path();
            best_time = t;
        }
    }
    return best;
}

// Walks backwards from the end, so a long log is not scanned whole. One final line break is
// dropped first, or it would count as an empty last line: "a\nb\n" with lines = 1 checks "b".
bool log_mentions_webview_crash(std::string_view text, std::size_t lines) {
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    if (text.empty()) return false;
    std::size_t end = text.size();
    for (std::size_t seen = 0; seen < lines; ++seen) {
        // end is 0 once a line break at the very start has been passed; end - 1 would then wrap
        // around.
        std::size_t nl = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
        std::size_t start = nl == std::string_view::npos ? 0 : nl + 1;
        std::string_view line = text.substr(start, end - start);
        if (line.find("web content process terminated") != std::string_view::npos) return true;
        if (nl == std::string_view::npos) break;
        end = nl;
    }
    return false;
}

}  // namespace tavrin::diagnostics
