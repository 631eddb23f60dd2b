// Round trip of one command over the loopback bridge (token check, argument
// reading, dispatch, JSON envelope), inline and on the blocking pool, against a
// bare HTTP server on the same machine answering a constant: the reference.

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <thread>

#include "commands/dispatch.hpp"
#include "index/app_state.hpp"
#include "shell/bridge.hpp"
#include "shell/shell_app.hpp"

using namespace tavrin;

namespace {

// The whole command path in one process. Members are built in the order they are declared,
// whatever the initialiser list says, and each is handed only earlier ones: jobs and pool must
// stay above dispatcher, and dispatcher above bridge. Two callbacks capture this, so the object
// must stay where it was built.
struct Running {
    Running()
        : state(std::make_shared<AppState>(index::Connection{}, "/tmp/library.sqlite",
                                           "/tmp/thumbs")),
          hub(shell::EventHub::create()),
          app(state, hub, loop),
          pool(12),
          dispatcher(app, jobs, pool, [this](uint32_t id) { return hub->open_channel(id); }),
          bridge(
              app,
              [this](std::string_view name, std::string_view body) {
                  return dispatcher.answer_text(name, body);
              },
              hub, pool) {
        if (!bridge.start()) std::abort();
    }
    std::shared_ptr<AppState> state;
    std::shared_ptr<shell::EventHub> hub;
    shell::EventLoop loop;
    shell::ShellApp app;
    BlockingPool pool;
    commands::JobStates jobs;
    commands::Dispatcher dispatcher;
    shell::Bridge bridge;
};

Running& running() {
    // Built on the first call and shared by the later benchmarks, so the start of the bridge falls
    // outside their timed loops.
    static Running r;
    return r;
}

// One client with keep-alive serves all iterations, and TCP_NODELAY stops small requests from
// being held back. Only status 200 counts as success.
void call(benchmark::State& st, const char* path, const char* body) {
    auto& r = running();
    httplib::Client cli(r.bridge.address(), r.bridge.port());
    cli.set_keep_alive(true);
    cli.set_tcp_nodelay(true);
    httplib::Headers h{{"X-Tavrin-Token", r.bridge.token()}};
    for (auto _ : st) {
        auto res = cli.Post(path, h, body, "application/json");
        if (!res || res->status != 200) st.SkipWithError("request failed");
        benchmark::DoNotOptimize(res->body.size());
    }
}

void BM_InlineCommand(benchmark::State& st) {
    call(st, "/ipc/faces_cancel", "{}");
}
void BM_TaskCommand(benchmark::State& st) {
    call(st, "/ipc/edit_get", R"({"assetId":17})");
}
// The id is a string here, where BM_TaskCommand sends a number. call still demands status 200, so
// the refusal has to arrive as an ordinary reply.
void BM_Refusal(benchmark::State& st) {
    call(st, "/ipc/edit_get", R"({"assetId":"17"})");
}

void BM_ReferenceBareServer(benchmark::State& st) {
    static httplib::Server svr;
    // Runs once. Binding first yields the free port; the detached thread then serves, and the spin
    // keeps the client from connecting before the server is up. The server is static, so the
    // thread can use it without a capture.
    static int port = [] {
        svr.Post("/x", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"ok":true,"result":false})", "application/json");
        });
        svr.set_tcp_nodelay(true);
        int p = svr.bind_to_any_port("127.0.0.1");
        std::thread([] { svr.listen_after_bind(); }).detach();
        while (!svr.is_running()) std::this_thread::yield();
        return p;
    }();
    httplib::Client cli("127.0.0.1", port);
    cli.set_keep_alive(true);
    cli.set_tcp_nodelay(true);
    for (auto _ : st) {
        auto res = cli.Post("/x", "{}", "application/json");
        if (!res) st.SkipWithError("request failed");
        benchmark::DoNotOptimize(res->body.size());
    }
}

}  // namespace

BENCHMARK(BM_ReferenceBareServer);
BENCHMARK(BM_InlineCommand);
BENCHMARK(BM_TaskCommand);
BENCHMARK(BM_Refusal);
BENCHMARK_MAIN();
