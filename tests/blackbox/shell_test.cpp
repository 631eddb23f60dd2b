// The headless application over its loopback bridge: commands, refusals, the
// token, the event stream, the scripted dialogs, the opener and the exit.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <thread>

#include "blackbox/served.hpp"
#include "lib/json.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"
#include "index/migrations.hpp"

using namespace tavrin;
using namespace std::chrono_literals;
using testkit::AppProcess;
using testkit::BridgeClient;
using testkit::Served;
using testkit::ServingAddress;
namespace fs = std::filesystem;

namespace {

// A program that appends its arguments, one per line, to `log`, and exits with `status`.
void fake_program(const fs::path& path, const fs::path& log, int status = 0) {
    // The script logs "$0" before its arguments, so the first line of a record is the path the
    // program was started by. A line "--" closes the record; printf needs its own "--" in front
    // because that format starts with a dash. The exit comes last, so a call made to fail is
    // logged too. The log path stands in single quotes and must not contain one.
    testkit::write_file(path,
                        "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done >> '" +
                            log.string() + "'\nprintf -- '--\\n' >> '" + log.string() + "'\nexit " +
                            std::to_string(status) + "\n");
    ::chmod(path.c_str(), 0755);
}

// Waits until `log` holds `count` calls (a minute at most: the helper programs
// start as slowly as a loaded machine starts them); returns the calls, each a
// list of lines.
std::vector<std::vector<std::string>> calls(const fs::path& log, std::size_t count) {
    std::vector<std::vector<std::string>> out;
    for (auto give_up = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < give_up;) {
        // Each round reads the whole log again, so the records of the round before are dropped
        // first or they would be counted twice.
        out.clear();
        std::string text = fs::exists(log) ? testkit::read_file(log) : "";
        std::vector<std::string> cur;
        std::size_t start = 0;
        // Only lines that end in a newline are taken. A line the helper is still writing waits for
        // the next round.
        for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
            std::string line = text.substr(start, nl - start);
            // A record counts once its closing "--" is there; lines after the last one stay in
            // `cur` and are not returned.
            if (line == "--") {
                out.push_back(cur);
                cur.clear();
            } else {
                cur.push_back(line);
            }
        }
        // More calls than asked for are returned as well, and after the minute runs out fewer may
        // be, so callers check the size before they index.
        if (out.size() >= count) break;
        std::this_thread::sleep_for(25ms);
    }
    return out;
}

}  // namespace

TEST(Shell, ServingLineAppInfoAndRefusals) {
    testkit::TempDir home;
    Served s(home.path());
    ASSERT_TRUE(s.client);
    // Exactly one serving line.
    const std::string& out = s.app.output();
    EXPECT_EQ(out.find("Tavrin serving at "), out.rfind("Tavrin serving at "));

    Json info = s.client->invoke("app_info");
    ASSERT_EQ(info["ok"], true) << info.dump();
    const Json& r = info["result"];
    // The keys are compared as a list, so their order in the reply is checked along with their
    // names.
    std::vector<std::string> keys;
    for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"productName", "version", "schemaVersion",
                                              "databasePath", "shellVersion", "homePath"}));
    EXPECT_EQ(r["productName"], "Tavrin");
    EXPECT_EQ(r["version"], "0.1.4");
    // Compared with the program's own constant, so a new migration needs no edit here, while the
    // version text above is a literal and does.
    EXPECT_EQ(r["schemaVersion"], index::kSchemaVersion);
    EXPECT_EQ(r["databasePath"], (AppProcess::data_dir(home.path()) / "library.sqlite").string());
    EXPECT_TRUE(r["shellVersion"].is_string());
    EXPECT_EQ(r["homePath"], home.path().string());

    // Command names are case-sensitive. Whole replies are compared as text, so the order of the
    // fields counts as well.
    EXPECT_EQ(s.client->invoke("App_info").dump(),
              R"({"ok":false,"error":"Command App_info not found"})");
    EXPECT_EQ(
        s.client->invoke("reveal_path").dump(),
        R"({"ok":false,"error":"invalid args `path` for command `reveal_path`: command reveal_path missing required key path"})");
    // Argument names are case-sensitive too: "assetid" does not stand for "assetId", which is
    // reported as missing.
    EXPECT_EQ(
        s.client->invoke("edit_get", Json{{"assetid", 1}}).dump(),
        R"({"ok":false,"error":"invalid args `assetId` for command `edit_get`: command edit_get missing required key assetId"})");
    // A key that is present with the wrong type gets another message than a missing one, and it
    // quotes the value.
    EXPECT_EQ(
        s.client->invoke("reveal_path", Json{{"path", 5}}).dump(),
        R"({"ok":false,"error":"invalid args `path` for command `reveal_path`: invalid type: integer `5`, expected a string"})");
}

TEST(Shell, StrangersAreTurnedAway) {
    testkit::TempDir home;
    Served s(home.path());
    ASSERT_TRUE(s.client);
    int port = s.client->address().port;
    const std::string& host = s.client->address().host;
    const std::string& token = s.client->address().token;
    // Right address and a real command, but no token: refused with an empty body, so the reply
    // gives no reason.
    auto no_token = testkit::http_request(host, port, "POST", "/ipc/app_info", {}, "{}");
    EXPECT_EQ(no_token.status, 403);
    EXPECT_EQ(no_token.body, "");
    // The token alone is not enough: with a Host header that names another host the same request
    // is refused.
    auto foreign =
        testkit::http_request(host, port, "POST", "/ipc/app_info",
                              {{"X-Tavrin-Token", token}, {"Host", "photos.example"}}, "{}");
    EXPECT_EQ(foreign.status, 403);
    EXPECT_EQ(foreign.body, "");
    // Without the token this path gives 403 and with it 404, so a caller lacking the token cannot
    // tell whether an item exists.
    EXPECT_EQ(testkit::http_request(host, port, "GET", "/face/1").status, 403);
    // With the token: a media route nobody serves, or an item that is not there.
    EXPECT_EQ(s.client->get("/face/1").status, 404);
    // The page itself takes the token from the query string and answers with a cookie. HttpOnly
    // keeps that cookie from page scripts, and SameSite=Strict keeps browsers from sending it with
    // requests that come from other sites.
    auto page = testkit::http_request(host, port, "GET", "/?token=" + token);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.header("Set-Cookie").find("HttpOnly; SameSite=Strict"), std::string::npos);
}

