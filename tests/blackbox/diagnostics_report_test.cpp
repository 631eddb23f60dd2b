// Diagnostics reports over the loopback bridge: the preview's shape and
// redaction, saving into Downloads, sending to a loopback stub of the service
// with its history, and a kill in the middle of a save.

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>

#include <deque>
#include <regex>
#include <thread>

#include "served.hpp"
#include "support/temp_dir.hpp"
#include "index/migrations.hpp"

using namespace tavrin;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

struct Service {
    Service() {
        server.Post("/d", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mu);
            ++posts;
            res.status = statuses.empty() ? 200 : statuses.front();
            if (!statuses.empty()) statuses.pop_front();
            ok_header = ok_header && req.get_header_value("X-Tavrin-Report").size() > 0;
        });
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Service() {
        server.stop();
        thread.join();
    }
    std::string env() const {
        return "TAVRIN_DIAGNOSTICS_API=http://127.0.0.1:" + std::to_string(port) + "/d";
    }
    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::mutex mu;
    std::deque<int> statuses;
    int posts = 0;
    bool ok_header = true;
};

}  // namespace

TEST(DiagnosticsOverBridge, PreviewIsCompleteAndRedacted) {
    testkit::TempDir home, outside;
    fs::create_directories(home / "Photos");
    const std::string inside_root = (home / "Photos").string();
    const std::string outside_root = outside.path().string();
    fs::path logs = testkit::AppProcess::data_dir(home.path()) / "logs";
    fs::create_directories(logs);
    testkit::write_file(logs / "old.log", "open " + inside_root + "/a.jpg and " + outside_root +
                                              "/b.jpg, " + home.path().string() +
                                              "/c.txt /home/other/d /media/e gps_lon=-0.1278,\n");
    testkit::Served s(home.path());
    for (const auto& root : {inside_root, outside_root})
        ASSERT_EQ(s.client->invoke("roots_add", Json{{"path", root}})["ok"], true);

    auto first = s.client->invoke("diagnostics_preview");
    ASSERT_EQ(first["ok"], true) << first.dump();
    const Json& r = first["result"];
    std::vector<std::string> keys;
    for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"reportId", "json", "bytes"}));
    std::string text = r["json"];
    EXPECT_EQ(r["bytes"], text.size());
    Json report = Json::parse(text);
    keys.clear();
    for (auto it = report.begin(); it != report.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "formatVersion", "reportId", "generatedAt", "summary", "session",
                        "environment", "features", "index", "issues", "scan", "errors", "crashes",
                        "actions", "logs", "settings", "update", "install", "truncated",
                        "droppedBytes"}));
    EXPECT_TRUE(report["scan"].is_null());
    EXPECT_EQ(report["truncated"], false);
    EXPECT_EQ(report["droppedBytes"], 0);
    EXPECT_EQ(report["index"]["roots"], 2);
    std::regex id_form("^r[0-9]+-[0-9a-f]{8}$");
    EXPECT_TRUE(std::regex_match(r["reportId"].get<std::string>(), id_form));
    auto second = s.client->invoke("diagnostics_preview");
    EXPECT_TRUE(std::regex_match(second["result"]["reportId"].get<std::string>(), id_form));
    EXPECT_NE(second["result"]["reportId"], r["reportId"]);

    EXPECT_EQ(text.find(home.path().string()), std::string::npos);
    EXPECT_EQ(text.find(outside_root), std::string::npos);
    std::string old_log;
    for (const auto& f : report["logs"])
        if (f["name"] == "old.log") old_log = f["content"];
    // Ordinals follow the roots as they are listed: by path.
    const std::string in_ord = inside_root < outside_root ? "1" : "2";
    const std::string out_ord = inside_root < outside_root ? "2" : "1";
    EXPECT_EQ(old_log, "open <root:" + in_ord + ">/a.jpg and <root:" + out_ord +
                           ">/b.jpg, ~/c.txt <path> <path> gps_lon=null,\n");
}

