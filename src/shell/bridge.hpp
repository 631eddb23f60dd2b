#pragma once
// The loopback bridge: one HTTP server on an address of 127.0.0.0/8 that serves the page, its
// commands (POST /ipc/<name>), its event stream (GET /events), the folder dialog
// (POST /dialog/open) and the media routes. Only the holder of this launch's
// token gets in: the first URL carries it and answers a cookie; every other
// request needs the cookie or the X-Tavrin-Token header, and a Host header that
// names this server exactly. Anything else is 403 without a body. Commands, the
// dialog and the event stream also refuse a request whose Origin or
// Sec-Fetch-Site names another origin (403), and commands take only
// Content-Type: application/json (415).

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/app.hpp"
#include "lib/blocking_pool.hpp"
#include "lib/error.hpp"
#include "shell/event_hub.hpp"
#include "shell/request_framing.hpp"

namespace tavrin::shell {

inline constexpr const char* kTokenCookie = "tavrin_token";
inline constexpr const char* kTokenHeader = "X-Tavrin-Token";

// Answers one command call: the command's name and the request body as it came
// (empty when there was none); returns the object sent back,
// {"ok":true,"result":...} or {"ok":false,"error":...}.
// Answers one command call with the JSON text of its answer object.
using CommandInvoker = std::function<std::string(std::string_view name, std::string_view body)>;

// Where the bridge listens. The address is one of 127.0.0.0/8 picked at random for
// the data folder: browsers share cookies across the ports of one host, so no
// other local server shares the page's host, and the pair kept from the last run
// gives the page the same origin (and its local storage) again.
struct BridgeEndpoint {
    std::string address;  // "127.A.B.C"
    int port = 0;
    bool operator==(const BridgeEndpoint&) const = default;
};

// 127.A.B.C with C neither 0 nor 255, and a port in 1..65535.
bool is_loopback_endpoint(const BridgeEndpoint& e);
// A random 127.A.B.C (port 0).
BridgeEndpoint random_loopback_address();


class Bridge {
  public:
    Bridge(AppHandle& app, CommandInvoker invoke, std::shared_ptr<EventHub> hub,
           BlockingPool& pool);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Binds `preferred` when it is free, else a new random address of 127.0.0.0/8
    // on a free port; draws the token and serves on threads of its own.
    Status start(std::optional<BridgeEndpoint> preferred = std::nullopt);
    // Ends the event streams, stops accepting and waits for requests in flight.
    void stop();

    int port() const;
    const std::string& address() const;
    BridgeEndpoint endpoint() const;
    const std::string& token() const;
    // The key another launch on the same data folder sends to bring the window
    // forward (POST /instance/raise); it opens nothing else.
    const std::string& raise_key() const;
    // http://127.A.B.C:PORT/?token=TOKEN
    std::string url() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin::shell
