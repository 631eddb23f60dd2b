/*
 * Decides which addresses belong to the page, which may go to the system opener, and which dropped
 * files are passed on. Addresses go through one parse that refuses empty text and control
 * characters. Comparison works on a normalised origin, so differences in letter case or a
 * spelled-out default port do not count.
 */
#include "shell/window_policy.hpp"

#include <glib.h>

#include <memory>

#include "lib/utf8.hpp"

namespace tavrin::shell {

namespace {

struct UriUnref {
    void operator()(GUri* u) const { g_uri_unref(u); }
};
using UriPtr = std::unique_ptr<GUri, UriUnref>;

bool has_control_chars(std::string_view s) {
    // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as negative and count as control
    // characters.
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

// A NUL byte counts as a control character, so c_str() cannot cut the text short.
UriPtr parse(std::string_view text) {
    if (text.empty() || has_control_chars(text)) return nullptr;
    std::string s(text);
    return UriPtr(g_uri_parse(s.c_str(), G_URI_FLAGS_NONE, nullptr));
}

std::string lower(const char* s) {
    std::string out = s ? s : "";
    for (auto& c : out) c = g_ascii_tolower(c);
    return out;
}

}  // namespace

std::optional<std::string> url_origin(std::string_view url) {
    auto uri = parse(url);
    if (!uri) return std::nullopt;
    std::string scheme = lower(g_uri_get_scheme(uri.get()));
    std::string host = lower(g_uri_get_host(uri.get()));
    if ((scheme != "http" && scheme != "https") || host.empty()) return std::nullopt;
    int port = g_uri_get_port(uri.get());
    if ((scheme == "http" && port == 80) || (scheme == "https" && port == 443)) port = -1;
    // GLib gives the host without its brackets; ::1 on port 8080 becomes [::1]:8080 again.
    if (host.find(':') != std::string::npos) host = "[" + host + "]";  // IPv6 literal
    std::string origin = scheme + "://" + host;
    if (port > 0) origin += ":" + std::to_string(port);
    return origin;
}

bool same_origin(std::string_view a, std::string_view b) {
    auto oa = url_origin(a);
    auto ob = url_origin(b);
    // Two addresses without an origin do not match, although two nullopts would compare equal.
    return oa && ob && *oa == *ob;
}

std::optional<std::string> outside_link(std::string_view uri_text) {
    auto uri = parse(uri_text);
    if (!uri) return std::nullopt;
    std::string scheme = lower(g_uri_get_scheme(uri.get()));
    if (scheme == "http" || scheme == "https") {
        if (lower(g_uri_get_host(uri.get())).empty()) return std::nullopt;
    } else if (scheme == "mailto") {
        if (std::string_view(g_uri_get_path(uri.get())).empty()) return std::nullopt;
    } else {
        return std::nullopt;
    }
    char* text = g_uri_to_string(uri.get());
    std::string out = text ? text : "";
    g_free(text);
    if (out.empty() || out.front() == '-' || has_control_chars(out)) return std::nullopt;
    return out;
}

std::vector<std::string> dropped_paths(const std::vector<std::string>& uris) {
    std::vector<std::string> out;
    for (const auto& u : uris) {
        if (has_control_chars(u)) continue;
        gchar* host = nullptr;
        gchar* path = g_filename_from_uri(u.c_str(), &host, nullptr);
        // A file URI may name a host; only none or localhost is taken as this machine. A failed
        // conversion leaves `path` null.
        bool local = host == nullptr || g_ascii_strcasecmp(host, "localhost") == 0;
        if (path && local && g_path_is_absolute(path)) out.push_back(to_utf8_lossy(path));
        g_free(host);
        g_free(path);
    }
    return out;
}

}  // namespace tavrin::shell
