// What a hostile file or a hostile local page can send to `tavrin --serve`: none
// of it takes the process down, makes it grow to gigabytes, starves the commands
// or gets a command run.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "blackbox/served.hpp"
#include "lib/json.hpp"
#include "shell/bridge.hpp"
#include "support/temp_dir.hpp"
#include "support/thumb_fixtures.hpp"

using namespace tavrin;
using namespace std::chrono_literals;
using testkit::AppProcess;
using testkit::Served;
namespace fs = std::filesystem;

namespace {

// A raw connection to the bridge, for what the ordinary client will not send.
struct RawConn {
    int fd = -1;
    RawConn(const testkit::ServingAddress& a) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(uint16_t(a.port));
        ::inet_pton(AF_INET, a.host.c_str(), &addr.sin_addr);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~RawConn() {
        if (fd >= 0) ::close(fd);
    }
    bool send_all(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += std::size_t(n);
        }
        return true;
    }
    // Whether the server has begun to answer: a first byte arrives within the
    // timeout.
    bool answered(std::chrono::milliseconds timeout = 120s) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(timeout.count())) != 1) return false;
        char byte = 0;
        return ::recv(fd, &byte, 1, MSG_PEEK) == 1;
    }
    // Whether the server has sent nothing and kept the connection open, now.
    bool still_open() {
        pollfd p{fd, POLLIN | POLLRDHUP, 0};
        return ::poll(&p, 1, 0) == 0;
    }
    // What arrives until the server closes (or the timeout).
    std::string read_until_closed(std::chrono::milliseconds timeout = 60s) {
        timeval tv{long(timeout.count() / 1000), long(timeout.count() % 1000) * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string out;
        char buf[4096];
        for (;;) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            out.append(buf, std::size_t(n));
        }
        return out;
    }
};

// The CPU time (in clock ticks) each render thread of the process has used so
// far, by thread name; threads not started yet are missing.
std::map<std::string, long> render_thread_ticks(pid_t pid) {
    std::map<std::string, long> out;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        if (!name.starts_with("thumb-")) continue;
        std::string stat;
        std::getline(std::ifstream(task.path() / "stat"), stat);
        // utime and stime: the 12th and 13th fields after the parenthesised name.
        std::istringstream rest(stat.substr(stat.rfind(')') + 2));
        std::string field;
        long utime = 0, stime = 0;
        for (int i = 0; i < 11 && rest >> field; ++i) {
        }
        rest >> utime >> stime;
        out[name] = utime + stime;
    }
    return out;
}

// Waits until no render thread of the process is running or ready to run, in
// several looks in a row (false after a bound far above any render's length).
bool render_threads_rest(pid_t pid) {
    auto give_up = std::chrono::steady_clock::now() + 300s;
    int quiet_looks = 0;
    while (quiet_looks < 5) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        bool quiet = true;
        std::error_code ec;
        for (const auto& task :
             fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
            std::string name;
            std::getline(std::ifstream(task.path() / "comm"), name);
            if (!name.starts_with("thumb-")) continue;
            std::string stat;
            std::getline(std::ifstream(task.path() / "stat"), stat);
            // The state follows the parenthesised name.
            const char state = stat.size() > stat.rfind(')') + 2 ? stat[stat.rfind(')') + 2] : '?';
            if (state == 'R' || state == 'D') quiet = false;
        }
        quiet_looks = quiet ? quiet_looks + 1 : 0;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// The files under the thumbnail cache, finished or not.
std::vector<std::string> cache_files(const fs::path& thumbs) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(thumbs, ec))
        if (e.is_regular_file()) out.push_back(e.path().string());
    return out;
}

// The peak resident memory of the process, in MiB.
long peak_mib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6)) / 1024;
    return -1;
}

