#include "report/report.hpp"

#include <sodium.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "diagnostics/events.hpp"
#include "diagnostics/library_issues.hpp"
#include "faces/job.hpp"
#include "fsops/volumes.hpp"
#include "index/library_issues.hpp"
#include "index/migrations.hpp"
#include "index/roots.hpp"
#include "lib/log.hpp"
#include "lib/paths.hpp"
#include "lib/secrets.hpp"
#include "lib/text.hpp"
#include "lib/time.hpp"
#include "lib/utf8.hpp"
#include "lib/version.hpp"
#include "report/redact.hpp"
#include "shell/version.hpp"
#include "themes/model_files.hpp"
#include "update/files.hpp"

namespace tavrin::report {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "tavrin_lib::diagnostics::report";

#if defined(__x86_64__)
constexpr const char* kArch = "x86_64";
#elif defined(__aarch64__)
constexpr const char* kArch = "aarch64";
#else
constexpr const char* kArch = "unknown";
#endif

std::string dump(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Free-form values go out with the keys of every object in byte order.
std::string dump_sorted(const Json& v) {
    SortedJson sorted = SortedJson::parse(dump(v), nullptr, false);
    return sorted.dump(-1, ' ', false, SortedJson::error_handler_t::replace);
}

Json opt_json(const auto& v) { return v ? Json(*v) : Json(nullptr); }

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

Result<int64_t> query_count(index::Connection& conn, std::string_view sql) {
    auto v = conn.query_int64(sql);
    if (!v) return fail(v.error());
    if (!*v) return fail(AppError::database(1, "计数查询没有结果"));
    return **v;
}

struct IndexCounts {
    int64_t assets = 0, videos = 0, missing = 0, roots = 0;
    uint64_t db_bytes = 0;
    int64_t embedded = 0, faces = 0, persons = 0, face_pending = 0, face_failed = 0,
            theme_pending = 0, theme_failed = 0, thumbs = 0;
    uint64_t thumb_bytes = 0;
};

// Everything read under the database lock, in one go. Whether the roots are
// online is asked of the disk after the lock is released: a stat of a sleeping
// or unplugged disk may take seconds, and jobs wait for the lock meanwhile.
struct Locked {
    IndexCounts index;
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
    struct Q {
        int64_t* into;
        const char* sql;
    };
    IndexCounts& c = out.index;
    const Q queries[] = {
        {&c.assets, "SELECT COUNT(*) FROM assets WHERE status <> 'missing'"},
        {&c.videos, "SELECT COUNT(*) FROM assets WHERE status <> 'missing' AND kind = 'video'"},
        {&c.missing, "SELECT COUNT(*) FROM assets WHERE status = 'missing'"},
        {&c.roots, "SELECT COUNT(*) FROM roots"},
        {&c.embedded, "SELECT COUNT(*) FROM asset_embeddings"},
        {&c.faces, "SELECT COUNT(*) FROM faces"},
        {&c.persons, "SELECT COUNT(*) FROM persons"},
        {&c.face_pending, "SELECT COUNT(*) FROM assets WHERE face_state = 0 AND status <> 'missing'"},
        {&c.face_failed, "SELECT COUNT(*) FROM assets WHERE face_state = 3 AND status <> 'missing'"},
        {&c.theme_pending, "SELECT COUNT(*) FROM assets WHERE theme_state = 0 AND status <> 'missing'"},
        {&c.theme_failed, "SELECT COUNT(*) FROM assets WHERE theme_state = 3 AND status <> 'missing'"},
        {&c.thumbs, "SELECT COUNT(*) FROM thumbs"},
    };
    for (const Q& q : queries) {
        auto n = query_count(conn, q.sql);
        if (!n) return fail(n.error());
        *q.into = *n;
    }
    std::error_code ec;
    auto size = fs::file_size(state.db_path, ec);
    c.db_bytes = ec ? 0 : size;
    auto thumb_bytes = query_count(conn, "SELECT COALESCE(SUM(bytes), 0) FROM thumbs");
    if (!thumb_bytes) return fail(thumb_bytes.error());
    c.thumb_bytes = *thumb_bytes < 0 ? 0 : uint64_t(*thumb_bytes);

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
    auto roots = conn.prepare_cached("SELECT path FROM roots ORDER BY path");
    if (!roots) return fail(roots.error());
    while (true) {
        auto row = roots->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        out.roots.push_back(roots->text(0));
    }
    return out;
}

Json index_json(const IndexCounts& c) {
    Json j = Json::object();
    j["assets"] = c.assets;
    j["videos"] = c.videos;
    j["missing"] = c.missing;
    j["roots"] = c.roots;
    j["dbBytes"] = c.db_bytes;
    j["embedded"] = c.embedded;
    j["faces"] = c.faces;
    j["persons"] = c.persons;
    j["facePending"] = c.face_pending;
    j["faceFailed"] = c.face_failed;
    j["themePending"] = c.theme_pending;
    j["themeFailed"] = c.theme_failed;
    j["thumbs"] = c.thumbs;
    j["thumbBytes"] = c.thumb_bytes;
    return j;
}

Json size_json(const std::optional<WindowSize>& s) {
    if (!s) return nullptr;
    Json j = Json::object();
    j["width"] = s->width;
    j["height"] = s->height;
    return j;
}

bool read_only_volume(const fs::path& folder) {
    struct statvfs st {};
    if (folder.empty() || ::statvfs(folder.c_str(), &st) != 0) return false;
    return (st.f_flag & ST_RDONLY) != 0;
}

Json log_json(const ReportLogFile& f) {
    Json j = Json::object();
    j["name"] = f.name;
    j["modifiedAt"] = f.modified_at;
    j["bytes"] = f.bytes;
    j["lines"] = f.lines;
    j["truncated"] = f.truncated;
    j["content"] = f.content;
    return j;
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
    // 1. Models and runtime.
    Json features = Json::object();
    features["faceModels"] = faces::face_model_dir().has_value();
    features["themeModels"] = themes::theme_model_dir().has_value();
    features["ortRuntime"] = std::getenv("ORT_DYLIB_PATH") != nullptr;

    // 2. Update checking and downloading. The status needs the auto-check
    // setting, which step 5 reads under the lock; the files are read here.
    std::optional<update::LocalUpdateState> local;
    std::optional<update::UpdateState> download;
    if (sources.update_dir) {
        local = update::load_local_update_state(*sources.update_dir / "update.json");
        download = update::load_update_state(*sources.update_dir / "state.json");
    }
    Json last_update = nullptr;
    if (download) {
        last_update = Json::object();
        last_update["errorCode"] = opt_json(download->error_code);
        last_update["phase"] = download->phase;
        last_update["targetVersion"] = opt_json(download->target_version);
        last_update["updatedAt"] = opt_json(download->updated_at);
    }

    // 3. Free space of the library's volume.
    Json disk_free = nullptr;
    if (auto free = index::volume_free_bytes(state.db_path.string())) disk_free = *free;

    // 4. The installation.
    Json install = Json::object();
    bool ro = false;
    if (sources.exe && sources.exe->has_parent_path()) ro = read_only_volume(sources.exe->parent_path());
    install["lastUpdate"] = last_update;
    install["readOnlyVolume"] = ro;
    install["translocated"] = false;

    // 5. The library, under the lock.
    int64_t now = now_unix_secs();
    auto lib = read_library(state, settings_value, now);
    if (!lib) return fail(lib.error());
    std::size_t offline_roots = 0;
    for (const auto& root : lib->roots) offline_roots += diagnostics::root_folder_offline(root) ? 1 : 0;

    Json update = nullptr;
    bool update_available = false;
    if (local) {
        update::UpdateStatus status =
            update::build_update_status(*local, lib->settings.updates.auto_check);
        update = Json::object();
        update["autoCheck"] = status.auto_check;
        update["downloadError"] = download ? opt_json(download->error_code) : Json(nullptr);
        update["downloadPhase"] = download ? Json(download->phase) : Json(nullptr);
        update["lastCheckedAt"] = opt_json(status.last_checked_at);
        update["latestVersion"] = opt_json(status.latest_version);
        update["targetVersion"] = download ? opt_json(download->target_version) : Json(nullptr);
        update["updateAvailable"] = status.update_available;
        update_available = status.update_available;
    }

    // 6. The session.
    std::string session_id = diagnostics::session_id().value_or("unknown");
    int64_t started_at = diagnostics::session_started_at().value_or(now);
    int64_t uptime = std::max<int64_t>(0, now - started_at);

    // 7. The event log.
    EventDigest digest = summarize_events(read_event_log(diagnostics::diagnostics_dir()), session_id);

    // 8. Environment.
    Json env = Json::object();
    env["appVersion"] = kAppVersion;
    env["build"] = "release";
    env["arch"] = kArch;
    env["osVersion"] = probe_os_version();
    env["osBuild"] = opt_json(probe_os_build());
    env["hwModel"] = opt_json(probe_hw_model());
    std::string language = "unknown";
    if (auto a = lib->settings_value.find("appearance");
        a != lib->settings_value.end() && a->is_object()) {
        if (auto l = a->find("language"); l != a->end() && l->is_string()) language = l->get<std::string>();
    }
    env["language"] = language;
    env["resolvedLocale"] = opt_json(digest.resolved_locale);
    env["timezone"] = opt_json(digest.timezone);
    env["tzOffsetMin"] = opt_json(digest.tz_offset_min);
    env["schemaVersion"] = index::kSchemaVersion;
    env["webview"] = opt_json(probe_webkit_version());
    env["userAgent"] = opt_json(digest.user_agent);
    env["window"] = size_json(digest.window);
    env["screen"] = size_json(digest.screen);
    env["devicePixelRatio"] = digest.device_pixel_ratio && std::isfinite(*digest.device_pixel_ratio)
                                  ? Json(*digest.device_pixel_ratio)
                                  : Json(nullptr);

    // 9. Summary.
    Json summary = Json::object();
    summary["build"] = "release";
    summary["sessionId"] = session_id;
    summary["uptimeSec"] = uptime;
    Json last_action = nullptr, last_action_at = nullptr;
    if (!digest.actions.empty()) {
        const Json& a = digest.actions.back();
        if (auto c = a.find("command"); c != a.end()) last_action = *c;
        if (auto at = a.find("at"); at != a.end() && at->is_number_integer() &&
                                    !(at->is_number_unsigned() && at->get<uint64_t>() > uint64_t(INT64_MAX)))
            last_action_at = *at;
    }
    summary["lastAction"] = last_action;
    summary["lastActionAt"] = last_action_at;
    std::string top_error = digest.errors.empty() ? "null" : dump(to_json(digest.errors.front()));
    std::string last_crash =
        digest.crashes.empty() ? "null" : dump_sorted(last_crash_summary(digest.crashes.back()));

    Json session = Json::object();
    session["id"] = session_id;
    session["startedAt"] = started_at;
    session["uptimeSec"] = uptime;

    Json issues = Json::object();
    issues["missingDate"] = lib->issues.date_missing_or_untrusted;
    issues["lowConfidenceDate"] = lib->issues.date_low_confidence;
    issues["missingPlace"] = lib->issues.place_missing;
    issues["gpsWithoutPlace"] = lib->issues.gps_without_place;
    issues["errors"] = lib->issues.errors;
    issues["missing"] = lib->issues.missing;
    issues["offlineRoots"] = offline_roots;

    auto sorted_array = [](const std::vector<Json>& items) {
        std::string out = "[";
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i) out += ',';
            out += dump_sorted(items[i]);
        }
        return out + "]";
    };
    std::string errors = "{\"summary\":[";
    for (std::size_t i = 0; i < digest.errors.size(); ++i) {
        if (i) errors += ',';
        errors += dump(to_json(digest.errors[i]));
    }
    errors += "],\"recent\":" + sorted_array(digest.recent_errors) +
              ",\"render\":" + sorted_array(digest.render_errors) + "}";