// Shapes of secrets, addresses, paths, positions and the login name written
// into a log the report carries: none of them reaches the preview, and what
// the report is for (the version, counts, error codes) does.
TEST(DiagnosticsOverBridge, PreviewCarriesNoShapeOfAPrivateText) {
    testkit::TempDir home;
    fs::path logs = testkit::AppProcess::data_dir(home.path()) / "logs";
    testkit::Served s(home.path(), {"USER=zqprobeuser"});
    ASSERT_TRUE(s.client);
    const std::string token = s.client->address().token;
    std::string upper = token;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string log =
        "got " + upper + " and " + token.substr(0, 32) + " " + token.substr(32) + "\n" +
        "escaped \\u00" + [&] {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(token[0]));
            return std::string(hex);
        }() + token.substr(1) + "\n" +
        "Authorization: Basic dXNlcjpodW50ZXIy pwd=hunter2 pass: \"correct horse\"\n"
        "jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJraW0ifQ.dBjftJeZ4CVPmB92K27uhbUJU1p1r_wW1gFWFOEjXk\n"
        "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7\n"
        "-----END PRIVATE KEY-----\n"
        "mail alice.smith%40example.com kim@bücher.de https://alice:hunter2@nas.example/photos\n"
        "open file:///srv/My%20Photos/beach.jpg %2Fsrv%2Fsecretdir%2Fx.jpg C:\\Users\\Kim\\Pictures\\y.jpg\n"
        "open /mnt/vault/My photos/kid school 2019.jpg failed\n"
        "ZQPROBEUSER zqprobeuser_backup\n"
        "maps?q=31.2345678,121.4567891 at 31°14'4.44\" N; 30.1234567 120.7654321\n"
        "nas 192.168.1.20 fe80::1c2b:3ff:fe4d:5e6f wlan0 aa:bb:cc:dd:ee:ff\n"
        "mount --password hunter9 //nas/share; ghp_A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8\n"
        "Authorization: Digest username=\"kim\", response=\"6629fae49393a05397450978507c4ef1\"\n"
        "smb://nas/kids ~/Pictures/emma.jpg wan 203.0.113.7 kims-macbook.local aabbccddeeff\n"
        "N31.23456 E121.45678 ffmpeg 10.2.1.3 pass: 3 of 5 box 0.1234567, 0.7654321\n";
    testkit::write_file(logs / "probe.log", log);
    auto got = s.client->invoke("diagnostics_preview");
    ASSERT_EQ(got["ok"], true) << got.dump();
    const std::string text = got["result"]["json"];
    Json report = Json::parse(text);
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string leaks[] = {
        token.substr(0, 16), token.substr(24, 16), token.substr(48), "hunter2", "dxnlcjpodw50zxiy",
        "correct horse", "dbjftjez4cvpmb92", "miievqibadanbgkq", "alice", "smith", "bücher", "kim@",
        "/srv", "my%20photos", "beach", "%2fsrv", "secretdir", "pictures", "vault", "kid school",
        "2019.jpg", "zqprobeuser", "31.2345678", "121.4567891", "4.44", "30.1234567",
        "120.7654321", "192.168.1.20", "fe80::1c2b", "aa:bb:cc:dd:ee:ff", "hunter9", "nas/share",
        "a1b2c3d4e5f6", "6629fae4", "nas/kids", "emma", "203.0.113.7", "kims-macbook", "aabbccddeeff",
        "31.23456", "121.45678"};
    for (const auto& leak : leaks) EXPECT_EQ(lower.find(leak), std::string::npos) << leak;
    std::string probe;
    for (const auto& f : report["logs"])
        if (f["name"] == "probe.log") probe = f["content"];
    EXPECT_NE(probe.find("Authorization: Basic <secret>"), std::string::npos) << probe;
    EXPECT_NE(probe.find("got <token> and <token>"), std::string::npos) << probe;
    EXPECT_NE(probe.find("ffmpeg 10.2.1.3 pass: 3 of 5 box 0.1234567, 0.7654321\n"), std::string::npos)
        << probe;
    EXPECT_EQ(report["environment"]["appVersion"], "0.1.4");
    EXPECT_EQ(report["environment"]["schemaVersion"], index::kSchemaVersion);
    EXPECT_EQ(report["index"]["roots"], 0);
}

