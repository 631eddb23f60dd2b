#pragma once
// What happens to a report once built: its checks, the contact fields, the file
// in Downloads, the upload to the diagnostics service and the short history of
// accepted uploads (history.json in the diagnostics folder).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.hpp"

#include "fsops/temp_files.hpp"

namespace tavrin::report {

// XDG_DOWNLOAD_DIR of user-dirs.dirs, else ~/Downloads; else the application
// data folder.
Result<std::filesystem::path> report_folder();
inline std::string report_file_name(std::string_view id) {
    return "tavrin-report-" + std::string(id) + ".json";
}
// Creates the folder, then writes the file whole through a hidden temporary
// file beside it (fsops/temp_files.hpp, its name kept in `journal` before it is
// made, so that start-up removes exactly what a killed save left) and renames
// it over `path`, a file of the folder.
Result<std::string> save_report_file(const std::filesystem::path& folder,
                                     const std::filesystem::path& path, std::string_view text,
                                     const fsops::TempJournal& journal = {});

// TAVRIN_DIAGNOSTICS_API trimmed, else the configured service base with the
// diagnostics path; empty when neither names one.
std::string diagnostics_endpoint();
// Two attempts; the service's answers mapped to `diagnostics_*` errors.
Status upload_report(std::string_view report_id, std::string_view text);

struct SentReport {
    std::string report_id;
    int64_t at = 0;
    uint64_t bytes = 0;
    bool operator==(const SentReport&) const = default;
};
inline constexpr std::size_t kMaxSentReports = 10;
// Oldest first; empty when the folder is unset or the file unreadable or damaged.
std::vector<SentReport> load_send_history(const std::optional<std::filesystem::path>& dir);
std::vector<SentReport> parse_send_history(std::string_view text);
// Appends, keeps the last ten, replaces history.json whole. Failures are swallowed.
void record_sent_report(const std::optional<std::filesystem::path>& dir, const SentReport& entry);

}  // namespace tavrin::report
