#pragma once
// Media routes of the loopback bridge: /thumb/, /edit/, /video/, /live/, /face/,
// /person/. The bridge checks the token, strips the prefix and the query string,
// and runs the handler on the request's own thread (never on the pool that runs
// commands: a slow render must not keep a command waiting).

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrin {
class AppHandle;
}

namespace tavrin::shell {

struct MediaRequest {
    std::string method;  // "GET" or "HEAD"
    std::string path;    // the part after the route prefix, e.g. "256/17" for /thumb/256/17
    std::optional<std::string> range;  // the Range header, when present
    // The If-None-Match header, when present and visible ASCII.
    std::optional<std::string> if_none_match;
    // True once the client has gone away: long work for it may stop. Empty: never.
    std::function<bool()> abandoned = {};
};

struct MediaResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // Content-Type among them
    std::string body;  // for HEAD the bridge sends the headers only
};

// A response with a status and nothing else.
inline MediaResponse status_only(int status) {
    MediaResponse r;
    r.status = status;
    return r;
}

using MediaHandler = std::function<MediaResponse(AppHandle& app, const MediaRequest& request)>;

// `name` is the first path segment: "thumb", "edit", "video", "live", "face", "person".
// Routes without a handler answer 404.
void register_media_route(const std::string& name, MediaHandler handler);
const MediaHandler* find_media_route(const std::string& name);

}  // namespace tavrin::shell