    // Everything but the logs and the budget fields is fixed from here on.
    std::string summary_text = dump(summary);
    summary_text.pop_back();
    summary_text += ",\"topError\":" + top_error + ",\"lastCrash\":" + last_crash +
                    ",\"diskFreeBytes\":" + dump(disk_free) +
                    ",\"updateAvailable\":" + (update_available ? "true" : "false") + "}";
    std::string middle = ",\"summary\":" + summary_text + ",\"session\":" + dump(session) +
                         ",\"environment\":" + dump(env) + ",\"features\":" + dump(features) +
                         ",\"index\":" + dump(index_json(lib->index)) + ",\"issues\":" + dump(issues) +
                         ",\"scan\":" + (digest.last_scan ? dump_sorted(*digest.last_scan) : "null") +
                         ",\"errors\":" + errors + ",\"crashes\":" + sorted_array(digest.crashes) +
                         ",\"actions\":" + sorted_array(digest.actions);
    std::string tail = ",\"settings\":" +
                       lib->settings_value.dump(-1, ' ', false, SortedJson::error_handler_t::replace) +
                       ",\"update\":" + (update.is_object() ? dump_sorted(update) : "null") +
                       ",\"install\":" + dump_sorted(install);

    // 10.-12. Redaction, logs, budget. The text is redacted in pieces cut between
    // JSON values, where no path, key or number runs across: the fixed sections
    // once, each log once (again only when the budget cut it), so a round of the
    // budget loop costs no more than joining the pieces.
    RedactionContext ctx =
        build_redaction_context(lib->roots, sources.home, sources.user, sources.secrets);
    std::vector<ReportLogFile> logs;
    if (sources.log_dir) logs = collect_log_files(*sources.log_dir);
    const std::string middle_redacted = redact_report_text(middle, ctx);
    const std::string tail_redacted = redact_report_text(tail, ctx);
    struct RedactedLog {
        std::size_t content_bytes = 0;
        bool truncated = false;
        std::optional<std::string> text;
    };
    std::vector<RedactedLog> redacted(logs.size());
    auto render = [&](const std::vector<ReportLogFile>& files, bool truncated,
                      uint64_t dropped) -> Result<std::string> {
        std::string text = redact_report_text(
            "{\"formatVersion\":1,\"reportId\":" + dump(Json(report_id)) +
                ",\"generatedAt\":" + std::to_string(now_unix_secs()),
            ctx);
        const std::string open_logs = ",\"logs\":[";
        const std::string close = "]" + tail_redacted + ",\"truncated\":" +
                                  (truncated ? "true" : "false") +
                                  ",\"droppedBytes\":" + std::to_string(dropped) + "}";
        // The exact length of the text with the logs taken so far.
        std::size_t size = text.size() + middle_redacted.size() + open_logs.size() + close.size();
        std::size_t files_taken = files.size();
        for (std::size_t i = 0; i < files.size(); ++i) {
            RedactedLog& r = redacted[i];
            if (!r.text || r.content_bytes != files[i].content.size() ||
                r.truncated != files[i].truncated) {
                r.text = redact_report_text(dump(log_json(files[i])), ctx);
                r.content_bytes = files[i].content.size();
                r.truncated = files[i].truncated;
            }
            size += r.text->size() + (i ? 1 : 0);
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
        text += open_logs;
        for (std::size_t i = 0; i < files_taken; ++i) {
            if (i) text += ',';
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
