#include "update/client.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <cstdlib>
#include <mutex>

#include "index/settings.hpp"
#include "lib/app.hpp"
#include "lib/log.hpp"
#include "lib/text.hpp"
#include "lib/time.hpp"
#include "lib/utf8.hpp"
#include "lib/version.hpp"
#include "update/files.hpp"
#include "update/verify.hpp"
#include "update_config.hpp"

namespace tavrin::update {

namespace {

constexpr std::string_view kClientTarget = "tavrin_lib::update::client";
constexpr std::string_view kUpdateTarget = "tavrin_lib::update";
constexpr const char* kUserAgent = "Tavrin/0.1.4";

bool curl_ready() {
    static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ok;
}

bool loopback_host(std::string host) {
    if (host == "localhost") return true;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

struct Easy {
    CURL* h = nullptr;
    Easy() : h(curl_ready() ? curl_easy_init() : nullptr) {}
    ~Easy() {
        if (h) curl_easy_cleanup(h);
    }
};

// Settings shared by every request: our agent, https or loopback http only,
// redirects only to https.
void common_options(CURL* h, const std::string& url, char* errbuf) {
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    errbuf[0] = '\0';
}

std::string curl_text(CURLcode rc, const char* errbuf) {
    return errbuf && errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
}

size_t collect(char* data, size_t size, size_t n, void* user) {
    auto* body = static_cast<std::string*>(user);
    // The answer is a small manifest; a runaway body is cut off.
    if (body->size() + size * n > 8 * 1024 * 1024) return 0;
    body->append(data, size * n);
    return size * n;
}

AppError check_error(const char* code) {
    return AppError::update(code, "暂时无法检查更新");
}

}  // namespace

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
        strip_slashes();
        while (s.ends_with("/latest")) s.remove_suffix(7);
        strip_slashes();
        base = std::string(s);
    }
    if (base.empty() && std::string_view(TAVRIN_UPDATE_BASE).size() > 0)
        base = std::string(TAVRIN_UPDATE_BASE) + "/api/app/v1";
    return base;
}

bool url_allowed(std::string_view url) {
    if (!curl_ready()) return false;
    CURLU* u = curl_url();
    if (!u) return false;
    std::string text(url);
    bool ok = false;
    if (curl_url_set(u, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
            std::string sc = scheme;
            ok = sc == "https" || (sc == "http" && loopback_host(host));
        }
        curl_free(scheme);
        curl_free(host);
    }
    curl_url_cleanup(u);
    return ok;
}

std::string_view reason_phrase(long status) {
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 304: return "Not Modified";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 410: return "Gone";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return {};
    }
}

Result<UpdateStatus> check_for_update(AppHandle& app, bool manual,
                                      const std::optional<std::string>& lang) {
    auto paths = update_paths();
    if (!paths) return fail(paths.error());
    LocalUpdateState local = load_local_update_state(paths->local);
    std::string lang_param = language_param(lang);

    Easy easy;
    if (!easy.h) return fail(check_error("update_server"));
    std::string base = update_api_base();
    std::string url = base + "/latest?arch=" + build_arch() + "&lang=" + lang_param;
    if (base.empty() || !url_allowed(url)) {
        log::debug(kClientTarget, "更新检查请求失败：{}",
                   base.empty() ? "no update service is configured" : "address refused: " + url);
        return fail(check_error("update_network"));
    }
    char errbuf[CURL_ERROR_SIZE];
    common_options(easy.h, url, errbuf);
    curl_easy_setopt(easy.h, CURLOPT_CONNECTTIMEOUT, 2L);
    curl_easy_setopt(easy.h, CURLOPT_TIMEOUT, 5L);
    curl_easy_setopt(easy.h, CURLOPT_FOLLOWLOCATION, 1L);
    std::string raw;
    curl_easy_setopt(easy.h, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(easy.h, CURLOPT_WRITEDATA, &raw);
    CURLcode rc = curl_easy_perform(easy.h);
    long status = 0;
    curl_easy_getinfo(easy.h, CURLINFO_RESPONSE_CODE, &status);
    if (rc != CURLE_OK && status == 0) {
        log::debug(kClientTarget, "更新检查请求失败：{}", curl_text(rc, errbuf));
        return fail(check_error("update_network"));
    }
    if (rc != CURLE_OK) raw.clear();  // an unreadable body counts as empty
    std::string body = to_utf8_lossy(raw);

    std::optional<Manifest> manifest;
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

    local.latest = std::move(manifest);
    local.last_checked_at = now_unix_secs();
    if (auto w = write_local_update_state(paths->local, local); !w) return fail(w.error());
    UpdateStatus st = build_update_status(local, index::load_auto_check(app));
    if (st.update_available && st.latest_version != local.notified_version) {
        local.notified_version = st.latest_version;
        if (auto w = write_local_update_state(paths->local, local); !w) return fail(w.error());
        if (!manual) app.emit("update://available", to_json(st));
    }
    return st;
}

namespace {

struct StreamState {
    StreamSink* sink;
    CURL* h;
    bool head_done = false;
    bool stopped = false;

    bool ensure_head() {
        if (head_done) return true;
        head_done = true;
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        curl_off_t len = -1;
        curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
        std::optional<uint64_t> length;
        if (len >= 0) length = uint64_t(len);
        if (!sink->head(status, length)) stopped = true;
        return !stopped;
    }
};

size_t stream_chunk(char* data, size_t size, size_t n, void* user) {
    auto* st = static_cast<StreamState*>(user);
    if (!st->ensure_head()) return 0;
    if (!st->sink->chunk(data, size * n)) {
        st->stopped = true;
        return 0;
    }
    return size * n;
}

}  // namespace

StreamOutcome stream_get(const std::string& url, StreamSink& sink) {
    Easy easy;
    if (!easy.h) return {StreamFailure::NoClient, {}};
    if (!url_allowed(url)) return {StreamFailure::Request, "address refused: " + url};
    char errbuf[CURL_ERROR_SIZE];
    common_options(easy.h, url, errbuf);
    curl_easy_setopt(easy.h, CURLOPT_CONNECTTIMEOUT, 15L);
    curl_easy_setopt(easy.h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy.h, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(easy.h, CURLOPT_FOLLOWLOCATION, 1L);
    // A failing status still delivers its head to the sink, which refuses it.
    StreamState st{&sink, easy.h};
    curl_easy_setopt(easy.h, CURLOPT_WRITEFUNCTION, &stream_chunk);
    curl_easy_setopt(easy.h, CURLOPT_WRITEDATA, &st);
    CURLcode rc = curl_easy_perform(easy.h);
    if (st.stopped) return {StreamFailure::Stopped, {}};
    if (rc != CURLE_OK) {
        return {st.head_done ? StreamFailure::Body : StreamFailure::Request,
                curl_text(rc, errbuf)};
    }
    if (!st.ensure_head()) return {StreamFailure::Stopped, {}};
    return {};
}

}  // namespace tavrin::update
