// The one translation unit that includes cpp-httplib.
//
// The library parses requests and runs the routes, but it does not own the
// connections: it would read headers without bound, give every connection a
// thread of its own from the first byte, and hold that thread while a client
// sends slowly. Here one intake thread waits on every connection without a
// thread each, reads each request whole (head and body, both bounded, within one
// deadline), and only then hands it to a worker that runs the routes on the
// bytes already received. Between requests a kept-alive connection goes back to
// the intake.

#include "shell/bridge.hpp"

#include <httplib.h>
#include <sodium.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "lib/fd.hpp"
#include "lib/arg_errors.hpp"
#include "lib/json.hpp"
#include "lib/log.hpp"
#include "lib/secrets.hpp"
#include "lib/thread_name.hpp"
#include "shell/dialogs.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/instance.hpp"
#include "shell/media.hpp"
#include "shell/request_framing.hpp"
#include "shell/security_policy.hpp"

namespace tavrin::shell {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kTarget = "tavrin_lib::shell::bridge";
// Workers run requests that have fully arrived; event streams hold one each for
// their lifetime, at most kMaxEventStreams of them.
constexpr std::size_t kWorkers = 32;
constexpr std::size_t kMaxEventStreams = 12;
// Connections the intake keeps open without a request being served; past this the
// oldest is closed.
constexpr std::size_t kMaxConnections = 512;
constexpr auto kRequestDeadline = std::chrono::seconds(10);  // first byte to last byte
constexpr auto kIdleTimeout = std::chrono::seconds(5);       // a kept-alive connection
constexpr auto kWriteStall = std::chrono::seconds(5);        // a client that stops reading
constexpr auto kStreamPoll = std::chrono::milliseconds(1000);
constexpr int kKeepAliveEvery = 15;  // polls between comments that keep a stream alive
constexpr std::string_view kMediaRoutes[] = {"thumb", "edit", "video", "live", "face", "person"};

constexpr std::string_view kPlaceholderPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Tavrin</title></head>"
    "<body><p>Tavrin</p></body></html>";

// The socket of the request this worker thread is serving: media routes watch it
// to learn that the client left.
thread_local int t_request_socket = -1;

// How long a request may take from its first byte to its last: kRequestDeadline,
// unless the environment sets TAVRIN_TEST_REQUEST_DEADLINE_MS (tests that hold
// slow requests open for as long as they look at the others).
Clock::duration request_deadline() {
    static const Clock::duration deadline = []() -> Clock::duration {
        const char* v = std::getenv("TAVRIN_TEST_REQUEST_DEADLINE_MS");
        if (!v) return kRequestDeadline;
        char* end = nullptr;
        const long long ms = std::strtoll(v, &end, 10);
        if (end == v || *end != '\0' || ms <= 0) return kRequestDeadline;
        return std::chrono::milliseconds(ms);
    }();
    return deadline;
}

int ms_until(Clock::time_point t) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
    return int(std::clamp<long long>(left, 0, 60000));
}

bool wait_socket(int fd, short events, int timeout_ms) {
    pollfd p{fd, events, 0};
    int n = retry_eintr([&] { return ::poll(&p, 1, timeout_ms); });
    return n > 0;
}

bool client_left(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

// One connection between requests, and the bytes it has sent so far.
struct Conn {
    int fd = -1;
    std::string buf;
    bool started = false;       // a request's first byte has arrived
    Clock::time_point until{};  // idle limit, or the request's deadline once started
    std::size_t request_bytes = 0;  // head and body of the request handed to a worker
    explicit Conn(int f) : fd(f), until(Clock::now() + kIdleTimeout) {}
    ~Conn() {
        if (fd >= 0) ::close(fd);
    }
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;
};
using ConnPtr = std::unique_ptr<Conn>;

}  // namespace

namespace {

// The stream the library reads a request from and writes its answer to: the
// bytes the intake received first, then the socket, never past the deadline.
class ConnStream : public httplib::Stream {
  public:
    ConnStream(Conn& c, Clock::time_point deadline) : c_(c), deadline_(deadline) {}

