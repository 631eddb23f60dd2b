/*
 * Finds the folder for a diagnostics report, writes the report there, posts it to the configured
 * service and keeps a bounded history of sent reports. These are separate steps that do not call
 * one another, so the caller joins them and records an entry once it counts a report as sent.
 * Saving goes through a journalled temporary file and a rename, so the final name never shows a
 * half-written report. The history is one JSON file, read leniently and rewritten whole under a
 * process-wide lock.
 */
#include "report/delivery.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>

#include "diagnostics_config.hpp"
#include "lib/atomic_file.hpp"
#include "lib/fd.hpp"
#include "lib/http_client.hpp"
#include "lib/json.hpp"
#include "lib/kill_point.hpp"
#include "lib/log.hpp"
#include "lib/paths.hpp"
#include "lib/unicode.hpp"
#include "lib/utf8.hpp"
#include "lib/version.hpp"
#include "report/redact.hpp"
#include "report/report.hpp"
#include "report/sections.hpp"

namespace tavrin::report {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kClientTarget = "tavrin_lib::diagnostics::client";
constexpr const char* kDiagnosticsPath = "/api/app/v1/diagnostics";

// Held across the whole read, append and write of the history, so two recordings in this process
// cannot lose each other's entry. Loading does not take it, which lets record_sent_report call the
// loader while holding it.
std::mutex& send_history_lock() {
    static std::mutex mu;
    return mu;
}

// The value of XDG_DOWNLOAD_DIR in a user-dirs.dirs text: "$HOME/..." or an
// absolute path, in double quotes.
std::optional<fs::path> download_dir_from(const std::string& text, const fs::path& home) {
    // Overwritten by each usable line, so the last one wins; a malformed line is skipped and
    // leaves an earlier value standing.
    std::optional<fs::path> found;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        std::string_view line(text.data() + start, (nl == std::string::npos ? text.size() : nl) - start);
        start = nl == std::string::npos ? text.size() : nl + 1;
        constexpr std::string_view key = "XDG_DOWNLOAD_DIR=";
        if (line.substr(0, key.size()) != key) continue;
        std::string_view v = line.substr(key.size());
        if (v.size() < 2 || v.front() != '"' || v.back() != '"') continue;
        v = v.substr(1, v.size() - 2);
        if (v.substr(0, 5) == "$HOME") {
            std::string_view rest = v.substr(5);
            // Rejects a longer variable name: "$HOMEDIR/x" leaves "DIR/x" here, which is not a
            // path below the home folder.
            if (!rest.empty() && rest.front() != '/') continue;
            while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
            // For "$HOME/Files", rest is now "Files" and the result is home/Files. With its slash
            // kept, the right-hand side would be absolute and the join would discard home.
            found = rest.empty() ? home : home / std::string(rest);
        } else if (!v.empty() && v.front() == '/') {
            found = fs::path(std::string(v));
        }
    }
    // "$HOME/" alone names the home folder itself, which the user chose.
    return found;
}

AppError network(std::string message = "网络不通") {
    return AppError::diagnostics("diagnostics_network", std::move(message));
}
AppError server() { return AppError::diagnostics("diagnostics_server", "服务端暂时不可用"); }

}  // namespace

// Tries the user's configured download folder, then Downloads in the home folder, and the
// application's data folder only when no home is known. The folder may not exist yet;
// save_report_file creates it.
Result<fs::path> report_folder() {
    auto home = paths::home_dir();
    if (home) {
        const char* config = std::getenv("XDG_CONFIG_HOME");
        // A relative XDG_CONFIG_HOME is ignored, as it would depend on the working directory.
        fs::path base = config && config[0] == '/' ? fs::path(config) : *home / ".config";
        if (auto text = read_whole(base / "user-dirs.dirs"))
            if (auto dir = download_dir_from(*text, *home)) return *dir;
        return *home / "Downloads";
    }
    auto data = paths::app_data_dir();
    if (!data) return fail(AppError::internal("找不到可写目录：" + data.error().text()));
    return *data;
}

// Only the last component of path is used for writing, always inside folder, while the answer is
// path as given. The caller must therefore pass a path directly within folder.
Result<std::string> save_report_file(const fs::path& folder, const fs::path& path,
                                     std::string_view text, const fsops::TempJournal& journal) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(AppError::io(ec));
    auto dir = fsops::open_dir_beneath(fsops::Anchor::as_given(folder), folder, fsops::Missing::Refuse);
    if (!dir) return fail(dir.error());
    auto made = fsops::make_temp_file(*dir, "report", ".json", journal);
    if (!made) return fail(made.error());
    // Takes the error number by value, because discarding the temporary file may change errno
    // before the error is built.
    auto drop = [&](int err) {
        fsops::discard_temp_file(*dir, made->name, journal);
        return fail(AppError::io_errno(err));
    };
    // The data is flushed before the rename; otherwise a power loss could leave the final name on
    // an incomplete file.
    if (!write_all(made->fd.get(), text) || ::fsync(made->fd.get()) != 0) return drop(errno);
    // What start-up knows it by, beyond its inode number (a report saves without it).
    (void)fsops::note_temp_finished(journal, dir->path / made->name, made->fd.get());
    made->fd.reset();
    kill_point("report.save.before_rename");
    const std::string name = path.filename().string();
    // Both names are resolved in the opened folder, and an existing file of that name is replaced
    // in one step.
    if (::renameat(dir->fd.get(), made->name.c_str(), dir->fd.get(), name.c_str()) != 0)
        return drop(errno);
    // Forgotten only after the rename, so that a crash before it still leaves the journal entry
    // for the leftover file.
    if (journal.forget) journal.forget(dir->path / made->name);
    fsops::sync_dir(*dir);
    return to_utf8_lossy(path.string());
}

