// The bridge in this process, with a command table of its own, so that the
// paths through HTTP can be driven without the real commands.

#include "index/app_state.hpp"
#include "shell/bridge.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "commands/dispatch.hpp"
#include "media/thumb_protocol.hpp"
#include "shell/dialogs.hpp"
#include "shell/instance.hpp"
#include "shell/media.hpp"
#include "shell/scripted_dialogs.hpp"
#include "shell/security_policy.hpp"
#include "shell/shell_app.hpp"
#include "support/http_client.hpp"
#include "support/temp_dir.hpp"

using namespace tavrin;
using namespace tavrin::shell;
using namespace tavrin::commands;
using testkit::BridgeClient;
using testkit::EventStream;
using testkit::http_request;
namespace fs = std::filesystem;

namespace {

// Sends one app event, then n channel messages, then a closing app event, so a stream sees n + 2
// frames; the tests depend on exactly this order. With n of zero or less the loop is skipped and
// just the two app events remain.
Reply emit_and_send(const Context& cx, const CommandArgs& args) {
    auto ch = args.channel("channel");
    cx.app.emit("test://start", Json{{"n", args.integer("n")}});
    for (int i = 0; i < args.integer("n"); ++i) ch->send(Json{{"step", i}});
    cx.app.emit("test://done", nullptr);
    return Json(nullptr);
}

// Has no error path of its own: a missing or non-string `text` has to be turned into an error
// envelope by the argument reading around it, which is what the envelope test drives.
Reply echo(const Context&, const CommandArgs& args) {
    return Json(args.text("text"));
}

// The table is a function-local static, so the reference handed to the dispatcher stays valid for
// as long as the tests run. The names in the ArgSpec entries must match those the handlers look
// up, and the two entries cover both a Task command and an Inline one.
const std::vector<CommandSpec>& table() {
    static const std::vector<CommandSpec> t = {
        {"emit_and_send",
         Runs::Task,
         {ArgSpec{"channel", ArgKind::Channel}, ArgSpec{"n", ArgKind::Integer}},
         &emit_and_send},
        {"echo", Runs::Inline, {ArgSpec{"text", ArgKind::Text}}, &echo},
    };
    return t;
}

// GoogleTest builds a new fixture for each test, so the bridge, its token and its port are not
// shared between tests. Media routes, the dialog provider and the window raiser are set through
// free functions instead, which is why tests register what they need and clear some of it again.
struct BridgeTest : ::testing::Test {
    // Members are built in the order they are declared, not in the order written here, and the
    // later ones hold on to the earlier: app needs state, hub and loop, and the dispatcher needs
    // app, jobs and pool. Destruction runs backwards, so the bridge goes before the dispatcher its
    // callback uses. Keep this in mind when moving a member.
    BridgeTest()
        : state(std::make_shared<AppState>(index::Connection{}, "/tmp/library.sqlite",
                                           "/tmp/thumbs")),
          hub(EventHub::create()),
          app(state, hub, loop),
          pool(4),
          dispatcher(
              app, jobs, pool, [this](uint32_t id) { return hub->open_channel(id); }, table()),
          bridge(
              app,
              [this](std::string_view name, std::string_view body) {
                  // The way from HTTP into the command table: the bridge passes on the command
                  // name and the raw body, and the dispatcher does the parsing and builds the
                  // answer.
                  return dispatcher.answer_text(name, body);
              },
              hub, pool) {}

    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
        // bridge that did not start. TearDown still runs, so stop() is then called on such a
        // bridge too.
        ASSERT_TRUE(bridge.start());
        client.emplace(testkit::ServingAddress{bridge.port(), bridge.token(), bridge.address()});
    }
    void TearDown() override { bridge.stop(); }

    std::string host() const { return bridge.address() + ":" + std::to_string(bridge.port()); }

