/*
 * Turns stored event logs and application logs into the values a report holds. Event text goes
 * through read_event_log, which joins three files into one list, and summarize_events, which folds
 * that list into an EventDigest in a single pass followed by sorting, merging and trimming. Log
 * files take a separate path through collect_log_files, which picks the newest by modification
 * time before reading their content. Both paths share read_whole and the line splitter
 * for_each_line, and no state is kept between calls. Input that is missing, unreadable or of the
 * wrong type is skipped or becomes an empty value rather than an error.
 */
#include "report/sections.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <system_error>

#include "lib/fd.hpp"
#include "lib/utf8.hpp"

namespace tavrin::report {

namespace fs = std::filesystem;

namespace {

// The action commands a digest may show. An action event whose command is not spelled exactly like
// an entry here is dropped by summarize_events, so a new command has to be added to appear;
// ipc_error events are not filtered by this list.
constexpr std::string_view kActionCommands[] = {
    "app_open_website", "app_quit", "asset_open_external", "assets_set_cull",
    "assets_set_favorite", "cull_clear", "dedupe_analyze", "dedupe_cancel", "dedupe_ignore",
    "dedupe_trash", "dedupe_trash_preview", "dedupe_trash_undo", "dedupe_unignore",
    "destinations_pin", "destinations_unpin", "diagnostics_preview", "diagnostics_save",
    "diagnostics_send", "edit_apply", "edit_apply_many", "edit_reset", "edit_save",
    "edit_save_many", "edit_undo", "faces_assign", "faces_cancel", "faces_index_start",
    "faces_reset", "folders_create", "folders_rename", "folders_rename_preview",
    "folders_rename_undo", "metadata_apply_dates", "metadata_apply_places",
    "metadata_geocode_places", "metadata_undo", "person_create", "person_delete",
    "person_faces_remove", "person_merge", "person_rename", "person_split", "person_undo",
    "plan_cancel", "plan_confirm", "plan_create", "plan_execute", "plan_preview", "plan_undo",
    "plans_undo_session", "reveal_path", "roots_add", "roots_discover", "roots_discover_cancel",
    "roots_remove", "scan_cancel", "scan_start", "settings_patch", "settings_reset",
    "settings_reset_all", "theme_clear", "theme_index_cancel", "theme_index_start",
    "trash_assets", "trash_preview", "trash_undo", "update_cancel", "update_check",
    "update_download", "update_install"};

bool kept_command(const std::string& name) {
    return std::find(std::begin(kActionCommands), std::end(kActionCommands), name) !=
           std::end(kActionCommands);
}

// Calls f once per line, without the line ending. Blank lines are passed on too, while empty text
// gives no call: "a\r\n\nb" yields "a", "" and "b".
template <typename F>
void for_each_line(std::string_view text, F&& f) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        std::size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::string_view line = text.substr(start, end - start);
        // A carriage return is cut off only in front of a line feed; on an unfinished last line it
        // stays part of the text.
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        f(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
}

// A null pointer, a non-number and a float such as 3.0 all give nullopt.
std::optional<int64_t> as_i64(const Json* v) {
    if (!v) return std::nullopt;
    if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<int64_t>();
    // The JSON library counts unsigned numbers as integers too, so they are handled apart: a value
    // above INT64_MAX gives nullopt instead of wrapping to a negative.
    if (v->is_number_unsigned() && v->get<uint64_t>() <= uint64_t(INT64_MAX))
        return int64_t(v->get<uint64_t>());
    return std::nullopt;
}

// The pointer refers into obj, so it is good only while obj lives and that member is not removed.
const Json* member(const Json& obj, const char* key) {
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

std::optional<std::string> text_of(const Json& obj, const char* key) {
    const Json* v = member(obj, key);
    if (v && v->is_string()) return v->get<std::string>();
    return std::nullopt;
}

// Both dimensions must be present as non-negative integers; if one fails, there is no size at all
// rather than half of one.
std::optional<WindowSize> size_of(const Json& obj, const char* key) {
    const Json* v = member(obj, key);
    if (!v || !v->is_object()) return std::nullopt;
    const Json* w = member(*v, "width");
    const Json* h = member(*v, "height");
    auto dim = [](const Json* d) -> std::optional<uint32_t> {
        if (!d || !d->is_number_integer()) return std::nullopt;
        if (d->is_number_unsigned()) return uint32_t(d->get<uint64_t>());
        int64_t n = d->get<int64_t>();
        if (n < 0) return std::nullopt;
        return uint32_t(uint64_t(n));
    };
    auto wd = dim(w), hd = dim(h);
    if (!wd || !hd) return std::nullopt;
    return WindowSize{*wd, *hd};
}

// Drops elements from the front, so in a list kept oldest first the newest n survive in their
// order.
template <typename T>
void keep_last(std::vector<T>& v, std::size_t n) {
    if (v.size() > n) v.erase(v.begin(), v.end() - std::ptrdiff_t(n));
}

}  // namespace

std::optional<std::string> read_whole(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string bytes;
    struct stat st {};
    // The size is only a hint (a log grows while it is read): read to the end.
    if (::fstat(fd, &st) == 0 && st.st_size > 0) bytes.reserve(std::size_t(st.st_size) + 1);
    // The descriptor is closed before the result is looked at, so a failed read does not leak it;
    // whatever was read by then is discarded.
    bool read = read_all(fd, bytes);
    ::close(fd);
    if (!read) return std::nullopt;
    return bytes;
}

std::vector<Json> parse_event_file(std::string_view bytes) {
    std::vector<Json> out;
    std::size_t last_nl = bytes.rfind('\n');
    // The text is cut after its last line feed, because an append under way may have stopped in
    // the middle of a multi-byte character. Each part then gets its own UTF-8 test, and a
    // half-written tail cannot spoil the finished lines.
    std::string_view whole = last_nl == std::string_view::npos ? std::string_view{}
                                                                : bytes.substr(0, last_nl + 1);
    std::string_view tail = last_nl == std::string_view::npos ? bytes : bytes.substr(last_nl + 1);
    if (!is_valid_utf8(whole)) return out;
    auto parse = [&](std::string_view line) {
        // With exceptions turned off, a malformed or blank line comes back as a discarded value
        // and is left out, while the lines around it still count.
        Json v = Json::parse(line, nullptr, false);
        if (!v.is_discarded()) out.push_back(std::move(v));
    };
    for_each_line(whole, parse);
    // A last line without its line feed still counts when it is whole.
    if (!tail.empty() && is_valid_utf8(tail)) parse(tail);
    return out;
}

std::vector<Json> read_event_log(const std::optional<fs::path>& dir) {
    std::vector<Json> out;
    if (!dir) return out;
    // The order matters: results are appended in this sequence and trimmed from the front, so
    // events.2.jsonl loses its entries first. A file that cannot be read is passed over.
    for (const char* name : {"events.2.jsonl", "events.1.jsonl", "events.jsonl"}) {
        auto bytes = read_whole(*dir / name);
        if (!bytes) continue;
        auto events = parse_event_file(*bytes);
        std::move(events.begin(), events.end(), std::back_inserter(out));
    }
    keep_last(out, kMaxReportEvents);
    return out;
}

// Expects events oldest first: last_scan and the environment fields are overwritten by each later
// event, and the trimming at the end keeps the tail of each list.
EventDigest summarize_events(const std::vector<Json>& events, const std::string& session_id) {
    EventDigest d;
    std::map<std::pair<std::string, std::string>, ErrorSummary> pairs;
    std::vector<Json> working;
    for (const Json& e : events) {
        if (!e.is_object()) continue;
        auto kind = text_of(e, "kind");
        if (!kind) continue;
        if (*kind == "scan") {
            d.last_scan = e;
        } else if (*kind == "crash" || *kind == "abnormal_exit") {
            d.crashes.push_back(e);
        } else if (*kind == "action") {
            auto session = text_of(e, "session");
            auto command = text_of(e, "command");
            if (session && *session == session_id && command && kept_command(*command))
                working.push_back(e);
        } else if (*kind == "ipc_error") {
            std::string code = text_of(e, "code").value_or("unknown");
            std::string command = text_of(e, "command").value_or("unknown");
            int64_t at = as_i64(member(e, "at")).value_or(0);
            // One summary per pair of code and command. try_emplace leaves an existing entry
            // alone, and fresh tells whether this is the first error of its pair.
            auto [it, fresh] = pairs.try_emplace({code, command});
            ErrorSummary& s = it->second;
            if (fresh) {
                s = ErrorSummary{code, command, 1, at, at};
            } else {
                ++s.count;
                s.first_at = std::min(s.first_at, at);
                s.last_at = std::max(s.last_at, at);
            }
            d.recent_errors.push_back(e);
        } else if (*kind == "render_error") {
            d.render_errors.push_back(e);
        } else if (*kind == "environment") {
            // webview is consulted only when userAgent is absent; a userAgent that is present but
            // not a string, such as null, clears the field.
            const Json* ua = member(e, "userAgent");
            if (ua)
                d.user_agent = ua->is_string() ? std::optional(ua->get<std::string>()) : std::nullopt;
            else
                d.user_agent = text_of(e, "webview");
            // A later environment event replaces the whole set, so a field it lacks becomes empty
            // instead of keeping the value of an earlier one.
            d.resolved_locale = text_of(e, "resolvedLocale");
            d.timezone = text_of(e, "timezone");
            d.tz_offset_min = as_i64(member(e, "tzOffsetMin"));
            d.window = size_of(e, "window");
            d.screen = size_of(e, "screen");
            const Json* dpr = member(e, "devicePixelRatio");
            d.device_pixel_ratio =
                dpr && dpr->is_number() ? std::optional(dpr->get<double>()) : std::nullopt;
        }
    }
    for (auto& [key, s] : pairs) d.errors.push_back(std::move(s));
    // The map hands out pairs sorted by code, then command, and the stable sort keeps that order
    // among equal counts, so the result does not depend on the order of events.
    std::stable_sort(d.errors.begin(), d.errors.end(),
                     [](const ErrorSummary& a, const ErrorSummary& b) { return a.count > b.count; });
    // Runs of the same command with the same ok value collapse into their first event. Three equal
    // scan_start events give one entry: the first is stored as it is, the second sets count to 2,
    // the third to 3. Events of other sessions were filtered out before, so they do not break a
    // run.
    for (Json& a : working) {
        if (!d.actions.empty()) {
            Json& last = d.actions.back();
            const Json* ok_a = member(a, "ok");
            const Json* ok_b = member(last, "ok");
            bool same_ok = (!ok_a && !ok_b) || (ok_a && ok_b && *ok_a == *ok_b);
            if (last["command"] == a["command"] && same_ok) {
                const Json* count = member(last, "count");
                // Unsigned is tested first because is_number_integer is true for it as well; the 2
                // stored below is signed and takes the second branch on the next repeat.
                if (count && count->is_number_unsigned())
                    last["count"] = count->get<uint64_t>() + 1;
                else if (count && count->is_number_integer() && count->get<int64_t>() >= 0)
                    last["count"] = count->get<int64_t>() + 1;
                else
                    last["count"] = 2;
                continue;
            }
        }
        d.actions.push_back(std::move(a));
    }
    // Trimmed after folding, so the limit of 30 counts runs, not single actions. The summaries in
    // errors are not trimmed and still cover errors dropped from recent_errors.
    keep_last(d.actions, 30);
    keep_last(d.recent_errors, 20);
    keep_last(d.render_errors, 10);
    keep_last(d.crashes, 10);
    return d;
}

Json last_crash_summary(const Json& crash) {
    // A missing key, or a crash that is not an object, gives null, so the four keys are present in
    // the result either way.
    auto value = [&](const char* key) -> Json {
        const Json* v = crash.is_object() ? member(crash, key) : nullptr;
        return v ? *v : Json(nullptr);
    };
    Json out = Json::object();
    out["detectedAt"] = value("at");
    out["message"] = value("message");
    out["reason"] = value("reason");
    out["sessionStartedAt"] = value("sessionStartedAt");
    return out;
}

Json to_json(const ErrorSummary& e) {
    Json out = Json::object();
    out["code"] = e.code;
    out["command"] = e.command;
    out["count"] = e.count;
    out["firstAt"] = e.first_at;
    out["lastAt"] = e.last_at;
    return out;
}

uint64_t count_lines(std::string_view text) {
    uint64_t n = 0;
    for_each_line(text, [&](std::string_view) { ++n; });
    return n;
}

std::vector<ReportLogFile> collect_log_files(const fs::path& dir) {
    std::vector<ReportLogFile> files;
    std::vector<fs::path> paths;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return files;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path& p = it->path();
        std::string name = p.filename().string();
        std::size_t dot = name.rfind('.');
        // The name needs something before its last dot and exactly "log" after it: "app.log"
        // passes, ".log", "app.log.1" and "app.LOG" do not.
        if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "log") continue;
        struct stat st {};
        // A file whose time cannot be had stays at 0 and sorts behind those with a known time.
        int64_t secs = 0;
        if (::stat(p.c_str(), &st) == 0 && st.st_mtime > 0) secs = int64_t(st.st_mtime);
        ReportLogFile f;
        f.name = to_utf8_lossy(name);
        f.modified_at = secs;
        files.push_back(std::move(f));
        paths.push_back(p);
    }
    // Positions are sorted instead of the entries, since files and paths run in parallel and must
    // stay matched by index.
    std::vector<std::size_t> order(files.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return files[a].modified_at > files[b].modified_at;
    });
    if (order.size() > kMaxLogFiles) order.resize(kMaxLogFiles);
    std::vector<ReportLogFile> out;
    for (std::size_t i : order) {
        ReportLogFile f = std::move(files[i]);
        // Content is read after the cut to kMaxLogFiles, so files left out cost no reading. One
        // that cannot be read stays listed with zero sizes and empty content.
        if (auto bytes = read_whole(paths[i])) {
            // The size counts the bytes as read, before the lossy conversion, which may change the
            // length of content.
            f.bytes = bytes->size();
            f.content = to_utf8_lossy(*bytes);
            f.lines = count_lines(f.content);
        }
        out.push_back(std::move(f));
    }
    return out;
}

}  // namespace tavrin::report
