// Diagnostics reports over the loopback bridge: the preview's shape and
// redaction, saving into Downloads, sending to a loopback stub of the service
// with its history, and a kill in the middle of a save.

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>

#include <deque>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "served.hpp"
#include "support/media_fixtures.hpp"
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
    // Below a root or the home, every name is a placeholder; the extensions stay.
    EXPECT_TRUE(std::regex_match(old_log, std::regex("open <root:" + in_ord + ">/<name:[0-9]+>\\.jpg and <root:" +
                                                     out_ord + ">/<name:[0-9]+>\\.jpg, ~/<name:[0-9]+>\\.txt "
                                                               "<path> <path> gps_lon=null,\n")))
        << old_log;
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
        "maps?q=31.2345678,121.4567891 at 31°14'4.44\" N; location 30.1234567 120.7654321\n"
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

namespace {

Json error_event(const std::string& message) {
    return {{"kind", "ipc_error"}, {"payload", {{"code", "io"}, {"command", "scan_start"}, {"message", message}}}};
}

}  // namespace

// Shapes of kinds the rules know by kind rather than by example, in events
// the page records and in a log: none of them passes the preview, a save of
// it or a fresh save, and ordinary lines (versions, timecodes, ids, lens and
// camera names, digests, exposures and rationals, dates, counts and prices in
// Chinese) come through. Then the messages cut at every few
// bytes, as the page's length limit cuts a command's error, and ending in a
// member's name or an option: every report stays JSON with every member whole.
TEST(DiagnosticsOverBridge, PreviewAndSaveHideEachKindAndStayJson) {
    testkit::TempDir home;
    fs::path logs = testkit::AppProcess::data_dir(home.path()) / "logs";
    testkit::Served s(home.path());
    ASSERT_TRUE(s.client);
    const std::string shapes[] = {
        "ftp://bob:hunter6@nas/share",
        "GET https://cdn.example/a.jpg?sig=Zq9vYmFy&X-Amz-Signature=fe5f80f77d5f&code=4/0AX4Xf&sessionid=38afe7a8",
        "otp=492039 psk=\"correct horse\" bot 123456789:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw0",
        "curl -b 'session=38afe7a8' --cookie \"sid=9c8d7e6f\" x; Cookie: theme=dark; session=5f2b9c8d7e",
        "machine nas login kimlee password hunter6",
        "v6 2001:db8:85a3::8a2e:370:7334 2001:0db8:85a3:0000:0000:8a2e:0370:7334 ::ffff:203.0.113.7",
        "+40.6892-074.0445/ $GPGGA,123519,4807.038,N,01131.000,E,1,08 40 41.352N 074 02.670W",
        "kim.lee\\u0040example.com kim.lee [at] example [dot] com erin (at) example (dot) com",
        "/run/user/1000/gvfs/smb-share:server=kimnas,share=family/2019/a.jpg sftp:host=nas.local,user=kimlee",
        "mtp:host=Kims_Pixel_7 SerialNumber: 2041501234 LensSerialNumber=0000c1234a",
        "Serial Number                   : 062023001234",
        "SSID \"KimNet 5G\" ssid=KimHome",
        "手机 13812345678 座机 010-65529988 +86 139 1234 5678 (415) 555-0132 +44 20 7946 0958",
        "电话：１５９１２３４５６７８ 身份证 11010519491231002X 旧证 110105491231002",
        "IMEI: 356938035643809 UDID 00008030-001A35E2340B802E "
        "/dev/disk/by-id/usb-WD_My_Passport_25E2_575834314134383433363032-0:0",
        "kim.lee＠example.com lee&#64;example&#46;org kim dot lee at example dot com aa.bb.cc.dd.ee.ff "
        "Kim's iPhone 李雷的 MacBook",
        "Exif.GPSInfo.GPSLatitude Rational 3 31/1 14/1 444/100 北纬31度14分4.44秒 东经121度27分24.44秒",
        "grid 33UXP0500444996 plus 7FG49QCJ+2V geohash wtw3sjq6q +35.658632+139.745411+030.00CRSWGS_84/ "
        "IPv6:2001:db8::1",
        "WIFI:S:KimWifi;T:WPA;P:hunter22;; wep-key0=0102030405 WiFi密码：Kim2024!",
        "PuTTY-User-Key-File-3: ssh-ed25519\nPrivate-Lines: 1\nAAAAIBC1xZ8kQ2wR\nPrivate-MAC: 6f1d0c3e9b5a",
    };
    const std::string leaks[] = {
        "hunter6",   "zq9vymfy", "fe5f80f77d5f", "0ax4xf",    "38afe7a8", "492039", "correct horse",
        "aahdqtcv",  "9c8d7e6f", "dark",         "5f2b9c8d7e", "kimlee",  "2001:",  "0db8",
        "203.0.113.7", "40.6892", "074.0445",    "4807.038",  "01131.000", "41.352", "02.670",
        "kim.lee",   "erin",     "kimnas",       "family",    "nas.local", "kims_pixel", "2041501234",
        "0000c1234a", "062023001234", "kimnet",  "kimhome",   "bob",
        "13812345678", "65529988", "139 1234", "555-0132", "7946", "１５９１２３", "11010519491231002",
        "110105491231002", "356938035643809", "001a35e2340b802e", "575834314134383433363032", "kim.lee",
        "lee&#64;", "kim dot lee", "31/1", "444/100", "31度14分", "121度27分", "33uxp", "7fg49qcj", "wtw3sjq6q",
        "35.658632", "139.745411", "2001:db8", "aa.bb.cc", "kim's", "李雷", "kimwifi", "hunter22",
        "0102030405", "kim2024", "aaaaibc1", "6f1d0c3e"};
    const std::string ordinary[] = {
        "GPSVersionID 2.2.0.0",
        "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 HeadlessChrome/120.0.0.0 Electron/28.1.0.0",
        "timecode 01:00:00:00 id 550e8400-e29b-41d4-a716-446655440000",
        "LensModel: EF24-70mm f/2.8L II USM ExposureTime 1/250 FNumber 2.8 ISO 400 ExposureCompensation -0.3",
        "扫描完成：1234 个文件，用时 3.2 秒",
        "Lens: XF16-55mmF2.8 R LM WR; FE 24-70mm F2.8 GM II; Model: ILCE-7RM4A, DC-S5M2, SM-S9180",
        "sha256 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08 "
        "sha1 da39a3ee5e6b4b0d3255bfef95601890afd80709",
        "Exif.Photo.LensSpecification Rational 4 24/1 70/1 28/10 28/10 GPSTimeStamp 10/1 30/1 15/1",
        "ffmpeg version 6.1.1-3ubuntu5 libvips 8.15.1 exiv2 0.28.2 v13.8.12 2.0.0-rc.1+build.5",
        "timecode 00:01:23.456 00:00:05,120 --> 00:00:07,000 SMPTE 10:00:00;00",
        "共 12345 张照片，占用 15032385536 字节，价格 ￥13888.00，售价 13999 元",
        "拍摄日期 2024-03-15 10:30:45，2024年3月15日，20240315 IMG_20240315_123045.jpg",
        "旋转90度，用时3分20秒；H264+AAC 4K UHD 1080P+HDR GMT+8 UTC+08:00",
    };
    // Every report read back: JSON, with `messages` recorded messages each
    // under its own member.
    auto parsed = [](const std::string& text, std::size_t messages) {
        Json report = Json::parse(text, nullptr, false);
        EXPECT_FALSE(report.is_discarded()) << text.substr(0, 2000);
        if (report.is_discarded()) return report;
        std::size_t found = 0;
        for (const auto& e : report["errors"]["recent"])
            found += e.size() == 6 && e["message"].is_string() && e["command"] == "scan_start";
        EXPECT_EQ(found, messages);
        return report;
    };

    Json events = Json::array();
    for (const auto& shape : shapes) events.push_back(error_event(shape));
    ASSERT_EQ(s.client->invoke("diagnostics_record", Json{{"events", events}})["ok"], true);
    std::string log;
    for (const auto& shape : shapes) log += shape + "\n";
    for (const auto& line : ordinary) log += line + "\n";
    testkit::write_file(logs / "probe.log", log);
    auto preview = s.client->invoke("diagnostics_preview")["result"];
    auto saved = s.client->invoke("diagnostics_save",
                                  Json{{"reportId", preview["reportId"]}, {"json", preview["json"]}});
    ASSERT_EQ(saved["ok"], true) << saved.dump();
    auto fresh = s.client->invoke("diagnostics_save", Json::object());
    ASSERT_EQ(fresh["ok"], true) << fresh.dump();
    for (const std::string& text : {preview["json"].get<std::string>(),
                                    testkit::read_file(saved["result"]["path"].get<std::string>()),
                                    testkit::read_file(fresh["result"]["path"].get<std::string>())}) {
        Json report = parsed(text, std::size(shapes));
        std::string lower = text;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (const auto& leak : leaks) EXPECT_EQ(lower.find(leak), std::string::npos) << leak;
        std::string probe;
        for (const auto& f : report["logs"])
            if (f["name"] == "probe.log") probe = f["content"];
        for (const auto& line : ordinary) EXPECT_NE(probe.find(line + "\n"), std::string::npos) << line;
    }

    // The report keeps the last 20 errors: a preview after every 20 cuts.
    std::vector<std::string> cuts = {"Authorization: Digest username=", "Cookie: session=", "Set-Cookie: SID=",
                                     "run --password", "tool --api-key"};
    // Cut between characters, as the page cuts.
    for (const auto& shape : shapes)
        for (std::size_t cut = 1; cut < shape.size(); cut += 5) {
            while (cut < shape.size() && (static_cast<unsigned char>(shape[cut]) & 0xC0) == 0x80) ++cut;
            cuts.push_back(shape.substr(0, cut));
        }
    for (std::size_t i = 0; i < cuts.size(); i += 20) {
        Json batch = Json::array();
        for (std::size_t k = i; k < std::min(i + 20, cuts.size()); ++k) batch.push_back(error_event(cuts[k]));
        ASSERT_EQ(s.client->invoke("diagnostics_record", Json{{"events", batch}})["ok"], true);
        auto cut_preview = s.client->invoke("diagnostics_preview");
        ASSERT_EQ(cut_preview["ok"], true) << cut_preview.dump();
        parsed(cut_preview["result"]["json"].get<std::string>(), 20);
    }
}

