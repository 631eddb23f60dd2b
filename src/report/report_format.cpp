/*
 * Builds the text of the report from gathered facts, and also checks a finished report and adds
 * contact fields to one. The builders return fragments that are not valid JSON alone: the head
 * opens the object, the middle and the tail each begin with a comma, and the close ends both the
 * logs array and the object. They parse only when joined in the order head, middle, logs opening,
 * entries, close, with the tail passed into the close. No state is kept between calls, so a caller
 * can redact and reuse a fragment.
 */
#include "report/report_format.hpp"

#include <cmath>

#include "index/migrations.hpp"
#include "lib/json_writer.hpp"
#include "lib/unicode.hpp"
#include "lib/version.hpp"
#include "report/redact.hpp"
#include "report/report.hpp"

namespace tavrin::report {

namespace {

#if defined(__x86_64__)
// Fixed when the program is compiled, so it names the architecture of the build, even when that
// runs under emulation.
constexpr const char* kArch = "x86_64";
#elif defined(__aarch64__)
constexpr const char* kArch = "aarch64";
#else
constexpr const char* kArch = "unknown";
#endif

// Compact output. The replace handler puts U+FFFD where a string holds invalid UTF-8; the default
// handler would throw, and one bad byte in an event would cost the whole report.
std::string dump(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Free-form values go out with the keys of every object in byte order.
std::string dump_sorted(const Json& v) {
    // The trip through text rebuilds objects at every depth in the sorted type, so inner keys are
    // ordered too.
    SortedJson sorted = SortedJson::parse(dump(v), nullptr, false);
    return sorted.dump(-1, ' ', false, SortedJson::error_handler_t::replace);
}

// An absent value becomes an explicit null, so its key stays in the document.
Json opt_json(const auto& v) { return v ? Json(*v) : Json(nullptr); }

Json index_json(const index::LibraryFigures& c, uint64_t db_bytes) {
    Json j = Json::object();
    j["assets"] = c.assets;
    j["videos"] = c.videos;
    j["missing"] = c.missing;
    j["roots"] = c.roots;
    j["dbBytes"] = db_bytes;
    j["embedded"] = c.embedded;
    j["faces"] = c.faces;
    j["persons"] = c.persons;
    j["facePending"] = c.face_pending;
    j["faceFailed"] = c.face_failed;
    j["themePending"] = c.theme_pending;
    j["themeFailed"] = c.theme_failed;
    j["thumbs"] = c.thumbs;
    // A negative sum is reported as 0. The bare cast would wrap, turning -1 into
    // 18446744073709551615.
    j["thumbBytes"] = c.thumb_bytes < 0 ? uint64_t{0} : uint64_t(c.thumb_bytes);
    return j;
}

Json size_json(const std::optional<WindowSize>& s) {
    if (!s) return nullptr;
    Json j = Json::object();
    j["width"] = s->width;
    j["height"] = s->height;
    return j;
}

// Joined by hand because each item is already serialised with its own sorted keys. No items gives
// "[]".
std::string sorted_array(const std::vector<Json>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        out += dump_sorted(items[i]);
    }
    return out + "]";
}

}  // namespace

std::string report_head(std::string_view report_id, int64_t generated_at) {
    // For id r100-0a1b2c3d at time 100 this gives
    // {"formatVersion":1,"reportId":"r100-0a1b2c3d","generatedAt":100 with the brace left open for
    // report_close.
    return "{\"formatVersion\":1,\"reportId\":" + dump(Json(std::string(report_id))) +
           ",\"generatedAt\":" + std::to_string(generated_at);
}

std::string report_middle(const ReportFacts& f) {
    const EventDigest& digest = f.digest;
    Json features = Json::object();
    features["faceModels"] = f.face_models;
    features["themeModels"] = f.theme_models;
    features["ortRuntime"] = f.ort_runtime;

    Json env = Json::object();
    env["appVersion"] = kAppVersion;
    env["build"] = "release";
    env["arch"] = kArch;
    env["osVersion"] = f.os_version;
    env["osBuild"] = opt_json(f.os_build);
    env["hwModel"] = opt_json(f.hw_model);
    // Stays "unknown" unless appearance is an object holding a string language. find() on a value
    // that is not an object returns end(), so empty settings pass through here too, and the
    // is_string test matters because get would throw on another type.
    std::string language = "unknown";
    if (auto a = f.settings_value.find("appearance");
        a != f.settings_value.end() && a->is_object()) {
        if (auto l = a->find("language"); l != a->end() && l->is_string()) language = l->get<std::string>();
    }
    env["language"] = language;
    env["resolvedLocale"] = opt_json(digest.resolved_locale);
    env["timezone"] = opt_json(digest.timezone);
    env["tzOffsetMin"] = opt_json(digest.tz_offset_min);
    env["schemaVersion"] = index::kSchemaVersion;
    env["webview"] = opt_json(f.webview);
    env["userAgent"] = opt_json(digest.user_agent);
    env["window"] = size_json(digest.window);
    env["screen"] = size_json(digest.screen);
    // JSON has no NaN or infinity, so such a ratio is reported as null, like a missing one.
    env["devicePixelRatio"] = digest.device_pixel_ratio && std::isfinite(*digest.device_pixel_ratio)
                                  ? Json(*digest.device_pixel_ratio)
                                  : Json(nullptr);

    Json summary = Json::object();
    summary["build"] = "release";
    summary["sessionId"] = f.session_id;
    summary["uptimeSec"] = f.uptime_sec;
    Json last_action = nullptr, last_action_at = nullptr;
    if (!digest.actions.empty()) {
        const Json& a = digest.actions.back();
        if (auto c = a.find("command"); c != a.end()) last_action = *c;
        // The time must be an integer that fits int64_t: 1.5 or 9223372036854775808 leaves null.
        // The unsigned test comes first because reading a negative number as uint64_t would wrap
        // it and wrongly reject it.
        if (auto at = a.find("at"); at != a.end() && at->is_number_integer() &&
                                    !(at->is_number_unsigned() && at->get<uint64_t>() > uint64_t(INT64_MAX)))
            last_action_at = *at;
    }
    summary["lastAction"] = last_action;
    summary["lastActionAt"] = last_action_at;
    // The top error is the front of its list, while the last crash and last action are the back of
    // theirs.
    std::string top_error = digest.errors.empty() ? "null" : dump(to_json(digest.errors.front()));
    std::string last_crash =
        digest.crashes.empty() ? "null" : dump_sorted(last_crash_summary(digest.crashes.back()));
    Json disk_free = f.disk_free_bytes ? Json(*f.disk_free_bytes) : Json(nullptr);
    bool update_available = f.update_status && f.update_status->update_available;

    Json session = Json::object();
    session["id"] = f.session_id;
    session["startedAt"] = f.started_at;
    session["uptimeSec"] = f.uptime_sec;

    Json issues = Json::object();
    issues["missingDate"] = f.issues.date_missing_or_untrusted;
    issues["lowConfidenceDate"] = f.issues.date_low_confidence;
    issues["missingPlace"] = f.issues.place_missing;
    issues["gpsWithoutPlace"] = f.issues.gps_without_place;
    issues["errors"] = f.issues.errors;
    issues["missing"] = f.issues.missing;
    issues["offlineRoots"] = f.offline_roots;

    std::string errors = "{\"summary\":[";
    for (std::size_t i = 0; i < digest.errors.size(); ++i) {
        if (i) errors += ',';
        errors += dump(to_json(digest.errors[i]));
    }
    errors += "],\"recent\":" + sorted_array(digest.recent_errors) +
              ",\"render\":" + sorted_array(digest.render_errors) + "}";

    std::string summary_text = dump(summary);
    // Drops the closing brace so that members already serialised can be appended as text, then
    // closes the object again. The leading comma is valid because summary has members by now.
    summary_text.pop_back();
    summary_text += ",\"topError\":" + top_error + ",\"lastCrash\":" + last_crash +
                    ",\"diskFreeBytes\":" + dump(disk_free) +
                    ",\"updateAvailable\":" + (update_available ? "true" : "false") + "}";
    return ",\"summary\":" + summary_text + ",\"session\":" + dump(session) +
           ",\"environment\":" + dump(env) + ",\"features\":" + dump(features) +
           ",\"index\":" + dump(index_json(f.figures, f.db_bytes)) + ",\"issues\":" + dump(issues) +
           ",\"scan\":" + (digest.last_scan ? dump_sorted(*digest.last_scan) : "null") +
           ",\"errors\":" + errors + ",\"crashes\":" + sorted_array(digest.crashes) +
           ",\"actions\":" + sorted_array(digest.actions);
}

std::string report_tail(const ReportFacts& f) {
    const auto& download = f.download;
    Json last_update = nullptr;
    if (download) {
        last_update = Json::object();
        last_update["errorCode"] = opt_json(download->error_code);
        last_update["phase"] = download->phase;
        last_update["targetVersion"] = opt_json(download->target_version);
        last_update["updatedAt"] = opt_json(download->updated_at);
    }
    Json install = Json::object();
    install["lastUpdate"] = last_update;
    install["readOnlyVolume"] = f.read_only_volume;
    install["translocated"] = false;

    // Depends on the update status alone, whereas lastUpdate above depends on the download state
    // alone, so either can be null while the other is filled.
    Json update = nullptr;
    if (f.update_status) {
        const update::UpdateStatus& status = *f.update_status;
        update = Json::object();
        update["autoCheck"] = status.auto_check;
        update["downloadError"] = download ? opt_json(download->error_code) : Json(nullptr);
        update["downloadPhase"] = download ? Json(download->phase) : Json(nullptr);
        update["lastCheckedAt"] = opt_json(status.last_checked_at);
        update["latestVersion"] = opt_json(status.latest_version);
        update["targetVersion"] = download ? opt_json(download->target_version) : Json(nullptr);
        update["updateAvailable"] = status.update_available;
    }
    return ",\"settings\":" +
           f.settings_value.dump(-1, ' ', false, SortedJson::error_handler_t::replace) +
           ",\"update\":" + (update.is_object() ? dump_sorted(update) : "null") +
           ",\"install\":" + dump_sorted(install);
}

std::string report_log_entry(const ReportLogFile& f) {
    // Written straight, as dump() would: a log is megabytes, which a tree copies first.
    std::string out;
    // Only an estimate: escaping quotes and newlines lengthens the content, and the string then
    // grows as needed.
    out.reserve(f.content.size() + f.name.size() + 128);
    JsonWriter w(out);
    w.begin_object();
    w.key("name");
    w.value(f.name);
    w.key("modifiedAt");
    w.value(f.modified_at);
    w.key("bytes");
    // fit_report_budget changes content, lines and truncated when it cuts a log but leaves bytes
    // alone, so this need not match the length of content.
    w.raw(std::to_string(f.bytes));
    w.key("lines");
    w.raw(std::to_string(f.lines));
    w.key("truncated");
    w.value(f.truncated);
    w.key("content");
    w.value(f.content);
    w.end_object();
    return out;
}

std::string report_close(std::string_view tail, bool truncated, uint64_t dropped_bytes) {
    // The bracket ends the array begun by kReportLogsOpen and the final brace ends the object
    // begun by report_head.
    return "]" + std::string(tail) + ",\"truncated\":" + (truncated ? "true" : "false") +
           ",\"droppedBytes\":" + std::to_string(dropped_bytes) + "}";
}

Result<std::string> check_report_json(std::string_view report_id, std::string_view text) {
    // Tested before parsing, so an oversized text costs no parse. A text of exactly the limit
    // passes.
    if (text.size() > kReportLimitBytes) return fail(AppError::invalid_argument("报告太大"));
    auto parsed = parse_json_keep_duplicates(text);
    if (!parsed || !parsed->is_object()) return fail(AppError::invalid_argument("报告格式损坏"));
    auto id = parsed->find("reportId");
    // The is_string test must precede get, which throws on other types. The form is tested on the
    // argument, which by then equals the id in the text.
    if (id == parsed->end() || !id->is_string() || id->get<std::string>() != report_id ||
        !is_report_id(report_id))
        return fail(AppError::invalid_argument("报告编号不一致"));
    // The text goes back byte for byte, not serialised again.
    return std::string(text);
}

Result<std::string> add_report_contact(std::string text, const std::optional<std::string>& email,
                                       const std::optional<std::string>& note) {
    // A value that is present but blank does not leave here: nothing is added for it, yet the text
    // is parsed and written again with sorted keys.
    if (!email && !note) return text;
    // Depth-limited first: the sorted parser below recurses.
    std::string why;
    if (!parse_json_keep_duplicates(text, &why))
        return fail(AppError::internal("报告格式损坏：" + why));
    // With exceptions off, a failed parse comes back as a discarded value, tested next.
    SortedJson report = SortedJson::parse(text, nullptr, false);
    if (report.is_discarded()) return fail(AppError::internal("报告格式损坏：" + why));
    if (!report.is_object()) return fail(AppError::internal("报告不是 JSON 对象"));
    if (email) {
        std::string_view e = trim_unicode(*email);
        // Assignment replaces an email the report already holds.
        if (!e.empty()) report["email"] = std::string(e);
    }
    if (note) {
        std::string_view n = trim_unicode(*note);
        if (!n.empty()) report["note"] = std::string(n);
    }
    // This dump uses the strict default handler, which throws on invalid UTF-8, as an email or
    // note may contain; the caller gets an error instead of altered text.
    try {
        return report.dump();
    } catch (const std::exception& e) {
        return fail(AppError::internal(std::string("序列化报告失败：") + e.what()));
    }
}

}  // namespace tavrin::report
