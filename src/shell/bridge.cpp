// The one translation unit that includes cpp-httplib.

#include "shell/bridge.hpp"

#include <httplib.h>
#include <sodium.h>

#include <atomic>
#include <future>
#include <thread>

#include "lib/arg_errors.hpp"
#include "lib/json.hpp"
#include "lib/log.hpp"
#include "lib/thread_name.hpp"
#include "shell/dialogs.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/media.hpp"
#include "shell/security_policy.hpp"

namespace tavrin::shell {

namespace {

constexpr const char* kTarget = "tavrin_lib::shell::bridge";
constexpr std::size_t kServerThreads = 64;  // event streams each hold one for their lifetime
constexpr std::size_t kMaxBody = 64u << 20;
constexpr const char* kFileDropEvent = "window://file-drop";
constexpr auto kStreamPoll = std::chrono::milliseconds(1000);
constexpr int kKeepAliveEvery = 15;  // polls between comments that keep a stream alive

constexpr std::string_view kPlaceholderPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Tavrin</title></head>"
    "<body><p>Tavrin</p></body></html>";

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
    httplib::Server svr;
    std::thread listener;
    std::future<void> listener_done;
    int port = 0;
    std::string token;
    std::string host;  // "127.0.0.1:PORT"
    bool started = false;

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

    void page(const httplib::Request& req, httplib::Response& res) {
        if (req.has_param("token"))
            res.set_header("Set-Cookie", std::string(kTokenCookie) + "=" + token +
                                             "; Path=/; HttpOnly; SameSite=Strict");
        serve_asset(req, res);
    }

    void ipc(const httplib::Request& req, httplib::Response& res) {
        std::string name = req.matches[1];
        Json reply = invoke(name, req.body);
        res.set_header("Cache-Control", "no-store");
        res.set_content(dump(reply), "application/json");
    }

    void events(const httplib::Request&, httplib::Response& res) {
        // Subscribed before the headers go out: once the page sees the stream
        // open, nothing sent from then on is missed.
        auto sub = hub->subscribe();
        struct StreamState {
            bool greeted = false;
            int idle = 0;
        };
        auto st = std::make_shared<StreamState>();
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider(
            "text/event-stream",
            [sub, st](size_t, httplib::DataSink& sink) {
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
            [hub = hub, sub](bool) { hub->unsubscribe(sub); });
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

    void media(const httplib::Request& req, httplib::Response& res) {
        std::string name = req.matches[1];
        const MediaHandler* handler = find_media_route(name);
        if (!handler) {
            res.status = 404;
            return;
        }
        MediaRequest mreq;
        mreq.method = req.method;
        mreq.path = req.matches[2];
        if (req.has_header("Range")) mreq.range = req.get_header_value("Range");
        // The route answers ranges itself; the server must not cut its answer again.
        // (The request object is the server's own, not a constant.)
        const_cast<httplib::Request&>(req).ranges.clear();

        MediaResponse out;
        auto died = pool.run([&] { out = (*handler)(app, mreq); });
        if (died) {
            log::warn(kTarget, "媒体请求没能跑完：/{}/{}：{}", name, mreq.path, *died);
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
            if (authorised(req)) return httplib::Server::HandlerResponse::Unhandled;
            res.status = 403;
            return httplib::Server::HandlerResponse::Handled;
        });
        svr.Get("/", [this](const auto& req, auto& res) { page(req, res); });
        svr.Get("/events", [this](const auto& req, auto& res) { events(req, res); });
        svr.Get(R"(/(thumb|edit|video|live|face|person)/(.*))",
                [this](const auto& req, auto& res) { media(req, res); });
        svr.Get(R"(/.+)", [this](const auto& req, auto& res) { serve_asset(req, res); });
        svr.Post(R"(/ipc/([^/]+))", [this](const auto& req, auto& res) { ipc(req, res); });
        svr.Post("/dialog/open", [this](const auto& req, auto& res) { dialog(req, res); });
        svr.Post("/dialog/drop", [this](const auto&, auto& res) { drop(res); });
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
};

Bridge::Bridge(AppHandle& app, CommandInvoker invoke, std::shared_ptr<EventHub> hub,
               BlockingPool& pool)
    : impl_(std::make_unique<Impl>(app, std::move(invoke), std::move(hub), pool)) {}

Bridge::~Bridge() {
    stop();
}

Status Bridge::start() {
    if (impl_->started) return {};
    if (sodium_init() < 0) return fail(AppError::internal("libsodium 初始化失败"));
    unsigned char raw[32];  // 256 bits
    randombytes_buf(raw, sizeof raw);
    char hex[sizeof raw * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
    impl_->token = hex;

    auto& svr = impl_->svr;
    svr.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    svr.set_keep_alive_max_count(1000);
    svr.set_keep_alive_timeout(3);
    svr.set_payload_max_length(kMaxBody);
    svr.set_tcp_nodelay(true);
    impl_->routes();

    int port = svr.bind_to_any_port("127.0.0.1");
    if (port <= 0) return fail(AppError::internal("无法在 127.0.0.1 上监听端口"));
    impl_->port = port;
    impl_->host = "127.0.0.1:" + std::to_string(port);

    std::promise<void> done;
    impl_->listener_done = done.get_future();
    impl_->listener = std::thread([this, done = std::move(done)]() mutable {
        set_current_thread_name("bridge");
        impl_->svr.listen_after_bind();
        done.set_value();
    });
    // stop() only reaches a server that is already running: wait for it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!svr.is_running() && std::chrono::steady_clock::now() < deadline &&
           impl_->listener_done.wait_for(std::chrono::milliseconds(1)) !=
               std::future_status::ready) {
    }
    if (!svr.is_running()) {
        svr.stop();
        impl_->listener.join();
        return fail(AppError::internal("本机服务没能启动"));
    }
    impl_->started = true;
    log::info(kTarget, "本机服务已启动，端口 {}", port);
    return {};
}

void Bridge::stop() {
    if (!impl_ || !impl_->started) return;
    impl_->started = false;
    impl_->hub->shutdown();
    impl_->svr.stop();
    // Requests in flight finish first. One that never ends (a stuck body) must
    // not keep the process from exiting: after the grace the server is left to
    // the ending process.
    if (impl_->listener_done.wait_for(std::chrono::seconds(30)) == std::future_status::ready) {
        impl_->listener.join();
    } else {
        log::warn(kTarget, "本机服务没能按时停下");
        impl_->listener.detach();
        (void)impl_.release();
    }
}

int Bridge::port() const {
    return impl_->port;
}

const std::string& Bridge::token() const {
    return impl_->token;
}

std::string Bridge::url() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port) + "/?token=" + impl_->token;
}

}  // namespace tavrin::shell
