#pragma once
// A small client of the loopback bridge for tests: plain requests, commands and
// the event stream.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/json.hpp"

namespace tavrin::testkit {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
    int status = 0;  // 0: no answer (connection failed)
    std::string body;
    HeaderList headers;
    std::string header(const std::string& name) const;  // case-insensitive; "" when absent
    bool has_header(const std::string& name) const;
};

// The address, port and token of a serving line
// "Tavrin serving at http://127.A.B.C:P/?token=T".
struct ServingAddress {
    int port = 0;
    std::string token;
    std::string host = "127.0.0.1";
    static std::optional<ServingAddress> parse(const std::string& output);
};

// Requests as they are given: no token added. POST bodies go as application/json
// unless the headers name another Content-Type.
HttpResponse http_request(const std::string& host, int port, const std::string& method,
                          const std::string& path, const HeaderList& headers = {},
                          const std::string& body = {});

class BridgeClient {
  public:
    explicit BridgeClient(ServingAddress address) : address_(std::move(address)) {}
    const ServingAddress& address() const { return address_; }

    // With the X-Tavrin-Token header.
    HttpResponse get(const std::string& path, HeaderList headers = {}) const;
    HttpResponse head(const std::string& path, HeaderList headers = {}) const;
    HttpResponse post(const std::string& path, const std::string& body) const;
    // POST /ipc/<command>; the parsed answer, keys in the order received.
    Json invoke(const std::string& command, const Json& args = Json::object()) const;

  private:
    ServingAddress address_;
};

struct SseFrame {
    std::string event;
    std::string data;
};

// GET /events on a thread of its own.
class EventStream {
  public:
    explicit EventStream(const ServingAddress& address);
    ~EventStream();
    // True once the stream's first bytes arrived. (The bounds of the waits are far
    // above what a machine at load 50 takes: they only say what never came.)
    bool wait_connected(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Waits until `count` frames with an event name arrived (or the timeout); returns them all.
    std::vector<SseFrame> wait_frames(std::size_t count,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(60));

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace tavrin::testkit
