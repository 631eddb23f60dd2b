#include "report/report.hpp"

#include <sodium.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>

#include "diagnostics/events.hpp"
#include "diagnostics/library_issues.hpp"
#include "faces/job.hpp"
#include "fsops/volumes.hpp"
#include "index/library_figures.hpp"
#include "index/library_issues.hpp"
#include "index/migrations.hpp"
#include "index/roots.hpp"
#include "lib/log.hpp"
#include "lib/paths.hpp"
#include "lib/secrets.hpp"
#include "lib/text.hpp"
#include "lib/time.hpp"
#include "lib/utf8.hpp"
#include "report/redact.hpp"
#include "report/report_format.hpp"
#include "shell/version.hpp"
#include "themes/model_files.hpp"
#include "update/files.hpp"

namespace tavrin::report {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "tavrin_lib::diagnostics::report";

std::optional<std::string> read_first_line(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    std::string_view t = trim_ascii(line);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

std::optional<std::string> os_release_value(const std::string& text, std::string_view key) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        std::string_view line(text.data() + start, (nl == std::string::npos ? text.size() : nl) - start);
        start = nl == std::string::npos ? text.size() : nl + 1;
        if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == '=') {
            std::string_view v = trim_ascii(line.substr(key.size() + 1));
            if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
                v = v.substr(1, v.size() - 2);
            if (!v.empty()) return std::string(v);
        }
    }
    return std::nullopt;
}

// Probes of the machine, once per process each (call_once makes a second build
// wait for the first).
const std::string& probe_os_version() {
    static const std::string v = [] {
        std::ifstream in("/etc/os-release");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (auto id = os_release_value(text, "VERSION_ID")) return *id;
        return os_release_value(text, "PRETTY_NAME").value_or("");
    }();
    return v;
}
const std::optional<std::string>& probe_os_build() {
    static const std::optional<std::string> v = []() -> std::optional<std::string> {
        struct utsname u {};
        if (::uname(&u) != 0 || u.release[0] == 0) return std::nullopt;
        return std::string(u.release);
    }();
    return v;
}
const std::optional<std::string>& probe_hw_model() {
    static const std::optional<std::string> v = read_first_line("/sys/class/dmi/id/product_name");
    return v;
}
const std::optional<std::string>& probe_webkit_version() {
    static const std::optional<std::string> v = [] {
        std::string s = shell::shell_version();
        return s.empty() ? std::nullopt : std::optional(s);
    }();
    return v;
}

// Everything read under the database lock, in one go. Whether the roots are
// online is asked of the disk after the lock is released: a stat of a sleeping
// or unplugged disk may take seconds, and jobs wait for the lock meanwhile.
struct Locked {
    index::LibraryFigures figures;
    index::LibraryIssueCounts issues;
    index::Settings settings;
    SortedJson settings_value;
    std::vector<std::string> roots;
};

Result<Locked> read_library(AppState& state, const SettingsValueFn& settings_value, int64_t now) {
    auto guard = lock_db(state);
    if (!guard) return fail(guard.error());
    index::Connection& conn = **guard;
    Locked out;
    auto figures = index::read_library_figures(conn);
    if (!figures) return fail(figures.error());
    out.figures = *figures;
    auto issues = index::count_library_issues(conn);
    if (!issues) return fail(issues.error());
    out.issues = *issues;
    auto settings = index::load_settings(conn, now);
    if (!settings) return fail(settings.error());
    out.settings = std::move(*settings);
    auto value = settings_value(out.settings);
    if (!value) return fail(value.error());
    out.settings_value = std::move(*value);
    // Only the paths, in the order that numbers them: the full root listing
    // counts each root's assets, which kept every other reader waiting.
    auto roots = index::list_root_paths(conn);
    if (!roots) return fail(roots.error());
    out.roots = std::move(*roots);
    return out;
}

