/*
 * Builds the progress records of a scan and hands them to a listener. update_scan_progress
 * assembles a fresh record from the caller's counters and start time, and ProgressSink delivers it
 * and remembers it as the last one. The remaining functions shape the texts: phase names, root
 * names and one-line error messages.
 */
#include "scan/progress.hpp"

#include "lib/utf8.hpp"

namespace tavrin::scan {

std::string_view to_str(ScanPhase p) {
    switch (p) {
        case ScanPhase::Walking:
            return "walking";
        case ScanPhase::Probing:
            return "probing";
        case ScanPhase::Done:
            return "done";
        case ScanPhase::Cancelled:
            return "cancelled";
        case ScanPhase::Failed:
            return "failed";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so compilers can
    // warn when a new phase is not handled.
    return "failed";
}

// Adds field by field, so a new counter needs its own line here or sums will miss it.
ScanTotals& ScanTotals::operator+=(const ScanTotals& o) {
    files_seen += o.files_seen;
    candidates += o.candidates;
    indexed += o.indexed;
    unchanged += o.unchanged;
    failed += o.failed;
    skipped_unsupported += o.skipped_unsupported;
    skipped_invalid_name += o.skipped_invalid_name;
    skipped_unreadable += o.skipped_unreadable;
    return *this;
}

// "/a/photos//" gives "photos". For "/a/.." the last component names nothing, so the whole "/a/.."
// is returned; "/" alone gives an empty string.
std::string current_root_name(std::string_view root_path) {
    std::string_view t = root_path;
    while (!t.empty() && t.back() == '/') t.remove_suffix(1);
    auto slash = t.rfind('/');
    std::string_view last = slash == std::string_view::npos ? t : t.substr(slash + 1);
    if (!last.empty() && last != "." && last != "..") return to_utf8_lossy(last);
    return to_utf8_lossy(t);
}

ScanProgress update_scan_progress(uint64_t roots_total, Clock::time_point started, ScanPhase phase,
                                  std::optional<std::string_view> root_path,
                                  std::optional<std::string> current_file,
                                  const ScanTotals& counters, uint64_t roots_done,
                                  std::optional<std::string> message) {
    ScanProgress p;
    p.phase = phase;
    if (root_path) p.current_root = current_root_name(*root_path);
    p.current_file = std::move(current_file);
    p.roots_done = roots_done;
    p.roots_total = roots_total;
    p.counters = counters;
    auto elapsed = Clock::now() - started;
    // Cut to whole milliseconds. The steady clock does not go backwards, so the difference cannot
    // be negative as long as started was taken earlier.
    p.elapsed_ms = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    p.message = std::move(message);
    return p;
}

void ProgressSink::send(const ScanProgress& p) {
    if (send_) {
        try {
            send_(p);
        } catch (...) {
            // Nobody has to listen: the scan goes on.
        }
    }
    // Recorded even when there is no listener or it threw, so last() reflects the newest record
    // sent.
    last_ = p;
}

std::string error_first_line(const AppError& e) {
    std::string text = e.display();
    auto nl = text.find('\n');
    if (nl == std::string::npos) return text;
    text.resize(nl);
    // For "disk full\r\nretry" the cut at the line feed leaves "disk full\r", and this removes the
    // carriage return.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
}

}  // namespace tavrin::scan