// The environment value is taken as the complete address, with no path added; a blank one falls
// back to the built-in base. An empty answer means no service is configured.
std::string diagnostics_endpoint() {
    if (const char* env = std::getenv("TAVRIN_DIAGNOSTICS_API")) {
        std::string_view v = trim_unicode(env);
        if (!v.empty()) return std::string(v);
    }
    std::string base = TAVRIN_DIAGNOSTICS_BASE;
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (base.empty()) return {};
    return base + kDiagnosticsPath;
}

// Makes at most two attempts, without a pause. Only transport failures and 5xx answers are tried
// again, under the same report id; other outcomes end the call at once.
Status upload_report(std::string_view report_id, std::string_view text) {
    std::string url = diagnostics_endpoint();
    // No service configured, or one we may not speak to: nothing leaves the machine.
    if (url.empty() || !http::url_allowed(url)) {
        log::debug(kClientTarget, "诊断报告上传失败：{}", url.empty() ? "没有服务地址" : "地址不被允许");
        return fail(network());
    }
    AppError last = network();
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string body;
        http::Request request;
        request.url = url;
        request.headers = {"Content-Type: application/json",
                           "X-Tavrin-Report: " + std::string(report_id), "Expect:"};
        request.post_body = text;
        request.connect_timeout_s = 15;
        request.total_timeout_s = 60;
        http::Sink sink;
        sink.chunk = [&body](const char* data, std::size_t size) {
            // The receipt is kept only as far as its head.
            if (body.size() < 65536) body.append(data, std::min<size_t>(size, 65536 - body.size()));
            return true;
        };
        http::Outcome got = http::perform(request, sink);
        if (got.failure == http::Failure::NoClient) return fail(network("无法建立网络客户端"));
        if (got.failure != http::Failure::None) {
            log::debug(kClientTarget, "诊断报告上传失败：{}", got.error);
            last = network();
            continue;
        }
        const long status = got.status;
        // The receipt is read but never relied upon.
        if (status >= 200 && status <= 299) return {};
        if (status >= 500 && status <= 599) {
            last = server();
            continue;
        }
        if (status == 400)
            return fail(AppError::diagnostics("diagnostics_invalid", "服务端没能识别这份报告"));
        if (status == 413)
            return fail(AppError::diagnostics("diagnostics_too_large", "报告超过了服务端上限"));
        if (status == 429)
            return fail(AppError::diagnostics("diagnostics_rate_limited", "短时间内发送了太多次"));
        // Any other status, such as a redirect or 404, is reported as a server failure without a
        // second attempt.
        return fail(server());
    }
    // The error of the latest attempt: a 503 followed by a dropped connection is reported as a
    // network failure.
    return fail(last);
}

// All or nothing: a single malformed item makes the whole history empty.
std::vector<SentReport> parse_send_history(std::string_view text) {
    auto parsed = parse_json_keep_duplicates(text);
    if (!parsed || !parsed->is_object()) return {};
    auto items = parsed->find("items");
    if (items == parsed->end()) return {};
    if (!items->is_array()) return {};
    std::vector<SentReport> out;
    for (const Json& item : *items) {
        if (!item.is_object()) return {};
        auto id = item.find("reportId");
        auto at = item.find("at");
        auto bytes = item.find("bytes");
        if (id == item.end() || !id->is_string() || at == item.end() || !at->is_number_integer() ||
            bytes == item.end() || !bytes->is_number_integer())
            return {};
        // A larger value would turn negative when read as int64_t.
        if (at->is_number_unsigned() && at->get<uint64_t>() > uint64_t(INT64_MAX)) return {};
        // Without this, -1 would be read as an enormous unsigned size.
        if (!bytes->is_number_unsigned() && bytes->get<int64_t>() < 0) return {};
        out.push_back({id->get<std::string>(), at->get<int64_t>(), bytes->get<uint64_t>()});
    }
    return out;
}

std::vector<SentReport> load_send_history(const std::optional<fs::path>& dir) {
    if (!dir) return {};
    auto text = read_whole(*dir / "history.json");
    if (!text) return {};
    return parse_send_history(*text);
}

void record_sent_report(const std::optional<fs::path>& dir, const SentReport& entry) {
    std::lock_guard lock(send_history_lock());
    auto items = load_send_history(dir);
    items.push_back(entry);
    // Drops the oldest entries from the front, which also shortens a file that was already over
    // the limit.
    if (items.size() > kMaxSentReports)
        items.erase(items.begin(), items.end() - std::ptrdiff_t(kMaxSentReports));
    if (!dir) return;
    Json list = Json::array();
    for (const auto& s : items) {
        Json j = Json::object();
        j["reportId"] = s.report_id;
        j["at"] = s.at;
        j["bytes"] = s.bytes;
        list.push_back(std::move(j));
    }
    Json file = Json::object();
    file["items"] = std::move(list);
    kill_point("report.history.before_write");
    // Invalid UTF-8 in an id is replaced, since a strict dump would throw. A failed write is only
    // logged and the caller is not told.
    if (auto written = write_file_atomically(
            *dir / "history.json", file.dump(-1, ' ', false, Json::error_handler_t::replace),
            "report.history.before_rename");
        !written)
        log::warn(kClientTarget, "发送记录没能写下：{}", written.error().text());
}

}  // namespace tavrin::report
