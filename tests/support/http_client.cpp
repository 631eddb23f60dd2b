/*
 * Sends HTTP requests for tests and collects server-sent events in the background. BridgeClient
 * adds the token and goes through http_request, which picks the httplib call and has convert copy
 * the result into plain types. EventStream runs one long GET on its own thread, where feed cuts
 * the bytes into frames. That thread and the waiting test share one Shared block under its mutex,
 * and the destructor uses the same block to stop the request before it joins.
 */
#include "support/http_client.hpp"

#include <httplib.h>

#include <regex>

namespace tavrin::testkit {

namespace {

// The casts matter: tolower of a negative char is undefined.
bool iequals(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

HttpResponse convert(const httplib::Result& r) {
    HttpResponse out;
    if (!r) return out;
    out.status = r->status;
    out.body = r->body;
    for (const auto& [k, v] : r->headers) out.headers.emplace_back(k, v);
    return out;
}

httplib::Headers to_headers(const HeaderList& list) {
    httplib::Headers h;
    for (const auto& [k, v] : list) h.emplace(k, v);
    return h;
}

}  // namespace

// The first match wins when a header is repeated. An empty value looks the same as an absent
// header here; has_header tells them apart.
std::string HttpResponse::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (iequals(k, name)) return v;
    return {};
}

bool HttpResponse::has_header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (iequals(k, name)) return true;
    return false;
}

// Searches anywhere in the output, so lines before the serving line do no harm. The newline is
// part of the pattern: a line still being written gives nullopt, and the caller can try again with
// more output.
std::optional<ServingAddress> ServingAddress::parse(const std::string& output) {
    static const std::regex line(
        R"(Tavrin serving at http://(127\.[0-9]+\.[0-9]+\.[0-9]+):([0-9]+)/\?token=([0-9a-f]{64})\n)");
    std::smatch m;
    if (!std::regex_search(output, m, line)) return std::nullopt;
    return ServingAddress{std::stoi(m[2]), m[3], m[1]};
}

HttpResponse http_request(const std::string& host, int port, const std::string& method,
                          const std::string& path, const HeaderList& headers,
                          const std::string& body) {
    httplib::Client cli(host, port);
    cli.set_read_timeout(30);
    cli.set_tcp_nodelay(true);
    auto h = to_headers(headers);
    std::string type = "application/json";
    // Post takes the type as an argument of its own, so it is taken out of the header list. For
    // the other methods the header is dropped.
    if (auto it = h.find("Content-Type"); it != h.end()) {
        type = it->second;
        h.erase(it);
    }
    if (method == "GET") return convert(cli.Get(path.c_str(), h));
    if (method == "HEAD") return convert(cli.Head(path.c_str(), h));
    if (method == "POST") return convert(cli.Post(path.c_str(), h, body, type.c_str()));
    if (method == "OPTIONS") return convert(cli.Options(path.c_str(), h));
    // Any other method sends nothing and looks like a failed connection, status 0.
    return {};
}

HttpResponse BridgeClient::get(const std::string& path, HeaderList headers) const {
    headers.emplace_back("X-Tavrin-Token", address_.token);
    return http_request(address_.host, address_.port, "GET", path, headers);
}

HttpResponse BridgeClient::head(const std::string& path, HeaderList headers) const {
    headers.emplace_back("X-Tavrin-Token", address_.token);
    return http_request(address_.host, address_.port, "HEAD", path, headers);
}

HttpResponse BridgeClient::post(const std::string& path, const std::string& body) const {
    return http_request(address_.host, address_.port, "POST", path,
                        {{"X-Tavrin-Token", address_.token}}, body);
}

Json BridgeClient::invoke(const std::string& command, const Json& args) const {
    auto r = post("/ipc/" + command, args.dump());
    // A refused command comes back as a value, not an exception: a 403 gives {"httpStatus": 403}.
    if (r.status != 200) return Json{{"httpStatus", r.status}};
    return Json::parse(r.body);
}

// Held by shared_ptr from both the EventStream and its thread. `mu` guards every field; `client`
// points at a local of the thread and is set only while that local lives.
struct EventStream::Shared {
    std::mutex mu;
    std::condition_variable cv;
    bool connected = false;
    bool stop = false;
    std::string buffer;
    std::vector<SseFrame> frames;
    httplib::Client* client = nullptr;

    // Chunks may end anywhere, so an unfinished block stays in `buffer`: "event: a\nda" followed
    // by "ta: 1\n\n" gives one frame, a with data 1.
    void feed(const char* data, std::size_t len) {
        std::lock_guard lock(mu);
        connected = true;
        buffer.append(data, len);
        std::size_t end;
        while ((end = buffer.find("\n\n")) != std::string::npos) {
            std::string block = buffer.substr(0, end);
            buffer.erase(0, end + 2);
            SseFrame f;
            std::size_t start = 0;
            while (start <= block.size()) {
                std::size_t nl = block.find('\n', start);
                std::string line = block.substr(start, nl == std::string::npos ? nl : nl - start);
                if (line.starts_with("event: ")) f.event = line.substr(7);
                // Several data lines in one block are joined with nothing between them.
                if (line.starts_with("data: ")) f.data += line.substr(6);
                if (nl == std::string::npos) break;
                start = nl + 1;
            }
            // Blocks without an event name, such as comment lines sent to keep the stream open,
            // are not kept, though they do count as connected.
            if (!f.event.empty()) frames.push_back(std::move(f));
        }
        cv.notify_all();
    }
};

EventStream::EventStream(const ServingAddress& address) : shared_(std::make_shared<Shared>()) {
    thread_ = std::thread([s = shared_, address] {
        httplib::Client cli(address.host, address.port);
        cli.set_read_timeout(60);
        {
            std::lock_guard lock(s->mu);
            // The object may be destroyed before the thread gets here; then no request is made.
            if (s->stop) return;
            s->client = &cli;
        }
        cli.Get("/events", httplib::Headers{{"X-Tavrin-Token", address.token}},
                [&](const char* data, std::size_t len) {
                    s->feed(data, len);
                    std::lock_guard lock(s->mu);
                    return !s->stop;
                });
        std::lock_guard lock(s->mu);
        // Cleared under the lock while `cli` still exists, so the destructor cannot call stop() on
        // a dead client.
        s->client = nullptr;
        s->cv.notify_all();
    });
}

EventStream::~EventStream() {
    {
        // The flag and stop() go under one lock: the thread either sees the flag before it
        // publishes its client, or has its open request broken off. The lock must be gone before
        // join, since the thread takes it once more to finish.
        std::lock_guard lock(shared_->mu);
        shared_->stop = true;
        if (shared_->client) shared_->client->stop();
    }
    thread_.join();
}

bool EventStream::wait_connected(std::chrono::milliseconds timeout) {
    std::unique_lock lock(shared_->mu);
    return shared_->cv.wait_for(lock, timeout, [&] { return shared_->connected; });
}

std::vector<SseFrame> EventStream::wait_frames(std::size_t count,
                                               std::chrono::milliseconds timeout) {
    std::unique_lock lock(shared_->mu);
    // The result is not checked: after a timeout the list is shorter than `count`, and the caller
    // sees that by its size.
    shared_->cv.wait_for(lock, timeout, [&] { return shared_->frames.size() >= count; });
    return shared_->frames;
}

}  // namespace tavrin::testkit
