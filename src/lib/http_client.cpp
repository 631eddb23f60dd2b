/*
 * Runs one blocking HTTP request per call on a fresh libcurl handle and sums it up in an Outcome.
 * perform() vets the address, configures the handle and starts the transfer; libcurl then calls
 * on_chunk on the same thread, which hands the head and then the body bytes to the sink. A
 * Transfer on perform's stack links the two and remembers whether the head was delivered and
 * whether a callback asked to stop. libcurl's global setup runs on the first call of
 * client_ready().
 */
#include "lib/http_client.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

namespace tavrin::http {

namespace {

constexpr const char* kUserAgent = "Tavrin/0.1.4";

// Compares the text only and resolves no name: "127.example.com" is neither an IPv4 nor an IPv6
// literal, so it gives false.
bool loopback_host(std::string host) {
    if (host == "localhost") return true;
    // libcurl hands out an IPv6 host in brackets, but inet_pton wants it bare: "[::1]" has 5
    // characters, and the 3 in the middle give "::1".
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

// Owns the handle and its header list, so each early return in perform frees both. libcurl does
// not copy the list, which therefore has to live until the transfer is over.
struct Easy {
    CURL* h = nullptr;
    curl_slist* headers = nullptr;
    Easy() : h(client_ready() ? curl_easy_init() : nullptr) {}
    ~Easy() {
        if (headers) curl_slist_free_all(headers);
        if (h) curl_easy_cleanup(h);
    }
    Easy(const Easy&) = delete;
    Easy& operator=(const Easy&) = delete;
};

struct Transfer {
    Sink* sink;
    CURL* h;
    bool head_done = false;
    bool stopped = false;

    // Hands the head to the sink at most once, as head_done is set before the callback runs. A
    // later call returns true even if the head was refused, so perform looks at stopped before
    // calling this again.
    bool ensure_head() {
        if (head_done) return true;
        head_done = true;
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        // libcurl reports -1 for an unknown length, which becomes nullopt; a declared length of 0
        // stays a known 0.
        curl_off_t len = -1;
        curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
        std::optional<uint64_t> length;
        if (len >= 0) length = uint64_t(len);
        if (sink->head && !sink->head(status, length)) stopped = true;
        return !stopped;
    }
};

// Returning fewer bytes than were offered makes libcurl abort with a write error. The stopped flag
// lets perform tell this from a real failure.
size_t on_chunk(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (!t->ensure_head()) return 0;
    if (t->sink->chunk && !t->sink->chunk(data, size * n)) {
        t->stopped = true;
        return 0;
    }
    return size * n;
}

}  // namespace

bool client_ready() {
    // A static local is initialised once, even with several threads calling; a failed setup is
    // remembered and not tried again.
    static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ok;
}

// Uses libcurl's own URL parser, so the check reads the address as the transfer will. With no
// flags set, an address without a scheme such as "example.com/x" fails to parse and is refused.
bool url_allowed(std::string_view url) {
    if (!client_ready()) return false;
    CURLU* u = curl_url();
    if (!u) return false;
    // A string_view need not end in a NUL, which the C interface needs.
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
        // Reached also when only the scheme could be read; curl_free accepts the null host.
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

Outcome perform(const Request& request, Sink& sink) {
    Easy easy;
    if (!easy.h) return {Failure::NoClient, 0, {}};
    if (!url_allowed(request.url)) return {Failure::Refused, 0, "address refused: " + request.url};
    char errbuf[CURL_ERROR_SIZE];
    // An empty buffer after a failure means libcurl wrote no detail, and the generic text for the
    // code is used instead.
    errbuf[0] = '\0';
    CURL* h = easy.h;
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // url_allowed sees only the first address, so redirect targets are limited here; even a
    // loopback http target is not followed.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // Keeps libcurl from using signals for timeouts, which would affect the whole process when
    // several threads run.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, request.connect_timeout_s);
    if (request.total_timeout_s > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT, request.total_timeout_s);
    if (request.stall_timeout_s > 0) {
        // With a stall timeout of 30, the transfer ends once it has averaged below 1 byte per
        // second for 30 seconds.
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, request.stall_timeout_s);
    }
    if (request.follow_redirects) curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    for (const auto& line : request.headers) {
        // On failure the old list is left intact, so it stays in easy.headers for the destructor
        // to free.
        curl_slist* next = curl_slist_append(easy.headers, line.c_str());
        if (!next) return {Failure::NoClient, 0, {}};
        easy.headers = next;
    }
    if (easy.headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);
    if (request.post_body) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        // libcurl keeps only the pointer, so the caller's bytes must live until perform returns.
        // The explicit size lets the body contain NUL bytes.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.post_body->data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.post_body->size()));
    }
    // A failing status still delivers its head to the sink, which may refuse it.
    Transfer t{&sink, h};
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_chunk);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    CURLcode rc = curl_easy_perform(h);
    Outcome out;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.status);
    // Tested before rc, because a callback that stops the transfer also makes libcurl return an
    // error.
    if (t.stopped) {
        out.failure = Failure::Stopped;
        return out;
    }
    if (rc != CURLE_OK) {
        // head_done is set by the first body bytes: an error after them counts as Body, one before
        // them as Request.
        out.failure = t.head_done ? Failure::Body : Failure::Request;
        out.error = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
        return out;
    }
    // With an empty body, as in a 204 answer, on_chunk may not have run, so the head is delivered
    // here.
    if (!t.ensure_head()) out.failure = Failure::Stopped;
    return out;
}

}  // namespace tavrin::http