    bool is_readable() const override {
        return pos_ < c_.buf.size() || wait_socket(c_.fd, POLLIN, ms_until(deadline_));
    }
    bool is_writable() const override {
        return wait_socket(c_.fd, POLLOUT, int(std::chrono::milliseconds(kWriteStall).count()));
    }
    ssize_t read(char* ptr, size_t size) override {
        if (pos_ >= c_.buf.size()) {
            if (!fill()) return -1;
        }
        std::size_t n = std::min(size, c_.buf.size() - pos_);
        std::memcpy(ptr, c_.buf.data() + pos_, n);
        pos_ += n;
        return ssize_t(n);
    }
    ssize_t write(const char* ptr, size_t size) override {
        std::size_t done = 0;
        while (done < size) {
            ssize_t n =
                retry_eintr([&] { return ::send(c_.fd, ptr + done, size - done, MSG_NOSIGNAL); });
            if (n > 0) {
                done += std::size_t(n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
                wait_socket(c_.fd, POLLOUT,
                            int(std::chrono::milliseconds(kWriteStall).count())))
                continue;
            return -1;
        }
        return ssize_t(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        address_of(false, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        address_of(true, ip, port);
    }
    socket_t socket() const override { return c_.fd; }

    // Bytes read past the request the intake framed: the next request's start.
    void keep_rest() {
        std::size_t used = std::max(pos_, c_.request_bytes);
        c_.buf.erase(0, std::min(used, c_.buf.size()));
    }

  private:
    bool fill() {
        char chunk[16384];
        for (;;) {
            ssize_t n = retry_eintr([&] { return ::recv(c_.fd, chunk, sizeof chunk, 0); });
            if (n > 0) {
                c_.buf.append(chunk, std::size_t(n));
                return true;
            }
            if (n == 0) return false;
            if ((errno != EAGAIN && errno != EWOULDBLOCK) || Clock::now() >= deadline_) return false;
            if (!wait_socket(c_.fd, POLLIN, ms_until(deadline_))) return false;
        }
    }
    void address_of(bool local, std::string& ip, int& port) const {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        int rc = local ? ::getsockname(c_.fd, reinterpret_cast<sockaddr*>(&a), &len)
                       : ::getpeername(c_.fd, reinterpret_cast<sockaddr*>(&a), &len);
        if (rc != 0 || a.sin_family != AF_INET) return;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
        ip = text;
        port = ntohs(a.sin_port);
    }

    Conn& c_;
    Clock::time_point deadline_;
    std::size_t pos_ = 0;
};

// The library's request handling, fed from our own connections.
class RouteServer : public httplib::Server {
  public:
    // The library ends streamed answers once its own socket is gone: it stands for
    // ours while we serve.
    void set_serving(int fd) { svr_sock_ = fd; }
    void set_stopped() { svr_sock_ = INVALID_SOCKET; }
    bool handle(httplib::Stream& strm, bool& connection_closed) {
        return process_request(strm, false, connection_closed, nullptr);
    }
};

void send_status_and_close(ConnPtr c, int status, std::string_view reason) {
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
                       "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)::send(c->fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

std::string dump(const Json& v) {
    return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string_view trim_spaces(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Values of the cookie `name` in every Cookie header of the request.
std::vector<std::string> cookie_values(const httplib::Request& req, std::string_view name) {
    std::vector<std::string> out;
    std::size_t n = req.get_header_value_count("Cookie");
    for (std::size_t i = 0; i < n; ++i) {
        std::string header = req.get_header_value("Cookie", i);
        std::string_view rest = header;
        while (!rest.empty()) {
            std::size_t semi = rest.find(';');
            std::string_view pair = trim_spaces(rest.substr(0, semi));
            rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
            std::size_t eq = pair.find('=');
            if (eq == std::string_view::npos) continue;
            if (trim_spaces(pair.substr(0, eq)) == name)
                out.emplace_back(trim_spaces(pair.substr(eq + 1)));
        }
    }
    return out;
}

}  // namespace

struct Bridge::Impl {
    Impl(AppHandle& a, CommandInvoker i, std::shared_ptr<EventHub> h, BlockingPool& p)
        : app(a), invoke(std::move(i)), hub(std::move(h)), pool(p) {}

    AppHandle& app;
    CommandInvoker invoke;
    std::shared_ptr<EventHub> hub;
    BlockingPool& pool;
    RouteServer svr;
    std::unique_ptr<BlockingPool> workers;
    std::thread intake;
    int listen_fd = -1;
    int wake_fd = -1;
    std::atomic<bool> stopping{false};
    std::atomic<int> busy{0};  // requests being served
    BridgeEndpoint endpoint;
    std::string token;
    std::string raise_key;  // lets another launch bring the window forward, nothing else
    std::string host;  // "127.A.B.C:PORT"
    bool started = false;

    std::mutex returned_mu;
    std::vector<ConnPtr> returned;  // kept-alive connections back from the workers

    // The open event streams, oldest first; each is told to end by its flag.
    std::mutex streams_mu;
    struct OpenStream {
        std::shared_ptr<std::atomic<bool>> dropped;
        std::shared_ptr<EventHub::Subscriber> sub;
    };
    std::deque<OpenStream> streams;

    bool token_matches(std::string_view candidate) const {
        return candidate.size() == token.size() &&
               sodium_memcmp(candidate.data(), token.data(), token.size()) == 0;
    }

    // Only this server's exact name is accepted as Host: a page of another site
    // that got its name resolved to 127.0.0.1 sends its own name, and is refused.
    bool authorised(const httplib::Request& req) const {
        if (req.get_header_value_count("Host") != 1 || req.get_header_value("Host") != host)
            return false;
        if (req.path == "/" && req.has_param("token"))
            return req.get_param_value_count("token") == 1 &&
                   token_matches(req.get_param_value("token"));
        for (const auto& v : cookie_values(req, kTokenCookie))
            if (token_matches(v)) return true;
        std::size_t headers = req.get_header_value_count(kTokenHeader);
        for (std::size_t i = 0; i < headers; ++i)
            if (token_matches(req.get_header_value(kTokenHeader, i))) return true;
        return false;
    }

    bool head_holds_token(std::string_view bytes) const {
        for (std::string_view v : head_values(bytes, kTokenHeader, kTokenCookie))
            if (token_matches(v)) return true;
        return false;
    }

    // Another launch on the same data folder, asking for the window: it holds
    // the raise key from the data folder, not the token. A browser cannot send
    // the key's header to another origin without asking first, which we refuse.
    bool raise_request(const httplib::Request& req) const {
        if (req.method != "POST" || req.path != kRaisePath || raise_key.empty()) return false;
        if (req.get_header_value_count("Host") != 1 || req.get_header_value("Host") != host)
            return false;
        if (req.has_header("Origin") || req.get_header_value_count(kRaiseHeader) != 1) return false;
        std::string key = req.get_header_value(kRaiseHeader);
        return key.size() == raise_key.size() &&
               sodium_memcmp(key.data(), raise_key.data(), raise_key.size()) == 0;
    }

    void serve_asset(const httplib::Request& req, httplib::Response& res) {
        const EmbeddedAsset* asset = find_embedded_asset(req.path);
        bool page = req.path == "/" || req.path == "/index.html";
        if (!asset && !page) {
            res.status = 404;
            return;
        }
        std::string_view type = asset ? asset->content_type : "text/html; charset=utf-8";
        if (type.starts_with("text/html")) {
            res.set_header("Content-Security-Policy", std::string(page_security_policy()));
            res.set_header("Cache-Control", "no-store");
        }
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Referrer-Policy", "no-referrer");
        if (asset && !asset->content_encoding.empty())
            res.set_header("Content-Encoding", std::string(asset->content_encoding));
        std::string_view bytes = asset ? asset->bytes : kPlaceholderPage;
        res.set_content(bytes.data(), bytes.size(), std::string(type).c_str());
    }

    // A page of another origin (another local server, another port) may make the
    // browser send our cookie along; what it asks for is refused.
    bool same_origin(const httplib::Request& req) const {
        if (req.has_header("Origin") &&
            (req.get_header_value_count("Origin") != 1 ||
             req.get_header_value("Origin") != "http://" + host))
            return false;
        if (req.has_header("Sec-Fetch-Site")) {
            std::string site = req.get_header_value("Sec-Fetch-Site");
            if (site != "same-origin" && site != "none") return false;
        }
        return true;
    }

    static bool json_body(const httplib::Request& req) {
        if (req.get_header_value_count("Content-Type") != 1) return false;
        std::string type = req.get_header_value("Content-Type");
        std::string_view bare = trim_spaces(std::string_view(type).substr(0, type.find(';')));
        return iequals(bare, "application/json");
    }

    void page(const httplib::Request& req, httplib::Response& res) {
        if (req.has_param("token"))
            res.set_header("Set-Cookie", std::string(kTokenCookie) + "=" + token +
                                             "; Path=/; HttpOnly; SameSite=Strict");
        serve_asset(req, res);
    }

    void ipc(const httplib::Request& req, httplib::Response& res) {
        if (!same_origin(req)) {
            res.status = 403;
            return;
        }
        // A form or a no-cors fetch of another page can only send text/plain and
        // the like; the page always says what it sends.
        if (!json_body(req)) {
            res.status = 415;
            return;
        }
        std::string name = req.matches[1];
        std::string reply = invoke(name, req.body);
        res.set_header("Cache-Control", "no-store");
        res.set_content(std::move(reply), "application/json");
    }

    void events(const httplib::Request& req, httplib::Response& res) {
        if (!same_origin(req)) {
            res.status = 403;
            return;
        }
        // Every stream holds a worker: past the cap the oldest one ends (a page
        // that still wants it reconnects).
        auto dropped = std::make_shared<std::atomic<bool>>(false);
        // Subscribed before the headers go out: once the page sees the stream
        // open, nothing sent from then on is missed.
        auto sub = hub->subscribe();
        {
            std::lock_guard lock(streams_mu);
            streams.push_back({dropped, sub});
            while (streams.size() > kMaxEventStreams) {
                streams.front().dropped->store(true);
                hub->drop(streams.front().sub);
                streams.pop_front();
            }
        }
        struct StreamState {
            bool greeted = false;
            int idle = 0;
        };
        auto st = std::make_shared<StreamState>();
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider(
            "text/event-stream",
            [sub, st, dropped](size_t, httplib::DataSink& sink) {
                if (dropped->load()) return false;
                std::string out;
                if (!st->greeted) {
                    st->greeted = true;
                    out = "retry: 1000\n: connected\n\n";
                }
                bool closed = false;
                auto frame =
                    sub->next(out.empty() ? kStreamPoll : std::chrono::milliseconds(0), closed);
                while (frame) {
                    out += *frame;
                    frame = sub->next(std::chrono::milliseconds(0), closed);
                }
                if (closed && out.empty()) return false;
                if (out.empty()) {
                    if (++st->idle < kKeepAliveEvery) return true;
                    out = ": keep-alive\n\n";
                }
                st->idle = 0;
                return sink.write(out.data(), out.size());
            },
            [this, hub = hub, sub, dropped](bool) {
                hub->unsubscribe(sub);
                std::lock_guard lock(streams_mu);
                std::erase_if(streams, [&](const OpenStream& o) { return o.dropped == dropped; });
            });
    }

    // Plays the next scripted drop onto the page as the window would report it:
    // the drag enters, then drops its paths (or leaves). Answers the paths, or
    // null when nothing was dropped.
    void drop(httplib::Response& res) {
        Json out = Json::object();
        out["ok"] = true;
        out["result"] = nullptr;
        if (auto paths = next_file_drop()) {
            Json enter = Json::object();
            enter["kind"] = "enter";
            app.emit(kFileDropEvent, enter);
            Json end = Json::object();
            if (paths->empty()) {
                end["kind"] = "leave";
            } else {
                end["kind"] = "drop";
                end["paths"] = *paths;
                out["result"] = *paths;
            }
            app.emit(kFileDropEvent, end);
        }
        res.set_header("Cache-Control", "no-store");
        res.set_content(dump(out), "application/json");
    }

    void dialog(const httplib::Request& req, httplib::Response& res) {
        if (!same_origin(req)) {
            res.status = 403;
            return;
        }
        auto answer = [&](const Json& v) {
            res.set_header("Cache-Control", "no-store");
            res.set_content(dump(v), "application/json");
        };
        auto refuse = [&](std::string_view key, const std::string& why) {
            Json out = Json::object();
            out["ok"] = false;
            out["error"] = invalid_args(key, "dialog_open", why);
            answer(out);
        };
        Json body = Json::object();
        if (!req.body.empty()) {
            auto parsed = parse_json_keep_duplicates(req.body);
            if (parsed) body = std::move(*parsed);
        }
        FolderDialogRequest dreq;
        if (body.is_object()) {
            if (auto it = body.find("multiple"); it != body.end() && !it->is_null()) {
                if (!it->is_boolean())
                    return refuse("multiple", invalid_type(*it, "a boolean"));
                dreq.multiple = it->get<bool>();
            }
            if (auto it = body.find("title"); it != body.end() && !it->is_null()) {
                if (!it->is_string())
                    return refuse("title", invalid_type(*it, "a string"));
                dreq.title = it->get<std::string>();
            }
            if (auto it = body.find("defaultPath"); it != body.end() && !it->is_null()) {
                if (!it->is_string())
                    return refuse("defaultPath", invalid_type(*it, "a string"));
                dreq.default_path = it->get<std::string>();
            }
        }
        // The dialog waits for the user: it runs on this request's own thread, not
        // on the blocking pool.
        auto chosen = open_folder_dialog(dreq);
        Json out = Json::object();
        out["ok"] = true;
        if (!chosen || chosen->empty())
            out["result"] = nullptr;
        else if (dreq.multiple)
            out["result"] = *chosen;
        else
            out["result"] = chosen->front();
        answer(out);
    }

    // The media route named by the request target as sent (before any
    // percent-decoding) and the raw path after its prefix; nullopt for other targets.
    static std::optional<std::pair<std::string, std::string>> media_target(
        const httplib::Request& req) {
        std::string_view target = req.target;
        target = target.substr(0, target.find('?'));
        for (std::string_view name : kMediaRoutes) {
            if (target.size() > name.size() + 1 && target[0] == '/' &&
                target.substr(1, name.size()) == name && target[name.size() + 1] == '/')
                return std::pair{std::string(name), std::string(target.substr(name.size() + 2))};
        }
        return std::nullopt;
    }

    void media(const httplib::Request& req, httplib::Response& res) {
        // An image or video tag of a page served from another port of this
        // address carries our cookie along; only our own page (or the user typing
        // the address) may load the library's pictures.
        if (req.has_header("Sec-Fetch-Site")) {
            std::string site = req.get_header_value("Sec-Fetch-Site");
            if (req.get_header_value_count("Sec-Fetch-Site") != 1 ||
                (site != "same-origin" && site != "none")) {
                res.status = 403;
                return;
            }
        }
        // Paths are parsed as sent: "/thumb/256/%31" is malformed, not asset 1.
        auto target = media_target(req);
        if (!target) {
            res.status = 400;
            return;
        }
        const auto& [name, raw_path] = *target;
        const MediaHandler* handler = find_media_route(name);
        if (!handler) {
            res.status = 404;
            return;
        }
        MediaRequest mreq;
        mreq.method = req.method;
        mreq.path = raw_path;
        if (req.has_header("Range")) mreq.range = req.get_header_value("Range");
        if (req.has_header("If-None-Match")) {
            std::string tag = req.get_header_value("If-None-Match");
            if (std::all_of(tag.begin(), tag.end(),
                            [](unsigned char c) { return c == '\t' || (c >= 0x20 && c < 0x7f); }))
                mreq.if_none_match = std::move(tag);
        }
        // The route answers ranges itself; the server must not cut its answer again.
        // (The request object is the server's own, not a constant.)
        const_cast<httplib::Request&>(req).ranges.clear();

        int fd = t_request_socket;
        if (fd >= 0) mreq.abandoned = [fd] { return client_left(fd); };

        // On this worker, not on the pool that runs commands: a render waiting for
        // its turn must not keep a command waiting.
        MediaResponse out;
        try {
            out = (*handler)(app, mreq);
        } catch (const std::exception& e) {
            log::warn(kTarget, "媒体请求没能跑完：/{}/{}：{}", name, mreq.path, e.what());
            res.status = 500;
            return;
        } catch (...) {
            log::warn(kTarget, "媒体请求没能跑完：/{}/{}：unknown exception", name, mreq.path);
            res.status = 500;
            return;
        }
        res.status = out.status;
        std::string content_type = "application/octet-stream";
        std::optional<std::size_t> declared_length;
        for (const auto& [k, v] : out.headers) {
            if (iequals(k, "Content-Type")) {
                content_type = v;
            } else if (iequals(k, "Content-Length")) {
                // The server writes the length of what it sends.
                try {
                    declared_length = std::stoull(v);
                } catch (...) {
                }
            } else {
                res.set_header(k, v);
            }
        }
        if (req.method == "HEAD" && out.body.empty() && declared_length && *declared_length > 0) {
            // Headers only: the length the route declared, without reading the bytes.
            res.set_content_provider(*declared_length, content_type,
                                     [](size_t, size_t, httplib::DataSink&) { return false; });
            return;
        }
        if (!out.body.empty() || out.status < 300)
            res.set_content(std::move(out.body), content_type);
    }

    void routes() {
        svr.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            // Nothing here is worth compressing on the loopback, and the embedded
            // files are stored compressed already: answer every client as one
            // that accepts no encoding, so the server never compresses (again).
            auto& headers = const_cast<httplib::Headers&>(req.headers);
            headers.erase("Accept-Encoding");
            if (authorised(req) || raise_request(req))
                return httplib::Server::HandlerResponse::Unhandled;
            res.status = 403;
            return httplib::Server::HandlerResponse::Handled;
        });
        svr.Get("/", [this](const auto& req, auto& res) { page(req, res); });
        svr.Get("/events", [this](const auto& req, auto& res) { events(req, res); });
        svr.Get(R"(/(thumb|edit|video|live|face|person)/(.*))",
                [this](const auto& req, auto& res) { media(req, res); });
        // The server refuses a Range header its own grammar does not know (a sign,
        // a byte outside ASCII, ...) with a bare 416 before any route or the token
        // check runs. The media routes read Range by their own rules, so such a
        // request is handed to them here; routing never ran for it (no matches).
        svr.set_error_handler(httplib::Server::HandlerWithResponse(
            [this](const httplib::Request& req, httplib::Response& res) {
            if (res.status != 416 || !req.matches.empty())
                return httplib::Server::HandlerResponse::Unhandled;
            const_cast<httplib::Request&>(req).ranges.clear();
            res.headers.clear();
            res.body.clear();
            if (!authorised(req)) {
                res.status = 403;
                return httplib::Server::HandlerResponse::Handled;
            }
            if ((req.method != "GET" && req.method != "HEAD") || !media_target(req))
                return httplib::Server::HandlerResponse::Unhandled;
            res.status = 200;
            media(req, res);
            return httplib::Server::HandlerResponse::Handled;
        }));
        svr.Get(R"(/.+)", [this](const auto& req, auto& res) { serve_asset(req, res); });
        svr.Post(R"(/ipc/([^/]+))", [this](const auto& req, auto& res) { ipc(req, res); });
        svr.Post("/dialog/open", [this](const auto& req, auto& res) { dialog(req, res); });
        svr.Post(kRaisePath, [this](const auto& req, auto& res) {
            if (!same_origin(req)) {
                res.status = 403;
                return;
            }
            // 409: this instance has no window to bring forward (headless).
            res.status = raise_window() ? 204 : 409;
        });
        svr.Post("/dialog/drop", [this](const auto& req, auto& res) {
            if (!same_origin(req)) {
                res.status = 403;
                return;
            }
            drop(res);
        });
        svr.set_exception_handler(
            [](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
                std::string what = "unknown exception";
                try {
                    std::rethrow_exception(ep);
                } catch (const std::exception& e) {
                    what = e.what();
                } catch (...) {
                }
                log::error(kTarget, "请求处理失败：{} {}：{}", req.method, req.path, what);
                res.status = 500;
                res.body.clear();
            });
    }

    // --- connections ---------------------------------------------------------

    void wake() {
        uint64_t one = 1;
        ssize_t ignored = ::write(wake_fd, &one, sizeof one);
        (void)ignored;
    }

    void give_back(ConnPtr c) {
        {
            std::lock_guard lock(returned_mu);
            returned.push_back(std::move(c));
        }
        wake();
    }

    // Runs one request that has fully arrived, on a worker.
    void serve(ConnPtr c) {
        busy.fetch_add(1);
        struct Done {
            std::atomic<int>& n;
            ~Done() { n.fetch_sub(1); }
        } done{busy};
        ConnStream strm(*c, Clock::now() + request_deadline());
        t_request_socket = c->fd;
        bool closed = false;
        bool ok = false;
        try {
            ok = svr.handle(strm, closed);
        } catch (...) {
            ok = false;
        }
        t_request_socket = -1;
        if (!ok || closed || stopping.load()) return;  // the connection closes here
        strm.keep_rest();
        c->started = false;
        c->request_bytes = 0;
        c->until = Clock::now() + kIdleTimeout;
        give_back(std::move(c));
    }

    // Looks at what a connection has sent: hands a whole request to a worker
    // (true: the connection left the intake), answers a refusal and closes (true),
    // or leaves it waiting for more (false).
    bool advance(ConnPtr& c) {
        if (c->buf.empty()) return false;
        if (!c->started) {
            c->started = true;
            c->until = Clock::now() + request_deadline();
        }
        RequestFraming f = frame_request(c->buf);
        switch (f.state) {
            case RequestFraming::Incomplete:
                // Only the page waits here with a body larger than a command's
                // arguments (a whole diagnostics report): nobody else may make
                // the bridge hold that much.
                if (f.body > kMaxBody && !head_holds_token(c->buf)) {
                    send_status_and_close(std::move(c), 413, "Payload Too Large");
                    return true;
                }
                return false;
            case RequestFraming::HeadTooLarge:
                send_status_and_close(std::move(c), 431, "Request Header Fields Too Large");
                return true;
            case RequestFraming::BodyTooLarge:
                send_status_and_close(std::move(c), 413, "Payload Too Large");
                return true;
            case RequestFraming::Unsupported:
                send_status_and_close(std::move(c), 400, "Bad Request");
                return true;
            case RequestFraming::Complete:
                break;
        }
        c->request_bytes = f.total;
        if (f.body > kMaxBody && !head_holds_token(c->buf)) {
            send_status_and_close(std::move(c), 413, "Payload Too Large");
            return true;
        }
        auto shared = std::make_shared<ConnPtr>(std::move(c));
        (void)workers->submit([this, shared] { serve(std::move(*shared)); });
        return true;
    }

    // Reads what is there; false when the connection ended or sent too much.
    static bool receive(Conn& c) {
        char chunk[16384];
        for (;;) {
            ssize_t n = retry_eintr([&] { return ::recv(c.fd, chunk, sizeof chunk, 0); });
            if (n > 0) {
                c.buf.append(chunk, std::size_t(n));
                if (c.buf.size() > kMaxHead + kMaxAnyBody + sizeof chunk) return true;  // framed soon
                continue;
            }
            if (n == 0) return false;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
    }

    void accept_all(std::vector<ConnPtr>& conns) {
        for (;;) {
            int fd = retry_eintr(
                [&] { return ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC); });
            if (fd < 0) {
                if (errno == ECONNABORTED) continue;
                if ((errno == EMFILE || errno == ENFILE) && !conns.empty()) {
                    // Out of descriptors: the oldest waiting connection makes room,
                    // or the listening socket would wake the loop without end.
                    conns.erase(conns.begin());
                    continue;
                }
                if (errno == EMFILE || errno == ENFILE)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                return;  // EAGAIN: the rest wait in the backlog
            }
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            if (conns.size() >= kMaxConnections) conns.erase(conns.begin());
            conns.push_back(std::make_unique<Conn>(fd));
        }
    }

    void intake_loop() {
        set_current_thread_name("bridge");
        std::vector<ConnPtr> conns;
        std::vector<pollfd> fds;
        while (!stopping.load()) {
            {
                std::lock_guard lock(returned_mu);
                for (auto& c : returned) {
                    // A request sent right behind the last one is already here.
                    if (!advance(c)) conns.push_back(std::move(c));
                }
                returned.clear();
            }
            auto now = Clock::now();
            int timeout = 1000;
            fds.assign({{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}});
            for (auto& c : conns) {
                fds.push_back({c->fd, POLLIN, 0});
                timeout = std::min(timeout, ms_until(c->until) + 1);
            }
            int n = ::poll(fds.data(), fds.size(), timeout);
            if (n < 0) {
                if (errno == EINTR) continue;
                log::error(kTarget, "本机服务等待连接失败：{}", std::strerror(errno));
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            if (stopping.load()) break;
            if (fds[1].revents) {
                uint64_t count;
                ssize_t ignored = ::read(wake_fd, &count, sizeof count);
                (void)ignored;
            }
            now = Clock::now();
            std::vector<ConnPtr> waiting;
            waiting.reserve(conns.size());
            for (std::size_t i = 0; i < conns.size(); ++i) {
                ConnPtr& c = conns[i];
                short ev = fds[i + 2].revents;
                if (ev) {
                    // A client may send its request and close its side at once:
                    // what it sent is still answered.
                    bool open = receive(*c);
                    if (advance(c)) continue;
                    if (!open) continue;  // closed by the client: dropped here
                }
                if (now >= c->until) {
                    if (c->started) send_status_and_close(std::move(c), 408, "Request Timeout");
                    continue;
                }
                waiting.push_back(std::move(c));
            }
            conns = std::move(waiting);
            if (fds[0].revents) accept_all(conns);
        }
    }
};

Bridge::Bridge(AppHandle& app, CommandInvoker invoke, std::shared_ptr<EventHub> hub,
               BlockingPool& pool)
    : impl_(std::make_unique<Impl>(app, std::move(invoke), std::move(hub), pool)) {}

Bridge::~Bridge() {
    stop();
}

namespace {

// A listening socket on `address`:`port` (port 0: any free one); -1 when taken.
int listen_on(const std::string& address, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) return -1;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // A port left in TIME_WAIT by the last run is still ours to take again; Linux
    // never lets two sockets listen on the same address and port.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 128) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int bound_port(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
}

}  // namespace

bool is_loopback_endpoint(const BridgeEndpoint& e) {
    in_addr a{};
    if (::inet_pton(AF_INET, e.address.c_str(), &a) != 1) return false;
    uint32_t host = ntohl(a.s_addr);
    return (host >> 24) == 127 && (host & 0xFF) != 0 && (host & 0xFF) != 255 && e.port > 0 &&
           e.port <= 65535;
}

BridgeEndpoint random_loopback_address() {
    BridgeEndpoint e;
    uint32_t b = randombytes_uniform(256), c = randombytes_uniform(256);
    uint32_t d = 1 + randombytes_uniform(254);
    e.address = "127." + std::to_string(b) + "." + std::to_string(c) + "." + std::to_string(d);
    return e;
}

Status Bridge::start(std::optional<BridgeEndpoint> preferred) {
    if (impl_->started) return {};
    if (sodium_init() < 0) return fail(AppError::internal("libsodium 初始化失败"));
    unsigned char raw[32];  // 256 bits
    randombytes_buf(raw, sizeof raw);
    char hex[sizeof raw * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
    impl_->token = hex;
    randombytes_buf(raw, sizeof raw);
    sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
    impl_->raise_key = hex;
    remember_secret(impl_->token);
    remember_secret(impl_->raise_key);

    auto& svr = impl_->svr;
    svr.set_payload_max_length(kMaxAnyBody);
    svr.set_read_timeout(std::chrono::duration_cast<std::chrono::seconds>(request_deadline()));
    impl_->routes();

    int fd = -1;
    BridgeEndpoint at;
    if (preferred && is_loopback_endpoint(*preferred)) {
        fd = listen_on(preferred->address, preferred->port);
        at = *preferred;
    }
    // The address or its port is taken (or there was none): a new pair.
    for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
        at = random_loopback_address();
        fd = listen_on(at.address, 0);
    }
    if (fd < 0) return fail(AppError::internal("无法在 127.0.0.0/8 上监听端口"));
    at.port = bound_port(fd);
    impl_->listen_fd = fd;
    impl_->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (impl_->wake_fd < 0) {
        ::close(fd);
        impl_->listen_fd = -1;
        return fail(AppError::internal("本机服务没能启动"));
    }
    impl_->endpoint = at;
    impl_->host = at.address + ":" + std::to_string(at.port);
    impl_->stopping.store(false);
    svr.set_serving(fd);
    impl_->workers = std::make_unique<BlockingPool>(kWorkers, "bridge");
    impl_->intake = std::thread([impl = impl_.get()] { impl->intake_loop(); });
    impl_->started = true;
    log::info(kTarget, "本机服务已启动，地址 {}", impl_->host);
    return {};
}

void Bridge::stop() {
    if (!impl_ || !impl_->started) return;
    impl_->started = false;
    impl_->stopping.store(true);
    impl_->svr.set_stopped();  // streamed answers end
    impl_->hub->shutdown();
    impl_->wake();
    impl_->intake.join();
    ::close(impl_->listen_fd);
    impl_->listen_fd = -1;
    // Requests in flight finish first; one that never ends is left to the ending
    // process after the grace.
    impl_->workers->shutdown(std::chrono::seconds(30));
    {
        std::lock_guard lock(impl_->returned_mu);
        impl_->returned.clear();
    }
    if (impl_->busy.load() > 0) {
        // A request that never ends (a dialog nobody answers) still uses the
        // server: it is left to the ending process.
        log::warn(kTarget, "本机服务没能按时停下");
        (void)impl_.release();
        return;
    }
    ::close(impl_->wake_fd);
    impl_->wake_fd = -1;
}

int Bridge::port() const {
    return impl_->endpoint.port;
}

const std::string& Bridge::address() const {
    return impl_->endpoint.address;
}

BridgeEndpoint Bridge::endpoint() const {
    return impl_->endpoint;
}

const std::string& Bridge::token() const {
    return impl_->token;
}

const std::string& Bridge::raise_key() const {
    return impl_->raise_key;
}

std::string Bridge::url() const {
    return "http://" + impl_->host + "/?token=" + impl_->token;
}

}  // namespace tavrin::shell