// Waits until the library lists `count` items (the scan has indexed them).
bool wait_for_rows(const testkit::BridgeClient& c, std::size_t count) {
    auto give_up = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < give_up) {
        Json rows = c.invoke("assets_query", Json{{"limit", 10}})["result"]["rows"];
        if (rows.size() >= count) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

std::string nested(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

}  // namespace

TEST(Hardening, DeepJsonIsAnArgumentErrorAndTheProcessLives) {
    testkit::TempDir home;
    Served s(home.path());
    ASSERT_TRUE(s.client);
    const std::pair<std::string, std::string> calls[] = {
        {"roots_add", "path"},         {"scan_start", "channel"}, {"settings_patch", "patch"},
        {"diagnostics_record", "event"}, {"edit_get", "assetId"},
    };
    for (const auto& [command, key] : calls) {
        std::string body = "{\"" + key + "\":" + nested(100000) + "}";
        auto r = s.client->post("/ipc/" + command, body);
        ASSERT_EQ(r.status, 200) << command;
        EXPECT_EQ(r.body, "{\"ok\":false,\"error\":\"invalid JSON arguments for command `" +
                              command + "`: nesting deeper than 512 levels\"}");
    }
    EXPECT_EQ(s.client->invoke("app_info")["ok"], true);
}

TEST(Hardening, SlowStreamsAndOversizedRequestsDoNotStarveCommands) {
    testkit::TempDir home;
    // The slow strangers stay for the whole test: a command that had to wait
    // for them to be cut off would get no answer within the client's bound.
    Served s(home.path(), {"TAVRIN_TEST_REQUEST_DEADLINE_MS=3600000"});
    ASSERT_TRUE(s.client);
    const auto& a = s.client->address();
    std::vector<std::unique_ptr<RawConn>> held;
    // Slow strangers: a request line and nothing more.
    for (int i = 0; i < 64; ++i) {
        held.push_back(std::make_unique<RawConn>(a));
        ASSERT_TRUE(held.back()->send_all("POST /ipc/app_info HTTP/1.1\r\nHost: x\r\n"));
    }
    // Event streams nobody reads.
    for (int i = 0; i < 100; ++i) {
        held.push_back(std::make_unique<RawConn>(a));
        ASSERT_TRUE(held.back()->send_all("GET /events HTTP/1.1\r\nHost: " + a.host + ":" +
                                          std::to_string(a.port) +
                                          "\r\nX-Tavrin-Token: " + a.token + "\r\n\r\n"));
    }
    // Every event stream has been taken up (and every stranger before it).
    for (std::size_t i = 64; i < held.size(); ++i) ASSERT_TRUE(held[i]->answered()) << i;
    EXPECT_EQ(s.client->invoke("app_info")["ok"], true);
    // Answered while every stranger is still held open.
    for (std::size_t i = 0; i < 64; ++i) EXPECT_TRUE(held[i]->still_open()) << i;

    // Headers without end are cut off at a bound, before any token check matters.
    RawConn flood(a);
    std::string line = "X-Filler: " + std::string(8000, 'a') + "\r\n";
    flood.send_all("GET / HTTP/1.1\r\n");
    for (int i = 0; i < 2000 && flood.send_all(line); ++i) {
    }
    EXPECT_TRUE(flood.read_until_closed().starts_with("HTTP/1.1 431 ")) << "headers";
    // A body larger than any command's arguments is refused unread.
    RawConn big(a);
    big.send_all("POST /ipc/thumb_prefetch HTTP/1.1\r\nHost: " + a.host + ":" +
                 std::to_string(a.port) + "\r\nX-Tavrin-Token: " + a.token +
                 "\r\nContent-Type: application/json\r\nContent-Length: 67108864\r\n\r\n");
    EXPECT_TRUE(big.read_until_closed().starts_with("HTTP/1.1 413 ")) << "body";
    // Only saving and sending a diagnostics report take more than 4 MiB.
    struct Bound {
        const char* target;
        std::size_t length;
    };
    for (const Bound& b : {Bound{"/ipc/diagnostics_preview", (4u << 20) + 1},
                           Bound{"/ipc/settings_patch?x=/ipc/diagnostics_send", (4u << 20) + 1},
                           Bound{"/ipc/diagnostics_send", (13u << 20) + 1},
                           Bound{"/ipc/diagnostics_save", 64u << 20}}) {
        RawConn over(a);
        over.send_all(std::string("POST ") + b.target + " HTTP/1.1\r\nHost: " + a.host + ":" +
                      std::to_string(a.port) + "\r\nX-Tavrin-Token: " + a.token +
                      "\r\nContent-Type: application/json\r\nContent-Length: " +
                      std::to_string(b.length) + "\r\n\r\n");
        EXPECT_TRUE(over.read_until_closed().starts_with("HTTP/1.1 413 ")) << b.target;
    }
    // And only from the page: a request without the token may not make the
    // bridge hold a report's worth of bytes.
    RawConn stranger(a);
    stranger.send_all("POST /ipc/diagnostics_send HTTP/1.1\r\nHost: " + a.host + ":" +
                      std::to_string(a.port) + "\r\nCookie: tavrin_token=" + std::string(64, '0') +
                      "\r\nContent-Type: application/json\r\nContent-Length: 8388608\r\n\r\n");
    EXPECT_TRUE(stranger.read_until_closed().starts_with("HTTP/1.1 413 ")) << "stranger";

    held.clear();
    EXPECT_EQ(s.client->invoke("app_info")["ok"], true);
    EXPECT_LT(peak_mib(s.app.pid()), 300);
}

TEST(Hardening, AnotherLocalPageCannotCallACommand) {
    testkit::TempDir home;
    Served s(home.path());
    ASSERT_TRUE(s.client);
    const auto& a = s.client->address();
    // What a page on another local server makes the browser send, cookie included.
    testkit::HeaderList cookie = {{"Cookie", "tavrin_token=" + a.token}};
    auto with = [&](testkit::HeaderList extra) {
        testkit::HeaderList h = cookie;
        h.insert(h.end(), extra.begin(), extra.end());
        return h;
    };
    std::string patch = R"({"patch":{"map.style":"satellite"}})";
    EXPECT_EQ(testkit::http_request(a.host, a.port, "POST", "/ipc/settings_patch",
                                    with({{"Origin", "http://127.0.0.1:8000"},
                                          {"Sec-Fetch-Site", "same-site"}}),
                                    patch)
                  .status,
              403);
    EXPECT_EQ(testkit::http_request(a.host, a.port, "POST", "/ipc/settings_patch",
                                    with({{"Content-Type", "text/plain"}}), patch)
                  .status,
              415);
    // The page's origin is a host of its own, printed in the serving line.
    EXPECT_TRUE(shell::is_loopback_endpoint({a.host, a.port})) << a.host;

    // An image tag of a page on another port of this address: the browser sends
    // the cookie, and the picture is refused before any route looks at it.
    for (const char* route : {"/thumb/256/1", "/video/1", "/edit/1024/1", "/face/1"}) {
        for (const char* site : {"same-site", "cross-site", "unexpected"}) {
            auto r = testkit::http_request(a.host, a.port, "GET", route,
                                           with({{"Sec-Fetch-Site", site}}));
            EXPECT_EQ(r.status, 403) << route << " " << site;
            EXPECT_EQ(r.body, "") << route << " " << site;
        }
        for (const char* site : {"same-origin", "none"}) {
            auto r = testkit::http_request(a.host, a.port, "GET", route,
                                           with({{"Sec-Fetch-Site", site}}));
            EXPECT_NE(r.status, 403) << route << " " << site;
        }
        EXPECT_NE(testkit::http_request(a.host, a.port, "GET", route, cookie).status, 403) << route;
    }
}

TEST(Hardening, TheAddressSurvivesARestart) {
    testkit::TempDir home;
    testkit::ServingAddress first;
    {
        Served s(home.path());
        ASSERT_TRUE(s.client);
        first = s.client->address();
        s.app.signal_and_wait(SIGTERM);
    }
    EXPECT_TRUE(fs::exists(AppProcess::data_dir(home.path()) / "bridge-endpoint.json"));
    Served again(home.path());
    ASSERT_TRUE(again.client);
    EXPECT_EQ(again.client->address().host, first.host);
    EXPECT_EQ(again.client->address().port, first.port);
    EXPECT_NE(again.client->address().token, first.token);  // the token is new every launch
}

TEST(Hardening, DecompressionBombsAreRefusedQuicklyAndSmall) {
    testkit::TempDir home;
    fs::path photos = home / "Photos";
    fs::create_directories(photos);
    testkit::write_file(photos / "bomb.gif", testkit::gif_bomb());
    testkit::write_file(photos / "bomb.png", testkit::png_of_size(100000, 100000));
    // What ends the renders is their pictures' headers, never the time limit.
    Served s(home.path(), {"TAVRIN_TEST_RENDER_BUDGET_MS=3600000"});
    ASSERT_TRUE(s.client);
    auto& c = *s.client;
    ASSERT_EQ(c.invoke("roots_add", Json{{"path", photos.string()}})["ok"], true);
    ASSERT_EQ(c.invoke("scan_start", Json{{"channel", {{"channelId", 1}}}})["ok"], true);
    ASSERT_TRUE(wait_for_rows(c, 2));
    Json rows = c.invoke("assets_query", Json{{"limit", 10}})["result"]["rows"];
    ASSERT_EQ(rows.size(), 2u) << rows.dump();
    const std::map<std::string, std::string> refusals = {
        {"bomb.gif", "图片像素过多：65535 × 65535"}, {"bomb.png", "图片像素过多：100000 × 100000"}};
    for (const auto& row : rows) {
        for (std::string size : {"256", "2048"}) {
            auto r = c.get("/thumb/" + size + "/" + std::to_string(row["id"].get<int64_t>()));
            EXPECT_EQ(r.status, 500) << row["filename"];
        }
        // Refused from its header: decoding either picture would have taken
        // minutes and gigabytes, or ended in another failure.
        const std::string refusal =
            "缩略图生成失败：内部错误：解码失败：" + refusals.at(row["filename"].get<std::string>());
        EXPECT_TRUE(s.app.wait_for_output(refusal)) << s.app.output();
    }
    EXPECT_EQ(c.invoke("app_info")["ok"], true);
    EXPECT_LT(peak_mib(s.app.pid()), 300);
}

TEST(Hardening, RendersStopWhenTheirClientLeaves) {
    testkit::TempDir home;
    fs::path photos = home / "Photos";
    fs::create_directories(photos);
    // Seconds of decoding for each variant, in little memory.
    testkit::write_file(photos / "big.png", testkit::png_of_size(20000, 20000, true));
    testkit::write_file(photos / "small.png", testkit::png_of_size(64, 48, true));
    // The renders are not about the time limit: none a loaded machine could reach.
    Served s(home.path(), {"TAVRIN_TEST_RENDER_BUDGET_MS=3600000"});
    ASSERT_TRUE(s.client);
    auto& c = *s.client;
    const auto& a = c.address();
    ASSERT_EQ(c.invoke("roots_add", Json{{"path", photos.string()}})["ok"], true);
    ASSERT_EQ(c.invoke("scan_start", Json{{"channel", {{"channelId", 1}}}})["ok"], true);
    ASSERT_TRUE(wait_for_rows(c, 2));
    std::map<std::string, int64_t> ids;
    Json page = c.invoke("assets_query", Json{{"limit", 10}});
    for (const auto& row : page["result"]["rows"])
        ids[row["filename"].get<std::string>()] = row["id"].get<int64_t>();
    ASSERT_EQ(ids.size(), 2u);

    // Every render thread busy with the big picture, then nobody waits for it.
    {
        const auto before = render_thread_ticks(s.app.pid());
        std::vector<std::unique_ptr<RawConn>> leaving;
        for (std::string size : {"256", "1024", "2048"}) {
            leaving.push_back(std::make_unique<RawConn>(a));
            leaving.back()->send_all("GET /thumb/" + size + "/" + std::to_string(ids["big.png"]) +
                                     " HTTP/1.1\r\nHost: " + a.host + ":" +
                                     std::to_string(a.port) + "\r\nX-Tavrin-Token: " + a.token +
                                     "\r\n\r\n");
        }
        auto give_up = std::chrono::steady_clock::now() + 120s;
        for (;;) {
            // Each of the three has used CPU time since the requests were sent.
            auto now = render_thread_ticks(s.app.pid());
            bool all_busy = now.size() == 3;
            for (const auto& [name, ticks] : now)
                if (ticks <= (before.contains(name) ? before.at(name) : 0)) all_busy = false;
            if (all_busy) break;
            ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the renders did not start";
            std::this_thread::sleep_for(20ms);
        }
    }
    // The clients have left: the render threads come to rest. Had the renders
    // gone on, they would rest only once finished, and their thumbnails (or
    // the files they wrote for nobody) would be in the cache.
    ASSERT_TRUE(render_threads_rest(s.app.pid())) << "the renders did not stop";
    const fs::path thumbs = home / "xdg-cache" / "com.tavrin.app" / "thumbs";
    EXPECT_EQ(cache_files(thumbs), std::vector<std::string>{});
    EXPECT_EQ(c.get("/thumb/256/" + std::to_string(ids["small.png"])).status, 200);
    // A render stopped for a client that left is not a failure of the file.
    EXPECT_EQ(c.get("/thumb/256/" + std::to_string(ids["big.png"])).status, 200);
    EXPECT_EQ(cache_files(thumbs).size(), 2u);
}
