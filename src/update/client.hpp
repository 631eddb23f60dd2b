#pragma once
// Requests to the update service: the check of the latest release and the
// streaming GET of a package. libcurl stays inside client.cpp. Only https is
// spoken, and plain http to the loopback addresses (127.0.0.0/8, ::1, localhost).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error.hpp"
#include "update/records.hpp"

namespace tavrin {
class AppHandle;
}

namespace tavrin::update {

// "zh" when the text begins with the lowercase letters zh, else "en".
std::string language_param(const std::optional<std::string>& lang);
// TAVRIN_UPDATE_API cleaned up (blanks, trailing "/" and "/latest"), else the
// built-in base; empty when neither names a service.
std::string update_api_base();
// Whether a URL may be requested at all: https, or http to a loopback host.
bool url_allowed(std::string_view url);
// The standard reason phrase of an HTTP status, empty when it has none.
std::string_view reason_phrase(long status);

// Asks the service for the latest release, caches the answer in update.json and
// announces a newer release once (only when `manual` is false).
Result<UpdateStatus> check_for_update(AppHandle& app, bool manual,
                                      const std::optional<std::string>& lang);

// What a streamed GET reports back. `head` runs once, before the first chunk
// (or after the transfer when the body is empty); returning false from either
// callback stops the transfer.
struct StreamSink {
    std::function<bool(long status, std::optional<uint64_t> length)> head;
    std::function<bool(const char* data, std::size_t size)> chunk;
};
enum class StreamFailure { None, NoClient, Request, Body, Stopped };
struct StreamOutcome {
    StreamFailure failure = StreamFailure::None;
    std::string error;  // the client's text
};
// Connect timeout 15 s; each wait for data at most 60 s; no overall limit.
StreamOutcome stream_get(const std::string& url, StreamSink& sink);

}  // namespace tavrin::update