// One text, one answer, through the program: each line written into a log
// reads in the preview as the same text recorded as an event's message does,
// whatever the log holds above or below it. Of private texts nothing listed
// survives either way; ordinary lines (durations, sizes, timestamps, ratios,
// camera names, the system's mounts, SQLite's and libvips' messages, HTTP
// lines) come back as they were in events and in the log alike.
TEST(DiagnosticsOverBridge, EventsAndLogsGiveALineOneAnswer) {
    testkit::TempDir home;
    fs::path logs = testkit::AppProcess::data_dir(home.path()) / "logs";
    testkit::Served s(home.path());
    ASSERT_TRUE(s.client);
    const std::vector<std::string> shapes = {
        "kim&#64;example&#46;com first, then lee@example.cn",
        "kim.lee=40example.org and =?UTF-8?Q?erin=2Epark=40example=2Eorg?=",
        "zoë.müller@bücher.example, 我買@屋企.香港, пользователь@пример.рф",
        "<string name=\"SSID\">&quot;LeeFamily&quot;</string><string name=\"PreSharedKey\">&quot;sunflower24&quot;</string>",
        "https://www.google.com/maps/@48.8583701,2.2944813,17z and geo:48.8584,2.2945",
        "https://maps.example/maps/place/48.8601,2.3522 #map=15/48.8611/2.3533",
        "  iSerial                 3 5A7C3D9E1F2B [ro.serialno]: [R58M1234ABC] ro.boot.serialno=ZY2245LMNP",
        "\\\\fs01\\Users\\erinpark\\Desktop and \\\\srv\\home\\zoepark",
        "nameserver 2001:4860:4860::8888 and 2606:4700:4700::1111",
        "+44 (0)20 7946 0158, 00 49 30 1234 5678, +1-202-555-0147x12",
        "-----BEGIN PGP PRIVATE KEY BLOCK-----\\nlQOYBF0dYbEBCADCdh2sVX\\n-----END PGP PRIVATE KEY BLOCK-----",
        "48°51'30.1\"N 2°17'40.1\"E, 48d51m30s N, Position: 48.8611, 2.3544",
        "nmcli device wifi connect GuestNet password guestpass77; wpa_passphrase HomeNet homepass88",
    };
    const std::string leaks[] = {"kim&#64;", "lee@", "kim.lee=40", "erin=2epark", "zoë", "我買", "пользователь",
                                 "leefamily", "sunflower24", "48.858", "2.2944", "2.2945", "48.8601", "2.3522",
                                 "48.8611", "2.3533", "5a7c3d9e1f2b", "r58m1234abc", "zy2245lmnp", "erinpark",
                                 "zoepark", "2001:4860", "2606:4700", "7946 0158", "1234 5678", "555-0147",
                                 "lqoybf0dybeb", "51'30", "17'40", "51m30", "2.3544", "guestnet", "guestpass77",
                                 "homenet", "homepass88"};
    const std::vector<std::string> ordinary = {
        "probe took 1234 ms, read 12345678 bytes, offset 1048576 of 15032385536, at 1797424549123",
        "aspect ratio 1.7778, scale 1.5000 2.0000, zoom 1.2500, 1.2500, hue 200.125°, CPU 45.000°C",
        "Model: iPhone 13 Pro Max, Canon EOS 5D Mark IV, Apple's iPhone 15 Pro, 苹果的 iPhone 15 Pro",
        "mounts: /media and /run/media/ are watched, /mnt/ is not; /media/cdrom; /boot/efi",
        "GET /thumb/256/98765?v=1710489600&f=0&t=2 200 3 ms; HTTP/1.1 206 Partial Content",
        "SQLITE_BUSY: database is locked (5), retried 3 times in 1500 ms",
        "VipsJpeg: Premature end of JPEG file; vips_resize: scale 0.2500, kernel lanczos3",
        "ffmpeg 5.1.4, protocol 1.2.3.4, GPSVersionID 2.2.0.0, counters: retries=3/5 queued=12 done=98765",
        "2026-01-15T10:23:45.123+08:00 started, uptime 3605 s, took 13812345678 ns",
        "共 12345 张照片，占用 15032385536 字节，比例 1.3333，缩放 0.2500",
        R"({"kind":"scan","files":12345,"ms":436218,"bytes":13812345678,"scale":[1.2345,2.3456]})",
    };
    std::string log;
    for (const auto& line : shapes) log += line + "\n";
    for (const auto& line : ordinary) log += line + "\n";
    testkit::write_file(logs / "probe.log", log);
    // The messages of the recorded errors and the probe log's lines, as the preview has them.
    auto preview = [&](const std::vector<std::string>& messages) {
        Json events = Json::array();
        for (const auto& m : messages) events.push_back(error_event(m));
        EXPECT_EQ(s.client->invoke("diagnostics_record", Json{{"events", events}})["ok"], true);
        auto got = s.client->invoke("diagnostics_preview");
        EXPECT_EQ(got["ok"], true) << got.dump();
        const std::string text = got["result"]["json"];
        Json report = Json::parse(text, nullptr, false);
        EXPECT_FALSE(report.is_discarded());
        std::set<std::string> recorded;
        std::vector<std::string> lines;
        if (report.is_discarded()) return std::tuple{text, recorded, lines};
        for (const auto& e : report["errors"]["recent"])
            if (e["message"].is_string()) recorded.insert(e["message"].get<std::string>());
        for (const auto& f : report["logs"])
            if (f["name"] == "probe.log") {
                std::string content = f["content"];
                for (std::size_t a = 0, b; (b = content.find('\n', a)) != std::string::npos; a = b + 1)
                    lines.push_back(content.substr(a, b - a));
            }
        return std::tuple{text, recorded, lines};
    };

    auto [text, recorded, lines] = preview(shapes);
    ASSERT_EQ(lines.size(), shapes.size() + ordinary.size());
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& leak : leaks) EXPECT_EQ(lower.find(leak), std::string::npos) << leak;
    for (std::size_t i = 0; i < shapes.size(); ++i)
        EXPECT_TRUE(recorded.count(lines[i])) << shapes[i] << " -> " << lines[i];

    auto [text2, recorded2, lines2] = preview(ordinary);
    ASSERT_EQ(lines2.size(), shapes.size() + ordinary.size());
    for (std::size_t i = 0; i < ordinary.size(); ++i) {
        EXPECT_TRUE(recorded2.count(ordinary[i])) << ordinary[i];
        EXPECT_EQ(lines2[shapes.size() + i], ordinary[i]);
    }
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

