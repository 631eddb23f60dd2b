#pragma once
// Requests to the update service: the check of the latest release and the
// streaming GET of a package, both through the program's HTTP client
// (lib/http_client.hpp).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error.hpp"
#include "lib/http_client.hpp"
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
using http::reason_phrase;
using http::url_allowed;

// Told of a newer release; the caller shapes what the page hears of it.
using UpdateAnnouncer = std::function<void(const UpdateStatus&)>;

// Asks the service for the latest release, caches the answer in update.json and
// announces a newer release once (only when `manual` is false).
Result<UpdateStatus> check_for_update(AppHandle& app, bool manual,
                                      const std::optional<std::string>& lang,
                                      const UpdateAnnouncer& announce);

using StreamSink = http::Sink;
enum class StreamFailure { None, NoClient, Request, Body, Stopped };
struct StreamOutcome {
    StreamFailure failure = StreamFailure::None;
    std::string error;  // the client's text
};
// Connect timeout 15 s; each wait for data at most 60 s; no overall limit.
StreamOutcome stream_get(const std::string& url, StreamSink& sink);

}  // namespace tavrin::update
