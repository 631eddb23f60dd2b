/*
 * Asks the update service for the newest release, and wraps the HTTP client for package downloads.
 * A check builds its address, collects the body in a capped buffer, and sorts the status into a
 * manifest, no release, or an error. Only a usable answer reaches the local state file, which also
 * remembers the version last announced.
 */
#include "update/client.hpp"

#include <cstdlib>

#include "index/settings.hpp"
#include "lib/app.hpp"
#include "lib/log.hpp"
#include "lib/text.hpp"
#include "lib/time.hpp"
#include "lib/utf8.hpp"
#include "lib/version.hpp"
#include "update/files.hpp"
#include "update/manifest_format.hpp"
#include "update/verify.hpp"
#include "update_config.hpp"

namespace tavrin::update {

namespace {

constexpr std::string_view kClientTarget = "tavrin_lib::update::client";

// The text is the same for each code, so only the code tells the failures apart.
AppError check_error(const char* code) {
    return AppError::update(code, "暂时无法检查更新");
}

}  // namespace

// A value such as zh-Hans gives zh; ZH-CN or no value gives en.
std::string language_param(const std::optional<std::string>& lang) {
    return lang && lang->size() >= 2 && lang->starts_with("zh") ? "zh" : "en";
}

std::string update_api_base() {
    std::string base;
    if (const char* env = std::getenv("TAVRIN_UPDATE_API"); env && is_valid_utf8(env)) {
        std::string_view s = trim_ascii(env);
        auto strip_slashes = [&] {
            while (s.ends_with('/')) s.remove_suffix(1);
        };
        // Slashes are stripped twice because cutting /latest can lay bare another one:
        // host/v1//latest/ becomes host/v1//latest, then host/v1/, then host/v1.
        strip_slashes();
        while (s.ends_with("/latest")) s.remove_suffix(7);
        strip_slashes();
        base = std::string(s);
    }
    // Reached with an empty base when the variable is unset, not UTF-8, or blank after the
    // clean-up.
    if (base.empty() && std::string_view(TAVRIN_UPDATE_BASE).size() > 0)
        base = std::string(TAVRIN_UPDATE_BASE) + "/api/app/v1";
    return base;
}

Result<UpdateStatus> check_for_update(AppHandle& app, bool manual,
                                      const std::optional<std::string>& lang,
                                      const UpdateAnnouncer& announce) {
    auto paths = update_paths();
    if (!paths) return fail(paths.error());
    LocalUpdateState local = load_local_update_state(paths->local);
    std::string lang_param = language_param(lang);

    if (!http::client_ready()) return fail(check_error("update_server"));
    std::string base = update_api_base();
    std::string url = base + "/latest?arch=" + build_arch() + "&lang=" + lang_param;
    if (base.empty() || !url_allowed(url)) {
        log::debug(kClientTarget, "更新检查请求失败：{}",
                   base.empty() ? "no update service is configured" : "address refused: " + url);
        return fail(check_error("update_network"));
    }
    http::Request request;
    request.url = url;
    request.connect_timeout_s = 2;
    request.total_timeout_s = 5;
    request.follow_redirects = true;
    std::string raw;
    http::Sink sink;
    sink.chunk = [&raw](const char* data, std::size_t size) {
        // The answer is a small manifest; a runaway body is cut off.
        if (raw.size() + size > 8 * 1024 * 1024) return false;
        raw.append(data, size);
        return true;
    };
    http::Outcome got = http::perform(request, sink);
    if (got.failure == http::Failure::NoClient) return fail(check_error("update_server"));
    const long status = got.status;
    // Only a failure without a status counts as a network error. Once a status is known the code
    // goes on with an empty body, so half a manifest is never parsed and a cut-off 404 ends as
    // update_server.
    if (got.failure != http::Failure::None && status == 0) {
        log::debug(kClientTarget, "更新检查请求失败：{}", got.error);
        return fail(check_error("update_network"));
    }
    if (got.failure != http::Failure::None) raw.clear();  // an unreadable body counts as empty
    std::string body = to_utf8_lossy(raw);

    std::optional<Manifest> manifest;
    // A 404 whose body holds the quoted word no_release is a valid answer: manifest stays empty
    // and the check succeeds.
    if (status == 404) {
        if (body.find("\"no_release\"") == std::string::npos) {
            log::debug(kClientTarget, "更新清单 404，且不是 no_release：{}", body);
            return fail(check_error("update_server"));
        }
    } else if (status >= 200 && status <= 299) {
        std::string why;
        manifest = parse_manifest(body, &why);
        if (!manifest) {
            log::debug(kClientTarget, "更新清单解析失败：{}", why);
            return fail(check_error("update_server"));
        }
    } else {
        log::debug(kClientTarget, "更新检查返回 {} {}", status, reason_phrase(status));
        return fail(check_error("update_server"));
    }

    // An empty manifest replaces an older cached release too. The time stored with it is the one
    // update_check_pass measures its day from.
    local.latest = std::move(manifest);
    local.last_checked_at = now_unix_secs();
    if (auto w = write_local_update_state(paths->local, local); !w) return fail(w.error());
    UpdateStatus st = build_update_status(local, index::load_auto_check(app));
    // The version is saved before announce runs, so a failed write returns without announcing. A
    // manual check also marks the version, and later background passes stay quiet about it.
    if (st.update_available && st.latest_version != local.notified_version) {
        local.notified_version = st.latest_version;
        if (auto w = write_local_update_state(paths->local, local); !w) return fail(w.error());
        if (!manual && announce) announce(st);
    }
    return st;
}

StreamOutcome stream_get(const std::string& url, StreamSink& sink) {
    http::Request request;
    request.url = url;
    request.connect_timeout_s = 15;
    request.stall_timeout_s = 60;
    request.follow_redirects = true;
    http::Outcome got = http::perform(request, sink);
    switch (got.failure) {
        case http::Failure::None: return {};
        case http::Failure::NoClient: return {StreamFailure::NoClient, {}};
        case http::Failure::Refused:
        // Both kinds become Request, and the client's text travels along for the message.
        case http::Failure::Request: return {StreamFailure::Request, std::move(got.error)};
        case http::Failure::Body: return {StreamFailure::Body, std::move(got.error)};
        // No text is needed here: the sink that stopped the transfer knows why, as run_download
        // does through its error variable.
        case http::Failure::Stopped: return {StreamFailure::Stopped, {}};
    }
    return {};
}

}  // namespace tavrin::update