TEST(DiagnosticsOverBridge, OversizedLogsDropTheOldestWhole) {
    testkit::TempDir home;
    fs::path logs = testkit::AppProcess::data_dir(home.path()) / "logs";
    fs::create_directories(logs);
    std::string line(99, 'l');
    line += '\n';
    std::string body;
    while (body.size() < 1536 * 1024) body += line;
    for (int i = 0; i < 6; ++i) {
        auto p = logs / ("z" + std::to_string(i) + ".log");
        testkit::write_file(p, body);
        fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(48 + i));
    }
    testkit::Served s(home.path());
    auto got = s.client->invoke("diagnostics_preview");
    ASSERT_EQ(got["ok"], true);
    Json report = Json::parse(got["result"]["json"].get<std::string>());
    EXPECT_EQ(report["truncated"], true);
    EXPECT_LE(got["result"]["bytes"].get<uint64_t>(), 6291456u);
    std::vector<std::string> names;
    for (const auto& f : report["logs"]) names.push_back(f["name"]);
    EXPECT_EQ(std::count(names.begin(), names.end(), "z5.log"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "z0.log"), 1);
}

TEST(DiagnosticsOverBridge, SaveSendAndHistory) {
    testkit::TempDir home;
    Service service;
    testkit::Served s(home.path(), {service.env()});
    auto saved = s.client->invoke("diagnostics_save", Json::object());
    ASSERT_EQ(saved["ok"], true) << saved.dump();
    fs::path path = saved["result"]["path"].get<std::string>();
    EXPECT_EQ(path.parent_path(), home / "Downloads");
    EXPECT_TRUE(std::regex_match(path.filename().string(),
                                 std::regex("^tavrin-report-r[0-9]+-[0-9a-f]{8}\\.json$")));
    EXPECT_EQ(saved["result"]["bytes"], fs::file_size(path));

    auto preview = s.client->invoke("diagnostics_preview")["result"];
    Json args = {{"reportId", preview["reportId"]}, {"json", preview["json"]}, {"email", "  a@b.c  "}};
    auto with_mail = s.client->invoke("diagnostics_save", args);
    ASSERT_EQ(with_mail["ok"], true);
    EXPECT_NE(testkit::read_file(with_mail["result"]["path"].get<std::string>()).find("\"email\":\"a@b.c\""),
              std::string::npos);

    auto before = std::distance(fs::directory_iterator(home / "Downloads"), {});
    auto refused = s.client->invoke("diagnostics_save",
                                    Json{{"reportId", "../x"}, {"json", R"({"reportId":"../x"})"}});
    EXPECT_EQ(refused["error"]["code"], "invalid_argument");
    EXPECT_EQ(std::distance(fs::directory_iterator(home / "Downloads"), {}), before);
    EXPECT_EQ(s.client->invoke("diagnostics_save", Json{{"reportId", "r1-0123abcd"}})["error"]["message"],
              "参数无效：报告参数不完整");

    service.statuses = {503, 200};
    Json send = {{"reportId", preview["reportId"]}, {"json", preview["json"]}};
    auto sent = s.client->invoke("diagnostics_send", send);
    ASSERT_EQ(sent["ok"], true) << sent.dump();
    EXPECT_EQ(service.posts, 2);
    EXPECT_TRUE(service.ok_header);
    service.statuses = {502, 502};
    EXPECT_EQ(s.client->invoke("diagnostics_send", send)["error"]["code"], "diagnostics_server");
    EXPECT_EQ(service.posts, 4);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(s.client->invoke("diagnostics_send", send)["ok"], true);
    auto history = s.client->invoke("diagnostics_history")["result"];
    ASSERT_EQ(history.size(), 10u);
    EXPECT_EQ(history[0]["reportId"], preview["reportId"]);
    EXPECT_EQ(history[0]["bytes"], preview["json"].get<std::string>().size());
}

