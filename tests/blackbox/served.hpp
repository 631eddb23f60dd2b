#pragma once
// A served application for black-box tests: `tavrin --serve` started with a
// private home, its bridge client, and helpers to read the event stream.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "index/migrations.hpp"
#include "lib/json.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"

namespace tavrin::testkit {

struct Served {
    explicit Served(const std::filesystem::path& home, std::vector<std::string> env = {},
                    std::vector<std::string> args = {"--serve"})
        : app(home, std::move(args), std::move(env)) {
        using namespace std::chrono_literals;
        EXPECT_TRUE(app.wait_for_output("Tavrin serving at ")) << app.output();
        app.wait_for_output("\n", 100ms);
        auto addr = ServingAddress::parse(app.output());
        EXPECT_TRUE(addr) << app.output();
        if (addr) client.emplace(*addr);
    }
    AppProcess app;
    std::optional<BridgeClient> client;
};

// What start-up logs once the library database is open.
inline const std::string kLibraryReady =
    "图库数据库就绪，schema 版本 " + std::to_string(index::kSchemaVersion);

// A job's progress message that ends its run.
inline bool is_final(const Json& m) {
    return m["phase"] == "done" || m["phase"] == "cancelled" || m["phase"] == "failed";
}

// The result of a reply that must be a success.
inline Json ok_result(const Json& reply) {
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    return reply["result"];
}

// A refusal as the bridge sends it.
inline Json error_of(const std::string& kind, const std::string& message) {
    return Json{{"ok", false}, {"error", Json{{"code", kind}, {"message", message}}}};
}

// Frames of the stream until `done` holds for the frames so far (or the
// timeout); returns them all.
inline std::vector<SseFrame> frames_until(
    EventStream& stream, const std::function<bool(const std::vector<SseFrame>&)>& done,
    std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<SseFrame> frames;
    while (true) {
        auto now = std::chrono::steady_clock::now();
        if (done(frames) || now >= deadline) return frames;
        frames = stream.wait_frames(
            frames.size() + 1,
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
    }
}

// The payloads of the application events named `event`, in arrival order.
inline std::vector<Json> app_events(const std::vector<SseFrame>& frames, const std::string& event) {
    std::vector<Json> out;
    for (const auto& f : frames) {
        if (f.event != "app") continue;
        Json data = Json::parse(f.data);
        if (data["event"] == event) out.push_back(data["payload"]);
    }
    return out;
}

// The messages of progress channel `id`, in index order as they arrived.
inline std::vector<Json> channel_messages(const std::vector<SseFrame>& frames, uint32_t id) {
    std::vector<Json> out;
    for (const auto& f : frames) {
        if (f.event != "channel") continue;
        Json data = Json::parse(f.data);
        if (data["id"] == id) out.push_back(data["message"]);
    }
    return out;
}

// Adds the folder as a root, scans it, and answers path relative to it -> asset id.
inline std::map<std::string, int64_t> index_folder(Served& s, const std::filesystem::path& photos) {
    auto& c = *s.client;
    EventStream stream(c.address());
    EXPECT_TRUE(stream.wait_connected());
    EXPECT_EQ(c.invoke("roots_add", Json{{"path", photos.string()}})["ok"], true);
    EXPECT_EQ(c.invoke("scan_start", Json{{"channel", {{"channelId", 1}}}})["ok"], true);
    frames_until(stream, [](const auto& f) {
        auto m = channel_messages(f, 1);
        return !m.empty() && is_final(m.back());
    });
    std::map<std::string, int64_t> ids;
    Json page = c.invoke("assets_query", Json{{"limit", 500}});
    for (const auto& r : page["result"]["rows"])
        ids[std::filesystem::path(r["path"].get<std::string>()).lexically_relative(photos).string()] =
            r["id"].get<int64_t>();
    return ids;
}

}  // namespace tavrin::testkit