// The library's folder and file names, made ready to be looked up: read by a
// reader of their own while the rest of the report is gathered (at a hundred
// thousand files, a few hundredths of a second that the counts under the
// writer's lock outlast). Without them (the index cannot be read now) the
// report still hides what stands in a path.
std::shared_ptr<const KnownNames> read_known_names(AppState& state) {
    auto reader = read_db(state);
    if (!reader) return know_names({});
    auto roots = index::list_root_paths(**reader);
    if (!roots) return know_names({});
    LibraryNames names(*roots);
    if (auto s = index::each_asset_path(**reader, [&](std::string_view path) { names.add_file(path); }); !s)
        log::warn(kTarget, "图库里的文件名读不出来，报告只按路径隐去名字：{}", s.error().display());
    return know_names(names.take());
}

bool read_only_volume(const fs::path& folder) {
    struct statvfs st {};
    if (folder.empty() || ::statvfs(folder.c_str(), &st) != 0) return false;
    return (st.f_flag & ST_RDONLY) != 0;
}

}  // namespace

std::string new_report_id() {
    unsigned char bytes[4];
    randombytes_buf(bytes, sizeof bytes);
    static constexpr char hex[] = "0123456789abcdef";
    std::string tail;
    for (unsigned char b : bytes) {
        tail += hex[b >> 4];
        tail += hex[b & 15];
    }
    return "r" + std::to_string(now_unix_secs()) + "-" + tail;
}