// Folder and file names carry what users write into them (people's names,
// plates, identity and telephone numbers, banks): none of them reaches the
// preview, from the program's own log of a scan of them, from the page's
// events or from a log's lines; one name is one placeholder in every part of
// the report, and the extension stays.
TEST(DiagnosticsOverBridge, NoFolderOrFileNameLeavesTheMachine) {
    testkit::TempDir home;
    const fs::path root = home.path() / "李四的照片";
    const fs::path plate = root / "京A·12345 违章", bank = root / "招商银行 对账单 2024-03";
    fs::create_directories(plate);
    fs::create_directories(bank);
    const fs::path id_scan = plate / "王小明 身份证 110101199003077777.jpg";
    testkit::write_file(id_scan, "not a photo");
    testkit::write_file(bank / "张伟 13812345678 工资.png", "not a picture");
    fs::path logs = testkit::AppProcess::data_dir(home.path()) / "logs";
    testkit::Served s(home.path());
    ASSERT_TRUE(s.client);
    testkit::index_folder(s, root);
    testkit::write_file(logs / "probe.log", "open " + id_scan.string() + " failed\n");
    Json events = Json::array({error_event("无法读取 " + id_scan.string() + "：格式不对")});
    ASSERT_EQ(s.client->invoke("diagnostics_record", Json{{"events", events}})["ok"], true);

    auto got = s.client->invoke("diagnostics_preview");
    ASSERT_EQ(got["ok"], true) << got.dump();
    const std::string text = got["result"]["json"];
    for (std::string_view name : {"李四", "京A", "违章", "王小明", "身份证", "110101199003077777", "招商银行", "对账单",
                                  "2024-03", "张伟", "13812345678", "工资"})
        EXPECT_EQ(text.find(name), std::string::npos) << name;
    Json report = Json::parse(text);
    std::string line, message;
    for (const auto& f : report["logs"])
        if (f["name"] == "probe.log") line = f["content"];
    for (const auto& e : report["errors"]["recent"])
        if (e["message"].is_string()) message = e["message"];
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, std::regex("open <root:1>/(<name:[0-9]+>)/(<name:[0-9]+>)\\.jpg failed\n")))
        << line;
    EXPECT_EQ(message, "无法读取 <root:1>/" + m[1].str() + "/" + m[2].str() + ".jpg：格式不对");
}