// A process killed while it saves a report or writes the send history, after the
// new bytes are on disk and before they take the file's name: the old file stays
// whole, the hidden file the save journalled is gone after the next starts, and
// the next save or send writes the new one whole.
TEST(DiagnosticsOverBridge, AKilledSaveOrHistoryWriteLeavesTheOldFileWhole) {
    testkit::TempDir home;
    Service service;
    Json report;
    fs::path saved;
    std::string old_bytes;
    {
        testkit::Served s(home.path(), {service.env()});
        auto preview = s.client->invoke("diagnostics_preview")["result"];
        report = {{"reportId", preview["reportId"]}, {"json", preview["json"]}};
        auto first = s.client->invoke("diagnostics_save", report);
        ASSERT_EQ(first["ok"], true) << first.dump();
        saved = first["result"]["path"].get<std::string>();
        old_bytes = testkit::read_file(saved);
        ASSERT_EQ(s.client->invoke("diagnostics_send", report)["ok"], true);
    }
    Json with_mail = report;
    with_mail["email"] = "a@b.c";
    {
        testkit::Served s(home.path(),
                          {service.env(), "TAVRIN_TEST_KILL_AT=report.save.before_rename:1"});
        EXPECT_NE(s.client->invoke("diagnostics_save", with_mail)["ok"], true);
        const int status = s.app.wait();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    }
    EXPECT_EQ(testkit::read_file(saved), old_bytes);
    // The new bytes lie under a hidden name: the user sees only the old file.
    auto listing = [&] {
        std::vector<std::string> visible, hidden;
        for (const auto& e : fs::directory_iterator(saved.parent_path())) {
            std::string name = e.path().filename().string();
            (name.starts_with(".") ? hidden : visible).push_back(name);
        }
        return std::pair{visible, hidden};
    };
    EXPECT_EQ(listing().first, std::vector<std::string>{saved.filename().string()});
    EXPECT_EQ(listing().second.size(), 1u);
    {
        testkit::Served s(home.path(),
                          {service.env(), "TAVRIN_TEST_KILL_AT=report.history.before_rename:1"});
        EXPECT_NE(s.client->invoke("diagnostics_send", report)["ok"], true);
        const int status = s.app.wait();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    }
    testkit::Served s(home.path(), {service.env()});
    EXPECT_EQ(s.client->invoke("diagnostics_history")["result"].size(), 1u);
    auto again = s.client->invoke("diagnostics_save", with_mail);
    ASSERT_EQ(again["ok"], true) << again.dump();
    EXPECT_EQ(again["result"]["path"], saved.string());
    std::string now = testkit::read_file(saved);
    EXPECT_EQ(again["result"]["bytes"], now.size());
    EXPECT_NE(now.find("\"email\":\"a@b.c\""), std::string::npos);
    EXPECT_NO_THROW(Json::parse(now));
    EXPECT_EQ(listing().first, std::vector<std::string>{saved.filename().string()});
    EXPECT_TRUE(listing().second.empty());
}

// A report may be as large as its own budget, and every byte of it may need
// escaping in the JSON that carries it: saving and sending take that, with the
// command's own refusal for a report over its budget rather than a refused or
// reset connection (the other commands' bound is checked with the hardening).
TEST(DiagnosticsOverBridge, ReportsUpToTheirBudgetCanBeSavedAndSent) {
    testkit::TempDir home;
    Service service;
    testkit::Served s(home.path(), {service.env()});
    const std::string id = "r1700000000-0123abcd";
    auto report_of = [&](std::size_t bytes) {
        std::string head = R"({"reportId":")" + id + R"(","pad":")";
        std::string text = head;
        // Quotes escaped inside the report, escaped again in the request.
        while (text.size() + 2 + 2 <= bytes) text += "\\\"";
        while (text.size() + 2 < bytes) text += 'x';
        text += "\"}";
        EXPECT_EQ(text.size(), bytes);
        return text;
    };
    const std::size_t budget = 6u << 20;
    Json full = {{"reportId", id}, {"json", report_of(budget)}, {"note", "n"}, {"email", "a@b.c"}};
    ASSERT_GT(full.dump().size(), 2 * budget - 1024);  // far above the 4 MiB of other commands
    auto saved = s.client->invoke("diagnostics_save", full);
    ASSERT_EQ(saved["ok"], true) << saved.dump().substr(0, 300);
    EXPECT_GT(fs::file_size(saved["result"]["path"].get<std::string>()), budget);
    auto sent = s.client->invoke("diagnostics_send", full);
    ASSERT_EQ(sent["ok"], true) << sent.dump().substr(0, 300);

    Json over = {{"reportId", id}, {"json", report_of(budget + 1)}};
    for (const char* command : {"diagnostics_save", "diagnostics_send"}) {
        auto r = s.client->invoke(command, over);
        EXPECT_EQ(r["error"]["message"], "参数无效：报告太大") << command << r.dump().substr(0, 300);
    }
}