bool is_report_id(std::string_view id) {
    if (id.size() < 1 + 1 + 1 + 8 || id.front() != 'r') return false;
    std::size_t dash = id.find('-');
    if (dash == std::string_view::npos || dash < 2 || dash > 21) return false;
    for (std::size_t i = 1; i < dash; ++i)
        if (id[i] < '0' || id[i] > '9') return false;
    std::string_view tail = id.substr(dash + 1);
    if (tail.size() != 8) return false;
    for (char c : tail)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

ReportSources default_report_sources() {
    ReportSources s;
    if (auto dir = paths::app_log_dir()) s.log_dir = *dir;
    if (auto up = update::update_paths()) s.update_dir = up->dir;
    s.home = home_from_environment();
    if (auto exe = paths::current_exe()) s.exe = *exe;
    if (auto user = fsops::current_user_name(); !user.empty()) s.user = to_utf8_lossy(user);
    s.secrets = remembered_secrets();
    return s;
}

Result<Budgeted> fit_report_budget(
    std::vector<ReportLogFile>& logs,
    const std::function<Result<std::string>(const std::vector<ReportLogFile>&, bool, uint64_t)>&
        render) {
    Budgeted out;
    for (int shrinks = 0;; ++shrinks) {
        auto text = render(logs, out.truncated, out.dropped_bytes);
        if (!text) return fail(text.error());
        out.text = std::move(*text);
        if (out.text.size() <= kReportLimitBytes) return out;
        // The text after the last shrink was measured too; only now is it hopeless.
        if (shrinks == kBudgetRounds) return fail(AppError::internal("报告太大，无法压进预算"));
        if (logs.size() >= 2) {
            out.dropped_bytes += logs.back().content.size();
            logs.pop_back();
        } else if (logs.size() == 1) {
            ReportLogFile& f = logs.front();
            std::size_t half = f.content.size() / 2;
            KeptTail tail = keep_text_tail(f.content, half > kMinLogTailBytes ? half : kMinLogTailBytes);
            if (!tail.cut) return out;
            out.dropped_bytes += f.content.size() - tail.text.size();
            f.content = std::move(tail.text);
            f.lines = count_lines(f.content);
            f.truncated = true;
        } else {
            return out;
        }
        out.truncated = true;
    }
}

Result<BuiltReport> build_report(AppState& state, const std::string& report_id,
                                 const SettingsValueFn& settings_value,
                                 const ReportSources& sources) {
    ReportFacts facts;
    auto known = std::async(std::launch::async, [&state] { return read_known_names(state); });
    // 1. Models and runtime.
    facts.face_models = faces::face_model_dir().has_value();
    facts.theme_models = themes::theme_model_dir().has_value();
    facts.ort_runtime = std::getenv("ORT_DYLIB_PATH") != nullptr;

    // 2. Update checking and downloading. The status needs the auto-check
    // setting, which step 5 reads under the lock; the files are read here.
    std::optional<update::LocalUpdateState> local;
    if (sources.update_dir) {
        local = update::load_local_update_state(*sources.update_dir / "update.json");
        facts.download = update::load_update_state(*sources.update_dir / "state.json");
    }

    // 3. Free space of the library's volume.
    if (auto free = index::volume_free_bytes(state.db_path.string())) facts.disk_free_bytes = *free;

    // 4. The installation.
    if (sources.exe && sources.exe->has_parent_path())
        facts.read_only_volume = read_only_volume(sources.exe->parent_path());

    // 5. The library, under the lock.
    int64_t now = now_unix_secs();
    auto lib = read_library(state, settings_value, now);
    if (!lib) return fail(lib.error());
    for (const auto& root : lib->roots) facts.offline_roots += diagnostics::root_folder_offline(root) ? 1 : 0;
    facts.figures = lib->figures;
    std::error_code ec;
    auto size = fs::file_size(state.db_path, ec);
    facts.db_bytes = ec ? 0 : size;
    facts.issues = lib->issues;
    facts.settings_value = std::move(lib->settings_value);
    if (local) facts.update_status = update::build_update_status(*local, lib->settings.updates.auto_check);

    // 6. The session.
    facts.session_id = diagnostics::session_id().value_or("unknown");
    facts.started_at = diagnostics::session_started_at().value_or(now);
    facts.uptime_sec = std::max<int64_t>(0, now - facts.started_at);

    // 7. The event log.
    facts.digest = summarize_events(read_event_log(diagnostics::diagnostics_dir()), facts.session_id);

    // 8. Environment.
    facts.os_version = probe_os_version();
    facts.os_build = probe_os_build();
    facts.hw_model = probe_hw_model();
    facts.webview = probe_webkit_version();

    // 9.-12. The document, redacted, with the logs, within the budget. The text
    // is redacted in pieces cut between JSON values, where no path, key or
    // number runs across: the fixed sections once, each log once (again only
    // when the budget cut it), so a round of the budget loop costs no more than
    // joining the pieces.
    RedactionContext ctx = build_redaction_context(lib->roots, sources.home, sources.user, sources.secrets);
    ctx.known = known.get();
    std::vector<ReportLogFile> logs;
    if (sources.log_dir) logs = collect_log_files(*sources.log_dir);
    const std::string middle_redacted = redact_report_text(report_middle(facts), ctx);
    const std::string tail_redacted = redact_report_text(report_tail(facts), ctx);
    struct RedactedLog {
        std::size_t content_bytes = 0;
        bool truncated = false;
        std::optional<std::string> text;
    };
    std::vector<RedactedLog> redacted(logs.size());
    auto render = [&](const std::vector<ReportLogFile>& files, bool truncated,
                      uint64_t dropped) -> Result<std::string> {
        std::string text = redact_report_text(report_head(report_id, now_unix_secs()), ctx);
        const std::string close = report_close(tail_redacted, truncated, dropped);
        // The exact length of the text with the logs taken so far.
        std::size_t size =
            text.size() + middle_redacted.size() + kReportLogsOpen.size() + close.size();
        std::size_t files_taken = files.size();
        for (std::size_t i = 0; i < files.size(); ++i) {
            RedactedLog& r = redacted[i];
            if (!r.text || r.content_bytes != files[i].content.size() ||
                r.truncated != files[i].truncated) {
                r.text = redact_report_text(report_log_entry(files[i]), ctx);
                r.content_bytes = files[i].content.size();
                r.truncated = files[i].truncated;
            }
            size += r.text->size() + (i ? kReportLogSeparator.size() : 0);
            // Already over the budget with these: the loop drops older logs until
            // it fits, so the ones after are not redacted for a text thrown away
            // (the text returned holds only these, and is still over the budget).
            if (size > kReportLimitBytes) {
                files_taken = i + 1;
                break;
            }
        }
        text.reserve(size);
        text += middle_redacted;
        text += kReportLogsOpen;
        for (std::size_t i = 0; i < files_taken; ++i) {
            if (i) text += kReportLogSeparator;
            text += *redacted[i].text;
        }
        text += close;
        return text;
    };
    auto fitted = fit_report_budget(logs, render);
    if (!fitted) return fail(fitted.error());
    log::debug(kTarget, "诊断报告 {}：{} 字节", report_id, fitted->text.size());
    return BuiltReport{report_id, std::move(fitted->text)};
}

}  // namespace tavrin::report