TEST(Shell, EventStreamOpens) {
    testkit::TempDir home;
    Served s(home.path());
    ASSERT_TRUE(s.client);
    testkit::EventStream stream(s.client->address());
    EXPECT_TRUE(stream.wait_connected());
}

TEST(Shell, QuitEndsTheProcessCleanly) {
    testkit::TempDir home;
    Served s(home.path());
    ASSERT_TRUE(s.client);
    // The reply has to arrive in full before the process goes away.
    EXPECT_EQ(s.client->invoke("app_quit").dump(), R"({"ok":true,"result":null})");
    // No signal is sent, so the command alone must end the process. Waiting first also means the
    // session file is read in its final state.
    int status = s.app.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << s.app.output();
    auto marker = SortedJson::parse(
        testkit::read_file(AppProcess::data_dir(home.path()) / "diagnostics" / "session.json"));
    EXPECT_TRUE(marker["cleanAt"].is_number_integer());
}

TEST(Shell, FolderDialogAnswersFromTheCommandLine) {
    testkit::TempDir home;
    // The scripted answers are used up in command-line order, one for each dialog. A colon
    // separates several folders within one answer.
    Served s(home.path(), {},
             {"--serve", "--dialog-answer", "/photos/2024:/photos/2025", "--dialog-answer", "",
              "--dialog-answer", "/backup"});
    ASSERT_TRUE(s.client);
    // With "multiple" the result is an array; without it, as in the third dialog, it is a bare
    // string.
    EXPECT_EQ(s.client->post("/dialog/open", R"({"multiple":true,"title":"添加来源"})").body,
              R"({"ok":true,"result":["/photos/2024","/photos/2025"]})");
    EXPECT_EQ(s.client->post("/dialog/open", R"({"multiple":false})").body,
              R"({"ok":true,"result":null})");
    EXPECT_EQ(s.client->post("/dialog/open", R"({"multiple":false,"defaultPath":"/"})").body,
              R"({"ok":true,"result":"/backup"})");
    // The fourth dialog finds all three answers used and gets null at once instead of waiting for
    // someone to choose.
    EXPECT_EQ(s.client->post("/dialog/open", "{}").body, R"({"ok":true,"result":null})");
}

TEST(Shell, RelativeDialogAnswerIsRefusedAtLaunch) {
    testkit::TempDir home;
    // The answer is not an absolute path. The process must end by itself with status 2, since the
    // test sends no signal.
    AppProcess app(home.path(), {"--serve", "--dialog-answer", "photos"});
    int status = app.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << app.output();
}

TEST(Shell, OpenerGetsUrisNeverOptions) {
    testkit::TempDir home;
    testkit::TempDir bin;
    // Both fake programs write to one log, so the order of calls between them can be checked.
    fs::path log = bin / "calls.log";
    fake_program(bin / "xdg-open", log);
    fake_program(bin / "gdbus", log, 1);  // no file manager on the bus: the folder opens instead
    // The folder with the fakes comes first in PATH, so they are found before any real xdg-open or
    // gdbus.
    Served s(home.path(), {"PATH=" + bin.path().string() + ":" + std::string(std::getenv("PATH"))});
    ASSERT_TRUE(s.client);

    // The language is trimmed, matched without regard to case and cut to its first part: " ZH-cn "
    // becomes "zh" in the address.
    EXPECT_EQ(s.client->invoke("app_open_website", Json{{"page", "download"}, {"lang", " ZH-cn "}})
                  .dump(),
              R"({"ok":true,"result":null})");
    // The reply does not show that the helper has run yet, so the log is polled.
    auto c = calls(log, 1);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0], (std::vector<std::string>{(bin / "xdg-open").string(),
                                              "https://tavrin.app/zh/download"}));

    fs::path odd = home / "-x 照片.jpg";
    testkit::write_file(odd, "x");
    EXPECT_EQ(s.client->invoke("reveal_path", Json{{"path", odd.string()}}).dump(),
              R"({"ok":true,"result":null})");
    // Three calls in all: the website from before, the gdbus attempt that exits with 1, and the
    // xdg-open that follows it.
    c = calls(log, 3);
    ASSERT_EQ(c.size(), 3u);
    std::string uri_dir = "file://" + home.path().string();
    EXPECT_EQ(c[1].back(), "");  // the startup id
    EXPECT_EQ(c[1][c[1].size() - 2], "['" + uri_dir + "/-x%20%E7%85%A7%E7%89%87.jpg']");
    EXPECT_EQ(c[1][0], (bin / "gdbus").string());
    // The fallback opens the containing folder, not the file.
    EXPECT_EQ(c[2], (std::vector<std::string>{(bin / "xdg-open").string(), uri_dir}));

    // With the file gone the command is refused, and the error is an object with a code, unlike
    // the plain strings for bad arguments.
    fs::remove(odd);
    EXPECT_EQ(
        s.client->invoke("reveal_path", Json{{"path", odd.string()}}).dump(),
        R"({"ok":false,"error":{"code":"not_found","message":"找不到：文件已经不在这个位置了"}})");
}