// A library whose folder and file names carry a person's name, a licence
// plate, an identity document's number and a telephone number. A date write
// killed after its rename, the photo saved again by another program before
// the next start: the start cannot give the date back and says so in its
// log. A Trash of a photo gone from its folder fails, and the page records
// the failure. Log lines name the files in every notation: bare, relative to
// a library folder, in CJK quotes and brackets, JSON-escaped, with
// backslashes. None of the names' private parts reaches the report, and the
// ordinary lines of the redaction's fixture come through as they were.
TEST(DiagnosticsOverBridge, TheLibrarysNamesLeaveInNoNotation) {
    testkit::TempDir home, place;
    const fs::path photos = fs::canonical(place.path()) / "Fotos";
    const fs::path person = photos / "Anna Schmidt", plate = photos / "京A·12345 违章";
    fs::create_directories(person);
    fs::create_directories(plate);
    const std::string tiff = testkit::TiffBuilder().ascii(testkit::Dir::Exif, 0x9003, "2015:05:05 10:00:00").build();
    const fs::path undone = photos / "Anna Schmidt Ausweis X7J4K9P2Q.jpg";
    const fs::path gone = plate / "张伟 15987654321.jpg";
    for (const fs::path& p : {undone, gone, person / "Reisepass C01X00T47.jpg"})
        testkit::write_file(p, testkit::with_exif(testkit::encode_jpeg(32, 24), tiff));
    std::map<std::string, int64_t> ids;
    {
        testkit::Served s(home.path(), {"TZ=UTC", "TAVRIN_TEST_KILL_AT=date_write:after_rename:1"});
        ASSERT_TRUE(s.client);
        ids = testkit::index_folder(s, photos);
        ASSERT_EQ(ids.size(), 3u);
        Json changes = Json::array(
            {Json{{"assetId", ids.at(undone.filename().string())}, {"capturedAtLocal", 1562265005},
                  {"source", "user_override"}}});
        EXPECT_NE(s.client->invoke("metadata_apply_dates", Json{{"changes", changes}})["ok"], true);
        s.app.wait();
    }
    // Another program saves the photo again, with a date of its own.
    const std::string theirs =
        testkit::TiffBuilder().ascii(testkit::Dir::Exif, 0x9003, "2016:06:06 11:00:00").build();
    testkit::write_file(undone, testkit::with_exif(testkit::encode_jpeg(48, 32), theirs));

    testkit::Served s(home.path(), {"TZ=UTC"});
    ASSERT_TRUE(s.client);
    fs::remove(gone);
    Json trashed = s.client->invoke("trash_assets", Json{{"assetIds", Json::array({ids.at(
                                                                  "京A·12345 违章/张伟 15987654321.jpg")})}});
    ASSERT_NE(trashed["ok"], true) << trashed.dump();
    const std::string refusal = trashed["error"]["message"];
    ASSERT_NE(refusal.find("15987654321"), std::string::npos) << refusal;
    // As the page records a failed command: its message whole.
    ASSERT_EQ(s.client->invoke("diagnostics_record", Json{{"events", Json::array({Json{
                                   {"kind", "ipc_error"},
                                   {"payload", {{"code", trashed["error"]["code"]}, {"command", "trash_assets"},
                                                {"ms", 3}, {"message", refusal}}}}})}})["ok"],
              true);

    const std::string root = photos.string();
    std::string escaped_root;
    for (char c : root) escaped_root += c == '/' ? std::string("\\/") : std::string(1, c);
    const std::vector<std::string> planted = {
        "没能删除 Anna Schmidt Ausweis X7J4K9P2Q.jpg 和 张伟 15987654321.jpg",
        "Anna Schmidt/Reisepass C01X00T47.jpg 移到了 京A·12345 违章/张伟 15987654321.jpg 旁边",
        "移动“" + root + "/Anna Schmidt/Reisepass C01X00T47.jpg”失败，「" + root + "/京A·12345 违章」不在了",
        "【Anna Schmidt】《张伟 15987654321.jpg》『京A·12345 违章』",
        "{\\\"path\\\":\\\"" + escaped_root + "\\/Anna Schmidt\\/Reisepass C01X00T47.jpg\\\"}",
        "moved " + escaped_root + "\\/\\u4eac\\u0041\\u00b712345 \\u8fdd\\u7ae0\\/\\u5f20\\u4f1f 15987654321.jpg",
        "D:\\Fotos\\Anna Schmidt\\Reisepass C01X00T47.jpg and Fotos\\京A·12345 违章\\张伟 15987654321.jpg",
    };
    std::string log;
    for (const auto& line : planted) log += line + "\n";
    std::vector<std::string> ordinary;
    {
        std::ifstream in(fs::path(TAVRIN_SOURCE_DIR) / "tests/fixtures/event_log/redaction-ordinary-lines.txt");
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line[0] != '#') ordinary.push_back(line);
    }
    ASSERT_GT(ordinary.size(), 100u);
    for (const auto& line : ordinary) log += line + "\n";
    testkit::write_file(testkit::AppProcess::data_dir(home.path()) / "logs" / "planted.log", log);

    auto got = s.client->invoke("diagnostics_preview");
    ASSERT_EQ(got["ok"], true) << got.dump();
    const std::string text = got["result"]["json"];
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (std::string_view part : {"anna", "schmidt", "ausweis", "x7j4k9p2q", "reisepass", "c01x00t47", "京a·12345",
                                  "违章", "张伟", "15987654321", "\\u4eac", "\\u5f20"})
        EXPECT_EQ(lower.find(part), std::string::npos) << part;
    Json report = Json::parse(text);
    std::string kept, planted_back;
    for (const auto& f : report["logs"]) {
        if (f["name"] == "planted.log") planted_back = f["content"];
        else kept += f["content"].get<std::string>();
    }
    // The start's words are there, the photo named by placeholders.
    EXPECT_NE(kept.find("没能还原"), std::string::npos) << kept;
    bool recorded = false;
    for (const auto& e : report["errors"]["recent"]) recorded |= e["command"] == "trash_assets";
    EXPECT_TRUE(recorded);
    for (const auto& line : ordinary) EXPECT_NE(planted_back.find("\n" + line + "\n"), std::string::npos) << line;
}
