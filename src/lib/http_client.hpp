#pragma once
// The program's one HTTP client: the update check, the package download and the
// report upload all go through it. libcurl stays inside http_client.cpp. Only
// https is spoken, and plain http to the loopback addresses (127.0.0.0/8, ::1,
// localhost); redirects are followed only when asked, and only to https.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::http {

// Whether the client could be set up at all (its global state initialised).
bool client_ready();
// Whether a URL may be requested at all: https, or http to a loopback host.
bool url_allowed(std::string_view url);
// The standard reason phrase of an HTTP status, empty when it has none.
std::string_view reason_phrase(long status);

struct Request {
    std::string url;
    // Whole header lines ("Name: value"); "Name:" alone removes a default one.
    std::vector<std::string> headers;
    // Sent as the body of a POST when present; a GET otherwise.
    std::optional<std::string_view> post_body;
    long connect_timeout_s = 15;
    long total_timeout_s = 0;  // 0: no overall limit
    long stall_timeout_s = 0;  // 0: none; else stops when no byte came for this long
    bool follow_redirects = false;
};

// What a request reports back. `head` runs once, before the first chunk (or
// after the transfer when the body is empty); returning false from either
// callback stops the transfer.
struct Sink {
    std::function<bool(long status, std::optional<uint64_t> length)> head;
    std::function<bool(const char* data, std::size_t size)> chunk;
};

enum class Failure {
    None,
    NoClient,  // the client could not be set up
    Refused,   // the address is one we may not speak to
    Request,   // the request failed before any answer came
    Body,      // the answer broke off
    Stopped,   // a callback stopped it
};

struct Outcome {
    Failure failure = Failure::None;
    long status = 0;    // the answer's status, 0 when none came
    std::string error;  // the client's text
};

// Performs the request, handing the answer to the sink as it arrives.
Outcome perform(const Request& request, Sink& sink);

}  // namespace tavrin::http