    std::shared_ptr<AppState> state;
    std::shared_ptr<EventHub> hub;
    EventLoop loop;
    ShellApp app;
    BlockingPool pool;
    JobStates jobs;
    Dispatcher dispatcher;
    Bridge bridge;
    // Optional because its address is read from the bridge after start(); it is empty until SetUp
    // has filled it, so it can't be used in the constructor.
    std::optional<BridgeClient> client;
};

}  // namespace

TEST_F(BridgeTest, UrlCarriesAFreshLongToken) {
    EXPECT_EQ(bridge.url(), "http://" + bridge.address() + ":" + std::to_string(bridge.port()) +
                                "/?token=" + bridge.token());
    EXPECT_TRUE(is_loopback_endpoint(bridge.endpoint()));
    // 64 characters, all lowercase hex digits, stand for 32 bytes. The refusal cases below rely on
    // this length when they build a wrong token of equal size and one that is a character short.
    EXPECT_EQ(bridge.token().size(), 64u);
    EXPECT_EQ(bridge.token().find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(BridgeTest, OnlyTheTokenHolderOnThisHostGetsIn) {
    const std::string token = bridge.token();
    // Each row is one request with the status it must get. `what` is there to name the row when a
    // check fails. The rows vary one thing at a time: how the token is carried, which Host is
    // named, and the path, since a token in the query counts for the page "/" but not for
    // "/events".
    struct Case {
        const char* what;
        std::string method, path;
        testkit::HeaderList headers;
        int status;
    } cases[] = {
        {"no token", "POST", "/ipc/echo", {}, 403},
        {"wrong token", "POST", "/ipc/echo", {{"X-Tavrin-Token", std::string(64, '0')}}, 403},
        {"short token", "POST", "/ipc/echo", {{"X-Tavrin-Token", token.substr(0, 63)}}, 403},
        {"foreign host",
         "POST",
         "/ipc/echo",
         {{"X-Tavrin-Token", token}, {"Host", "evil.test"}},
         403},
        {"localhost",
         "POST",
         "/ipc/echo",
         {{"X-Tavrin-Token", token}, {"Host", "localhost:" + std::to_string(bridge.port())}},
         403},
        {"token in query elsewhere", "GET", "/events?token=" + token, {}, 403},
        {"wrong page token", "GET", "/?token=nope", {}, 403},
        {"page without token", "GET", "/", {}, 403},
        {"media without token", "GET", "/thumb/256/1", {}, 403},
        {"preflight", "OPTIONS", "/ipc/echo", {{"Origin", "https://evil.test"}}, 403},
        {"cookie",
         "POST",
         "/ipc/echo",
         {{"Cookie", std::string("a=b; tavrin_token=") + token}},
         200},
        {"header", "POST", "/ipc/echo", {{"X-Tavrin-Token", token}}, 200},
    };
    for (const auto& c : cases) {
        auto r = http_request(bridge.address(), bridge.port(), c.method, c.path, c.headers, R"({"text":"hi"})");
        EXPECT_EQ(r.status, c.status) << c.what;
        if (c.status == 403) {
            // A refusal gives no reason in its body, so a caller can't learn from it whether the
            // token or the host was wrong.
            EXPECT_EQ(r.body, "") << c.what;
        }
        // Checked for the accepted requests as well: without this header a browser won't let a
        // script of another origin read the answer.
        EXPECT_FALSE(r.has_header("Access-Control-Allow-Origin")) << c.what;
    }
}

TEST_F(BridgeTest, FirstUrlSetsAStrictCookieAndServesThePage) {
    auto r = http_request(bridge.address(), bridge.port(), "GET", "/?token=" + bridge.token());
    ASSERT_EQ(r.status, 200);
    // Compared as a whole string, so a changed or added attribute fails the test. HttpOnly keeps
    // the token from page scripts, SameSite=Strict keeps it off requests started by other sites,
    // and with no Expires or Max-Age it lasts for the browser session.
    EXPECT_EQ(r.header("Set-Cookie"),
              "tavrin_token=" + bridge.token() + "; Path=/; HttpOnly; SameSite=Strict");
    EXPECT_EQ(r.header("Content-Security-Policy"), page_security_policy());
    EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(r.body.find("<title>Tavrin</title>"), std::string::npos);
    // Reloads carry the cookie only.
    auto again =
        http_request(bridge.address(), bridge.port(), "GET", "/", {{"Cookie", "tavrin_token=" + bridge.token()}});
    EXPECT_EQ(again.status, 200);
    // The cookie is handed out in exchange for the token in the URL; a request that already
    // carries it gets the page without a second Set-Cookie.
    EXPECT_FALSE(again.has_header("Set-Cookie"));
    // The client holds the token, so this gets past the 403 check and shows how an unknown asset
    // is answered.
    EXPECT_EQ(client->get("/assets/missing.js").status, 404);
}

TEST_F(BridgeTest, CommandAnswersAreJsonEnvelopes) {
    auto r = client->post("/ipc/echo", R"({"text":"你好"})");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.body, R"({"ok":true,"result":"你好"})");
    // The page sees this text, so the wording is pinned, with the argument, the command and the
    // offending value in it.
    EXPECT_EQ(
        client->post("/ipc/echo", R"({"text":1})").body,
        R"({"ok":false,"error":"invalid args `text` for command `echo`: invalid type: integer `1`, expected a string"})");
    // Command names are matched by case: `Echo` is not `echo`. The name is looked up before any
    // arguments matter, so the empty object is not what fails here.
    EXPECT_EQ(client->post("/ipc/Echo", "{}").body,
              R"({"ok":false,"error":"Command Echo not found"})");
    // A body that isn't JSON still gets a JSON envelope. Just its shape is checked, so the
    // parser's wording may change.
    auto bad = Json::parse(client->post("/ipc/echo", "{").body);
    EXPECT_EQ(bad["ok"], false);
    EXPECT_TRUE(bad["error"].is_string());
}

TEST_F(BridgeTest, EventAndChannelMessagesArriveInOrder) {
    EventStream stream(client->address());
    ASSERT_TRUE(stream.wait_connected());
    auto answer = client->invoke("emit_and_send", Json{{"channel", {{"channelId", 42}}}, {"n", 5}});
    EXPECT_EQ(answer.dump(), R"({"ok":true,"result":null})");
    // Seven frames for n = 5: the start event, five channel messages and the done event. App
    // events and channel messages share one stream, which is what makes their order relative to
    // each other observable.
    auto frames = stream.wait_frames(7);
    ASSERT_EQ(frames.size(), 7u);
    EXPECT_EQ(frames[0].event, "app");
    EXPECT_EQ(frames[0].data, R"({"event":"test://start","payload":{"n":5}})");
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(frames[1 + i].event, "channel");
        // `index` is the bridge's own count of messages on a channel, starting at 0, while `step`
        // comes from the command. They agree here because the command counts from 0 as well.
        EXPECT_EQ(frames[1 + i].data,
                  Json({{"id", 42}, {"index", i}, {"message", {{"step", i}}}}).dump());
    }
    EXPECT_EQ(frames[6].data, R"({"event":"test://done","payload":null})");
}

TEST_F(BridgeTest, StreamOpenedAfterTheCallStillGetsTheChannel) {
    client->invoke("emit_and_send", Json{{"channel", {{"channelId", 1}}}, {"n", 3}});
    EventStream late(client->address());
    auto frames = late.wait_frames(3);
    ASSERT_EQ(frames.size(), 3u);
    for (const auto& f : frames) EXPECT_EQ(f.event, "channel");
    EXPECT_EQ(Json::parse(frames[2].data)["index"], 2);
}

TEST_F(BridgeTest, MediaRoutesRunTheirHandlers) {
    register_media_route("thumb", [](AppHandle&, const MediaRequest& req) {
        MediaResponse r;
        // Content-Length has to stay the last entry, since the HEAD branch below changes it
        // through headers.back().
        r.headers = {{"Content-Type", "image/jpeg"},
                     {"X-Seen", req.method + " " + req.path},
                     {"Content-Length", "999"}};  // the server writes the true length
        r.body = req.method == "HEAD" ? "" : "JPEGDATA";
        // An answer to HEAD has no body to measure, so the handler's own length must be passed on:
        // 8, the size of "JPEGDATA". For GET the server replaces the wrong 999 with that same 8.
        if (req.method == "HEAD") r.headers.back().second = "8";
        return r;
    });
    register_media_route("video", [](AppHandle&, const MediaRequest& req) {
        MediaResponse r;
        r.headers = {{"Content-Type", "video/mp4"}, {"Accept-Ranges", "bytes"}};
        if (req.range == "bytes=2-3") {
            r.status = 206;
            r.headers.emplace_back("Content-Range", "bytes 2-3/10");
            r.body = "cd";
        } else {
            r.body = "abcdefghij";
        }
        return r;
    });
    register_media_route("edit", [](AppHandle&, const MediaRequest& req) -> MediaResponse {
        // The handler gets the path with the route name and its slash removed, so "/edit/bad"
        // arrives as "bad". Other paths throw, to show that an exception ends as a 500 for that
        // request.
        if (req.path == "bad") return MediaResponse{400, {}, {}};
        throw std::runtime_error("render failed");
    });

    auto thumb = client->get("/thumb/256/17?v=1700000000");
    EXPECT_EQ(thumb.status, 200);
    EXPECT_EQ(thumb.body, "JPEGDATA");
    // The query `?v=1700000000` is cut off before the handler sees the path.
    EXPECT_EQ(thumb.header("X-Seen"), "GET 256/17");
    EXPECT_EQ(thumb.header("Content-Length"), "8");
    EXPECT_EQ(thumb.header("Content-Type"), "image/jpeg");

    auto head = client->head("/thumb/256/17");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(head.header("X-Seen"), "HEAD 256/17");
    EXPECT_EQ(head.header("Content-Length"), "8");

    // The route answers the range; the server passes its answer on unchanged.
    auto part = client->get("/video/5", {{"Range", "bytes=2-3"}});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, "cd");
    EXPECT_EQ(part.header("Content-Range"), "bytes 2-3/10");
    EXPECT_EQ(client->get("/video/5").body, "abcdefghij");

    EXPECT_EQ(client->get("/edit/bad").status, 400);
    auto failed = client->get("/edit/256/3");
    EXPECT_EQ(failed.status, 500);
    // The exception's text, "render failed", must not reach the client.
    EXPECT_EQ(failed.body, "");
}

TEST_F(BridgeTest, FolderDialogAnswersNullOnePathOrMany) {
    // The script gives one answer per dialog, in order: two folders, a cancelled dialog, two
    // folders again. The fourth request finds the script used up and is answered like a cancelled
    // one.
    set_folder_dialog_provider(
        scripted_folder_dialogs({std::vector<std::string>{"/photos/a", "/photos/b"}, std::nullopt,
                                 std::vector<std::string>{"/photos/c", "/photos/d"}}));
    EXPECT_EQ(client->post("/dialog/open", R"({"multiple":true,"title":"选择"})").body,
              R"({"ok":true,"result":["/photos/a","/photos/b"]})");
    EXPECT_EQ(client->post("/dialog/open", R"({"multiple":false})").body,
              R"({"ok":true,"result":null})");
    // Without `multiple` the result is a single string, not a list: of the scripted /photos/c and
    // /photos/d the first is taken. A null defaultPath counts as not given.
    EXPECT_EQ(client->post("/dialog/open", R"({"defaultPath":null})").body,
              R"({"ok":true,"result":"/photos/c"})");
    EXPECT_EQ(client->post("/dialog/open", "{}").body, R"({"ok":true,"result":null})");
    EXPECT_EQ(Json::parse(client->post("/dialog/open", R"({"multiple":"yes"})").body)["ok"], false);
    // The provider is set for the whole process, so it is taken out again to keep the script from
    // answering dialogs in later tests.
    set_folder_dialog_provider(nullptr);
}

// Range headers reach the media routes whatever the server itself thinks of them,
// and route paths are read as sent, before any percent-decoding.
TEST_F(BridgeTest, MediaRoutesReadRangeAndPathThemselves) {
    testkit::TempDir dir;
    fs::path movie = dir.path() / "m.mp4";
    testkit::write_file(movie, std::string(100, 'v'));
    // The path is captured by value because the registered handler outlives this test's local
    // variables.
    register_media_route("video", [movie](AppHandle&, const MediaRequest& req) {
        if (!media::parse_id_path(req.path)) return MediaResponse{400, {}, {}};
        return media::serve_video_range(movie, std::nullopt, std::nullopt, req.range,
                                        req.method == "HEAD", std::nullopt);
    });
    register_media_route("thumb", [](AppHandle&, const MediaRequest& req) {
        if (!media::parse_variant_id_path(req.path)) return MediaResponse{400, {}, {}};
        return media::jpeg_response("JPEGDATA");
    });

    struct Case {
        std::string range;
        int status;
        std::string content_range;
        std::size_t length;
    } cases[] = {
        {"bytes=+5-+9", 206, "bytes 5-9/100", 5},
        {"bytes=abc", 416, "bytes */100", 0},
        {"bytes=9-5", 416, "bytes */100", 0},
        {"bytes=0-1,5-6", 416, "bytes */100", 0},
        {"items=0-1", 416, "bytes */100", 0},
        {"bytes=0-9\x80", 200, "", 100},  // not a visible ASCII text: counts as absent
        {"bytes=-10", 206, "bytes 90-99/100", 10},
    };
    for (const auto& c : cases) {
        auto r = client->get("/video/1", {{"Range", c.range}});
        EXPECT_EQ(r.status, c.status) << c.range;
        EXPECT_EQ(r.header("Content-Range"), c.content_range) << c.range;
        EXPECT_EQ(r.body.size(), c.length) << c.range;
    }
    auto head = client->head("/video/1", {{"Range", "bytes=+0-+9"}});
    EXPECT_EQ(head.status, 206);
    // HEAD with a range reports the length of the part, bytes 0 to 9, not that of the whole file.
    EXPECT_EQ(head.header("Content-Length"), "10");

    // A stray Range on a thumbnail is no reason to refuse the image.
    for (const char* range : {"bytes=abc", "bytes=5-1", "bytes=0-3"}) {
        auto thumb = client->get("/thumb/256/1", {{"Range", range}});
        EXPECT_EQ(thumb.status, 200) << range;
        EXPECT_EQ(thumb.body, "JPEGDATA") << range;
    }
    // Without the token a bad Range is still a 403, never a 416.
    auto stranger = http_request(bridge.address(), bridge.port(), "GET", "/video/1",
                                 {{"Host", host()}, {"Range", "bytes=abc"}});
    EXPECT_EQ(stranger.status, 403);

    // "%31" is an encoded "1" and "%74" an encoded "t". As neither is decoded, the first path
    // doesn't parse as an id and the second names no route; both end as 400.
    EXPECT_EQ(client->get("/thumb/256/%31").status, 400);
    EXPECT_EQ(client->get("/%74humb/256/1").status, 400);
    EXPECT_EQ(client->get("/thumb/256/1?v=2").status, 200);
}

TEST(RequestFramingTest, HeadAndBodyAreBounded) {
    using F = RequestFraming;
    const std::string get = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
    std::string many_lines = "GET / HTTP/1.1\r\n";
    // 101 short header lines and no blank line at the end: the count of lines must be enough to
    // refuse the head, without waiting for it to be finished.
    for (int i = 0; i < 101; ++i) many_lines += "X-" + std::to_string(i) + ": 1\r\n";
    struct Case {
        const char* what;
        std::string bytes;
        F::State state;
        // Bytes of head and declared body together, for instance 43 + 5 = 48 for "body still
        // coming", though just two body bytes have arrived. Bytes beyond it belong to the next
        // request. A 0 in the table means the total isn't checked for that row.
        std::size_t total;
    } cases[] = {
        {"partial head", "GET / HTTP/1.1\r\nHost:", F::Incomplete, 0},
        {"whole GET", get, F::Complete, get.size()},
        {"GET and the next request's start", get + "GET", F::Complete, get.size()},
        {"body still coming", "POST /ipc/a HTTP/1.1\r\nContent-Length: 5\r\n\r\n{}", F::Incomplete,
         48},
        {"whole POST", "POST /ipc/a HTTP/1.1\r\ncontent-length:  2 \r\n\r\n{}", F::Complete, 47},
        {"head too long", "GET / HTTP/1.1\r\nX: " + std::string(40000, 'a'), F::HeadTooLarge, 0},
        {"too many lines", many_lines, F::HeadTooLarge, 0},
        {"body too long", "POST /ipc/a HTTP/1.1\r\nContent-Length: 4194305\r\n\r\n",
         F::BodyTooLarge, 0},
        {"chunked", "POST /ipc/a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", F::Unsupported,
         0},
        {"two lengths", "POST /ipc/a HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
         F::Unsupported, 0},
        {"signed length", "POST /ipc/a HTTP/1.1\r\nContent-Length: -1\r\n\r\n", F::Unsupported, 0},
        // A whole diagnostics report, escaped, only for the two commands that carry one.
        {"report to save", "POST /ipc/diagnostics_save HTTP/1.1\r\nContent-Length: 13631488\r\n\r\n",
         F::Incomplete, 0},
        {"report to send", "POST /ipc/diagnostics_send?x HTTP/1.1\r\nContent-Length: 13631488\r\n\r\n",
         F::Incomplete, 0},
        {"report too long", "POST /ipc/diagnostics_send HTTP/1.1\r\nContent-Length: 13631489\r\n\r\n",
         F::BodyTooLarge, 0},
        {"report size to another command",
         "POST /ipc/diagnostics_preview HTTP/1.1\r\nContent-Length: 4194305\r\n\r\n", F::BodyTooLarge, 0},
        {"report size as a GET", "GET /ipc/diagnostics_send HTTP/1.1\r\nContent-Length: 4194305\r\n\r\n",
         F::BodyTooLarge, 0},
        {"report command in the query only",
         "POST /ipc/a?/ipc/diagnostics_send HTTP/1.1\r\nContent-Length: 4194305\r\n\r\n",
         F::BodyTooLarge, 0},
    };
    // The body limit is 4 MiB (4194304 bytes), so 4194305 is one too many. A POST to one of the
    // two report commands may have 13 MiB (13631488). The limit is judged by method and path as
    // soon as the head is complete, before the body arrives, and a query such as "?x" neither
    // grants nor removes it.
    for (const auto& c : cases) {
        RequestFraming f = frame_request(c.bytes);
        EXPECT_EQ(f.state, c.state) << c.what;
        if (c.total) EXPECT_EQ(f.total, c.total) << c.what;
    }
    // The token a head carries, before its body has come.
    std::string head =
        "POST /ipc/diagnostics_send HTTP/1.1\r\nx-tavrin-token:  a1 \r\nCookie: b=2; tavrin_token=c3\r\n"
        "Cookie: tavrin_token = d4;x=1\r\nContent-Length: 9\r\n\r\n{\"a\":";
    // Values come in the order they stand in the head, from the header and from every Cookie line,
    // with the header name matched in any case and the spaces trimmed. They are views into `head`,
    // which must outlive them.
    EXPECT_EQ(head_values(head, "X-Tavrin-Token", "tavrin_token"),
              (std::vector<std::string_view>{"a1", "c3", "d4"}));
    // `body` is the declared length, 9, although just the five bytes {"a": have come so far.
    EXPECT_EQ(frame_request(head).body, 9u);
}

// Cookies aren't separated by port, so a page from another server on the same address can send
// this one's cookie along. Every row therefore carries a valid token, and Origin, Sec-Fetch-Site
// or the content type has to decide.
TEST_F(BridgeTest, PagesOfOtherOriginsCannotCallCommands) {
    const std::string token = bridge.token();
    const std::string self = "http://" + host();
    // Nothing needs to listen on this port: it is used just as text in the Origin header.
    const std::string other_port =
        "http://" + bridge.address() + ":" + std::to_string(bridge.port() + 1);
    auto cookie = testkit::HeaderList::value_type{"Cookie", "tavrin_token=" + token};
    struct Case {
        const char* what;
        std::string path;
        testkit::HeaderList headers;
        int status;
    } cases[] = {
        {"same origin", "/ipc/echo", {cookie, {"Origin", self}, {"Sec-Fetch-Site", "same-origin"}},
         200},
        {"another port", "/ipc/echo", {cookie, {"Origin", other_port}}, 403},
        {"another local server", "/ipc/echo", {cookie, {"Origin", "http://127.0.0.1:8000"}}, 403},
        {"null origin", "/ipc/echo", {cookie, {"Origin", "null"}}, 403},
        {"same site", "/ipc/echo", {cookie, {"Sec-Fetch-Site", "same-site"}}, 403},
        {"cross site", "/ipc/echo", {cookie, {"Sec-Fetch-Site", "cross-site"}}, 403},
        {"text body", "/ipc/echo", {cookie, {"Content-Type", "text/plain"}}, 415},
        {"form body",
         "/ipc/echo",
         {cookie, {"Content-Type", "application/x-www-form-urlencoded"}},
         415},
        {"json with charset",
         "/ipc/echo",
         {cookie, {"Content-Type", "application/json; charset=utf-8"}},
         200},
        {"dialog from elsewhere", "/dialog/open", {cookie, {"Origin", other_port}}, 403},
    };
    for (const auto& c : cases) {
        auto r = http_request(bridge.address(), bridge.port(), "POST", c.path, c.headers,
                              R"({"text":"hi"})");
        EXPECT_EQ(r.status, c.status) << c.what;
        if (c.status != 200) EXPECT_EQ(r.body, "") << c.what;
    }
    // The event stream is a GET and carries command results too, so the same origin check has to
    // cover it and not just the POST routes.
    auto events = http_request(bridge.address(), bridge.port(), "GET", "/events",
                               {cookie, {"Sec-Fetch-Site", "cross-site"}});
    EXPECT_EQ(events.status, 403);
    // No page may frame this one.
    auto page = client->get("/");
    EXPECT_NE(page.header("Content-Security-Policy").find("frame-ancestors 'none'"),
              std::string::npos);
}

TEST(BridgeEndpointTest, KeptPairIsReusedWhenFreeAndReplacedWhenTaken) {
    auto state =
        std::make_shared<AppState>(index::Connection{}, "/tmp/library.sqlite", "/tmp/thumbs");
    auto hub = EventHub::create();
    EventLoop loop;
    ShellApp app(state, hub, loop);
    BlockingPool pool(1);
    auto invoke = [](std::string_view, std::string_view) { return Json::object(); };
    Bridge first(app, invoke, hub, pool);
    ASSERT_TRUE(first.start());
    BridgeEndpoint kept = first.endpoint();
    EXPECT_TRUE(is_loopback_endpoint(kept));
    // Taken by the running bridge: the second one gets a pair of its own.
    Bridge second(app, invoke, EventHub::create(), pool);
    // A taken endpoint is not an error: start() still succeeds, but with another pair, so callers
    // must read endpoint() again instead of assuming the one they passed in.
    ASSERT_TRUE(second.start(kept));
    EXPECT_NE(second.endpoint(), kept);
    second.stop();
    // The first bridge has to release the pair before the third asks for it.
    first.stop();
    // Free again: the same pair, so the page keeps its origin.
    Bridge third(app, invoke, EventHub::create(), pool);
    ASSERT_TRUE(third.start(kept));
    EXPECT_EQ(third.endpoint(), kept);
    third.stop();
    // Anything but an address of 127.0.0.0/8 is not taken from the file.
    for (auto bad : {BridgeEndpoint{"0.0.0.0", kept.port}, BridgeEndpoint{"10.0.0.1", 80},
                     BridgeEndpoint{"127.0.0.255", 80}, BridgeEndpoint{"127.0.0.1", 0},
                     BridgeEndpoint{"localhost", 80}})
        EXPECT_FALSE(is_loopback_endpoint(bad)) << bad.address;
}

// A later launch on the same data folder reaches this one with the raise key it
// finds there: the key brings the window forward and opens nothing else.
TEST_F(BridgeTest, AnotherLaunchCanOnlyBringTheWindowForward) {
    testkit::TempDir data;
    ASSERT_TRUE(record_running_instance(data.path(), bridge.endpoint(), bridge.raise_key()));
    // Masking with perms::all leaves the permission bits alone, and they must be exactly read and
    // write for the owner: the file holds the raise key, which other users of the machine
    // shouldn't read.
    EXPECT_EQ(fs::status(data / "instance.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // The record carries the raise key but never the token, so reading it gives no access to
    // commands.
    EXPECT_EQ(testkit::read_file(data / "instance.json").find(bridge.token()), std::string::npos);

    // Headless: nothing to bring forward.
    EXPECT_FALSE(raise_running_instance(data.path()));
    // Atomic because the raiser is called while the bridge answers a request, which can be on
    // another thread than the test's.
    std::atomic<int> raised{0};
    set_window_raiser([&] { ++raised; });
    EXPECT_TRUE(raise_running_instance(data.path()));
    EXPECT_EQ(raised.load(), 1);

    const std::string key = bridge.raise_key();
    struct Case {
        const char* what;
        std::string method, path;
        testkit::HeaderList headers;
        int status;
    } cases[] = {
        {"the key opens no command", "POST", "/ipc/echo", {{kRaiseHeader, key}}, 403},
        {"nor the page", "GET", "/", {{kRaiseHeader, key}}, 403},
        {"nor media", "GET", "/thumb/256/1", {{kRaiseHeader, key}}, 403},
        {"wrong key", "POST", kRaisePath, {{kRaiseHeader, std::string(64, '0')}}, 403},
        {"no key", "POST", kRaisePath, {}, 403},
        {"a page's request", "POST", kRaisePath, {{kRaiseHeader, key}, {"Origin", "http://127.0.0.1:8000"}}, 403},
        {"another host name", "POST", kRaisePath, {{kRaiseHeader, key}, {"Host", "localhost"}}, 403},
        {"as a GET", "GET", kRaisePath, {{kRaiseHeader, key}}, 403},
        {"the key", "POST", kRaisePath, {{kRaiseHeader, key}}, 204},
    };
    for (const auto& c : cases) {
        auto r = http_request(bridge.address(), bridge.port(), c.method, c.path, c.headers, R"({"text":"hi"})");
        EXPECT_EQ(r.status, c.status) << c.what;
    }
    // One from the direct call above and one from the last row; the eight refused rows must not
    // have called the raiser.
    EXPECT_EQ(raised.load(), 2);
    // The raiser refers to the local `raised`, so it has to be removed before this test returns.
    set_window_raiser(nullptr);

    // A record with another key (a launch before this one) gets nowhere.
    ASSERT_TRUE(record_running_instance(data.path(), bridge.endpoint(), std::string(64, 'f')));
    EXPECT_FALSE(raise_running_instance(data.path()));
    EXPECT_EQ(raised.load(), 2);
}
