#pragma once
// The report document as the diagnostics service reads it: its sections, their
// keys and their order. The one place that writes the report's JSON (the event
// digest's two small projections, beside the digest in sections, aside); the
// builder gathers the facts and redacts, and joins the pieces made here.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "index/library_issues.hpp"
#include "index/library_figures.hpp"
#include "lib/error.hpp"
#include "lib/json.hpp"
#include "report/sections.hpp"
#include "update/records.hpp"

namespace tavrin::report {

// What a report says of this installation, its library and the session.
struct ReportFacts {
    bool face_models = false, theme_models = false, ort_runtime = false;
    // The download state file, and the update status when the check's own file was read.
    std::optional<update::UpdateState> download;
    std::optional<update::UpdateStatus> update_status;
    std::optional<uint64_t> disk_free_bytes;
    bool read_only_volume = false;
    index::LibraryFigures figures;
    uint64_t db_bytes = 0;
    index::LibraryIssueCounts issues;
    std::size_t offline_roots = 0;
    std::string session_id;
    int64_t started_at = 0;
    int64_t uptime_sec = 0;
    EventDigest digest;
    std::string os_version;
    std::optional<std::string> os_build, hw_model, webview;
    SortedJson settings_value;
};

// The document is written as
//   head, middle, "logs" opening, log entries joined by commas, close
// and each piece is redacted on its own: a cut never falls inside a value.
std::string report_head(std::string_view report_id, int64_t generated_at);
// Summary through actions: everything before the logs.
std::string report_middle(const ReportFacts& facts);
// Settings, update and install: everything after the logs but the budget fields.
std::string report_tail(const ReportFacts& facts);
inline constexpr std::string_view kReportLogsOpen = ",\"logs\":[";
inline constexpr std::string_view kReportLogSeparator = ",";
std::string report_log_entry(const ReportLogFile& file);
// Ends the logs, adds the (redacted) tail and the budget fields, closes the document.
std::string report_close(std::string_view tail, bool truncated, uint64_t dropped_bytes);

// The supplied text is at most the budget, a JSON object, and carries the id;
// the id itself has the builder's form, so it can never name another folder.
Result<std::string> check_report_json(std::string_view report_id, std::string_view text);
// Adds the trimmed `email` and `note`; with neither, the text is unchanged.
Result<std::string> add_report_contact(std::string text, const std::optional<std::string>& email,
                                       const std::optional<std::string>& note);

}  // namespace tavrin::report
