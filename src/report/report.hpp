#pragma once
// The diagnostics report: one compact JSON document describing this
// installation, its library and the current session, built on demand,
// redacted and kept within its size budget. Nothing here keeps a report.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "index/app_state.hpp"
#include "index/settings.hpp"
#include "lib/error.hpp"
#include "lib/json.hpp"
#include "report/sections.hpp"

namespace tavrin::report {

struct BuiltReport {
    std::string report_id;
    std::string json;
};

// "r<unix seconds>-<8 lowercase hex digits>", new at every call.
std::string new_report_id();
// The form of an id the builder makes; anything else never names a file.
bool is_report_id(std::string_view id);

// The settings as the report shows them. The command layer owns that reduced
// copy, so the builder is handed it.
using SettingsValueFn = std::function<Result<SortedJson>(const index::Settings&)>;

// Where a build looks besides the library; `default_report_sources` resolves
// them for this process, tests point them at folders of their own.
struct ReportSources {
    std::optional<std::filesystem::path> log_dir;
    std::optional<std::filesystem::path> update_dir;  // update.json and state.json
    std::optional<std::string> home;
    std::optional<std::filesystem::path> exe;
    std::optional<std::string> user;    // the login name
    std::vector<std::string> secrets;   // the launch token and the like
};
ReportSources default_report_sources();

Result<BuiltReport> build_report(AppState& state, const std::string& report_id,
                                 const SettingsValueFn& settings_value,
                                 const ReportSources& sources);

// The budget loop. `render` serialises and redacts the report with the logs,
// truncation flag and dropped byte count it is given. Shrinks `logs` (newest
// first) until the text fits; fails only when 24 shrinks were not enough.
struct Budgeted {
    std::string text;
    bool truncated = false;
    uint64_t dropped_bytes = 0;
};
Result<Budgeted> fit_report_budget(
    std::vector<ReportLogFile>& logs,
    const std::function<Result<std::string>(const std::vector<ReportLogFile>&, bool, uint64_t)>&
        render);

}  // namespace tavrin::report
