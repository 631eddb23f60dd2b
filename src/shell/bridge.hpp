#pragma once
// The loopback bridge: one HTTP server on 127.0.0.1 that serves the page, its
// commands (POST /ipc/<name>), its event stream (GET /events), the folder dialog
// (POST /dialog/open) and the media routes. Only the holder of this launch's
// token gets in: the first URL carries it and answers a cookie; every other
// request needs the cookie or the X-Tavrin-Token header, and a Host header that
// names this server exactly. Anything else is 403 without a body.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/app.hpp"
#include "lib/blocking_pool.hpp"
#include "lib/error.hpp"
#include "shell/event_hub.hpp"

namespace tavrin::shell {

inline constexpr const char* kTokenCookie = "tavrin_token";
inline constexpr const char* kTokenHeader = "X-Tavrin-Token";

// Answers one command call: the command's name and the request body as it came
// (empty when there was none); returns the object sent back,
// {"ok":true,"result":...} or {"ok":false,"error":...}.
using CommandInvoker = std::function<Json(std::string_view name, std::string_view body)>;

class Bridge {
  public:
    Bridge(AppHandle& app, CommandInvoker invoke, std::shared_ptr<EventHub> hub,
           BlockingPool& pool);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Binds 127.0.0.1 on a free port, draws the token and serves on a thread of
    // its own.
    Status start();
    // Ends the event streams, stops accepting and waits for requests in flight.
    void stop();

    int port() const;
    const std::string& token() const;
    // http://127.0.0.1:PORT/?token=TOKEN
    std::string url() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin::shell
