#include "report/redact.hpp"

#include <gtest/gtest.h>

#include "lib/json.hpp"
#include "report/report.hpp"

using namespace tavrin;
using namespace tavrin::report;

namespace {

struct Case {
    const char* name;
    std::vector<std::string> roots;
    std::optional<std::string> home;
    std::string in, out;
};

struct Payload {
    const char* name;
    std::string in, out;
};

// Each payload redacted alone and inside a JSON string after an escaped line
// break, as a log line carries it: the same words either way, and still JSON.
template <std::size_t N>
void expect_redacted(const Payload (&payloads)[N], const RedactionContext& ctx) {
    for (const auto& p : payloads) {
        std::string plain = redact_report_text(p.in, ctx);
        EXPECT_EQ(plain, p.out) << p.name;
        std::string carried = Json(Json{{"line", "x\n" + p.in + "\n"}}).dump();
        std::string redacted = redact_report_text(carried, ctx);
        Json back = Json::parse(redacted, nullptr, false);
        ASSERT_FALSE(back.is_discarded()) << p.name << ": " << redacted;
        EXPECT_EQ(back["line"], "x\n" + plain + "\n") << p.name;
    }
}

}  // namespace

TEST(ReportRedaction, RootsHomePathsCoordinatesAndTokens) {
    const Case cases[] = {
        {"nested roots, longest first", {"/Volumes/Photo", "/Volumes/Photo/2023"}, {},
         "/Volumes/Photo/2023/a.jpg /Volumes/Photo/b.jpg", "<root:2>/a.jpg <root:1>/b.jpg"},
        {"home and other users", {}, "/Users/kim",
         R"("/Users/kim/Pictures/x.jpg","/Users/Shared/y.jpg","/Volumes/Backup/z.mov")",
         R"("~/Pictures/x.jpg","<path>","<path>")"},
        {"home is a whole folder name", {}, "/home/kim", "/home/kimberly/x /home/kim/y /home/kim",
         "<path> ~/y ~"},
        {"home with trailing slash", {}, "/home/kim/", "/home/kim/a.jpg", "~/a.jpg"},
        {"home of / or relative is unused", {"photos", "/"}, "/", "/srv/a.jpg photos/b", "<path> photos/b"},
        {"linux prefixes", {}, {}, "/media/u/D/a.jpg;/mnt/x/y;/run/media/u/S/z;/home/o/p",
         "<path>;<path>;<path>;<path>"},
        {"full-width comma ends a path", {}, {}, "/home/a/b，c", "<path>，c"},
        {"escaped root in log text", {"/data/my\"pics"}, {}, R"(open \"/data/my\"pics/a.jpg\")",
         R"(open \"<root:1>/a.jpg\")"},
        {"root inside and outside home", {"/home/kim/Photos", "/srv/lib"}, "/home/kim",
         "/home/kim/Photos/a /srv/lib/b /home/kim/c /home/other/d",
         "<root:1>/a <root:2>/b ~/c <path>"},
        {"gps number", {}, {}, R"({"gps_lon":-0.1278,"x":1})", R"({"gps_lon":null,"x":1})"},
        {"log line gps", {}, {}, "gps_lon=-0.1278, ok", "gps_lon=null, ok"},
        {"escaped keys, any case, lng", {}, {}, R"(\"lat\":31.2,\"LNG\": \"121.5\")",
         R"(\"lat\":null,\"LNG\": \"null\")"},
        {"bare latitude", {}, {}, "Latitude=12.5 longitude: -3", "Latitude=null longitude: null"},
        {"number beyond the window", {}, {}, "gps_lat" + std::string(24, ' ') + "=1",
         "gps_lat" + std::string(24, ' ') + "=1"},
        {"chinese fills the window", {}, {}, "latitude纬度纬度纬度纬度=5", "latitude纬度纬度纬度纬度=5"},
        {"chinese inside the window", {}, {}, "latitude纬度纬度纬度纬=5", "latitude纬度纬度纬度纬=null"},
        {"launch token", {}, {}, "http://127.0.0.1:9/?token=ab12_CD-x&y", "http://127.0.0.1:9/?token=<token>&y"},
    };
    for (const Case& c : cases) {
        auto ctx = build_redaction_context(c.roots, c.home);
        EXPECT_EQ(redact_report_text(c.in, ctx), c.out) << c.name;
    }
}

// What reaches event payloads and log lines besides paths of the library: the
// launch token, credentials, addresses, the login name, and paths anywhere on
// the disk. Each payload is checked alone and inside a JSON string (as a log
// line or an event's text is carried), where it must stay valid JSON.
TEST(ReportRedaction, SecretsCredentialsAddressesUserAndOtherPaths) {
    const std::string token(64, 'a');  // the launch token's form: 64 hex digits
    auto ctx = build_redaction_context({"/srv/photos"}, "/home/kim", "kim", {token + "0123", "short"});
    const Payload payloads[] = {
        {"raw token", "got " + token + "0123 back", "got <token> back"},
        {"token in a header line", "X-Tavrin-Token: " + token + "0123", "X-Tavrin-Token: <token>"},
        {"short secrets are not used", "short", "short"},
        {"bearer", "Authorization: Bearer eyJhbGciOi.J9x-_~+/=", "Authorization: Bearer <secret>"},
        {"bearer of a sentence", "bearer bonds", "bearer bonds"},
        {"password parameter", "login?user=x&password=hunter2&x=1", "login?user=x&password=<secret>&x=1"},
        {"password member", R"({"password":"hunter2","n":1})", R"({"password":"<secret>","n":1})"},
        {"secret with spaces", "client_secret = s3cr3t;", "client_secret = <secret>;"},
        {"api key", "API_KEY: abc123", "API_KEY: <secret>"},
        {"bare JSON value stays JSON", R"({"token":12345,"x":true})", R"({"token":null,"x":true})"},
        {"not a credential", "passwords 3 tokenizer ok", "passwords 3 tokenizer ok"},
        {"e-mail", "from kim.lee+photos@example.co.uk, ok", "from <email>, ok"},
        {"not an e-mail, but a user of a machine", "user@localhost @twitter a@b",
         "<user>@localhost @twitter a@b"},
        {"login name as a word", "user kim opened kimchi.jpg", "user <user> opened kimchi.jpg"},
        {"login name in a host", "kim-laptop", "<user>-laptop"},
        {"paths outside the known prefixes", "open /srv/backup/x.jpg; /data/p (/tmp/a)",
         "open <path>; <path> (<path>)"},
        {"a path alone", "/data/x y", "<path> y"},
        {"system folders stay", "/usr/lib/libvips.so.42 /proc/self/exe /etc/fstab",
         "/usr/lib/libvips.so.42 /proc/self/exe /etc/fstab"},
        {"routes and urls stay", "POST /ipc/app_info http://127.0.0.1:9/x 1/2 km/h",
         "POST /ipc/app_info http://127.0.0.1:9/x 1/2 km/h"},
        {"placeholders keep their tails", "/srv/photos/a.jpg /home/kim/b.jpg", "<root:1>/a.jpg ~/b.jpg"},
    };
    expect_redacted(payloads, ctx);
}

namespace {

// A launch token of the bridge's form (64 hex digits) and the context of a
// report made by the user "zqprobeuser".
const std::string kToken = "fb4a0c3e9d2b7a8160f5e4d3c2b1a09f8e7d6c5b4a3928170f6e5d4c3b2a1908";

RedactionContext probe_context() {
    return build_redaction_context({"/srv/photos"}, "/home/kim", "zqprobeuser", {kToken});
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// Each class is caught by its rule, in the shapes that slipped through: each
// payload alone and inside a JSON string, as a log line carries it.
TEST(ReportRedaction, EveryShapeOfEachClass) {
    auto ctx = probe_context();
    const Payload payloads[] = {
        {"token in upper case", "got " + upper(kToken) + " back", "got <token> back"},
        {"token split by a space", "got " + kToken.substr(0, 30) + " " + kToken.substr(30) + " back",
         "got <token> back"},
        {"a piece of the token", "tail " + kToken.substr(40, 14) + " end", "tail <token> end"},
        {"basic header", "Authorization: Basic dXNlcjpodW50ZXIy", "Authorization: Basic <secret>"},
        {"basic scheme alone", "sent basic dXNlcjpodW50ZXIy", "sent basic <secret>"},
        {"pwd", "login pwd=hunter2 ok", "login pwd=<secret> ok"},
        {"pass", "pass: hunter2", "pass: <secret>"},
        {"quoted value with a space", R"({"pass":"correct horse"})", R"({"pass":"<secret>"})"},
        {"a name ending with a credential word", "csrfToken=abc123def X-Api-Key: k3y",
         "csrfToken=<token> X-Api-Key: <secret>"},
        {"JWT",
         "jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJraW0ifQ.dBjftJeZ4CVPmB92K27uhbUJU1p1r_wW1gFWFOEjXk end",
         "jwt <secret> end"},
        {"PEM private key",
         "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7\nVJTUt9Us8cKBwko\n"
         "-----END PRIVATE KEY-----",
         "-----BEGIN PRIVATE KEY-----<secret>-----END PRIVATE KEY-----"},
        {"PEM body without its first line",
         "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7VJTUt9Us8cKBwko", "<secret>"},
        {"password in a URL", "https://alice:hunter2@host.example/photos",
         "https://<secret>@host.example/photos"},
        {"percent-encoded e-mail", "to alice.smith%40example.com", "to <email>"},
        {"e-mail with a non-ASCII domain", "kim@bücher.de, ok", "<email>, ok"},
        {"e-mail in Chinese text", "写信给kim@例え.テスト；kim@example.com发送成功",
         "写信给<email>；<email>发送成功"},
        {"file URL", "open file:///srv/backup/x.jpg", "open file://<path>"},
        {"file URL, percent-encoded", "open file:///srv/My%20Photos/x.jpg", "open file://<path>"},
        {"percent-encoded path", "path=%2Fsrv%2Fbackup%2Fx.jpg&n=1", "path=<path>&n=1"},
        {"Windows paths", R"(C:\Users\Kim\Pictures\x.jpg done, D:/Photos/2019/y.jpg)",
         "<path> done, <path>"},
        {"a path with spaces", "打开 /mnt/backup/My photos/kid school 2019.jpg 失败",
         "打开 <path> 失败"},
        {"two paths on a line", "moved /srv/a.jpg to /srv/b.jpg", "moved <path> to <path>"},
        {"login name in upper case", "ZQPROBEUSER logged in", "<user> logged in"},
        {"login name inside a word", "zqprobeuser_backup zqprobeuser2", "<user>_backup <user>2"},
        {"coordinates in a query", "maps?q=31.2345678,121.4567891", "maps?q=<coord>,<coord>"},
        {"degrees, minutes and seconds", "GPS 31°14'4.44\" N 121 deg 27' 24.44\" E; 4.44\" N",
         "GPS <coord> <coord>; <coord>"},
        {"a bare pair", "at 31.2345678 121.4567891 ok", "at <coord> <coord> ok"},
        {"keys as words", "?lat=31.2&lon=121.4 GPSLatitude: 31.2", "?lat=null&lon=null GPSLatitude: null"},
        {"local network", "nas 192.168.1.20:445, 10.0.0.7, 172.20.1.1, fe80::1c2b:3ff:fe4d:5e6f%wlan0",
         "nas <lan>:445, <lan>, <lan>, <lan>"},
        {"MAC addresses", "wlan0 aa:bb:cc:dd:ee:ff AA-BB-CC-DD-EE-0F", "wlan0 <mac> <mac>"},
    };
    expect_redacted(payloads, ctx);
    // Shapes that only a report's own escapes make: the token with a character
    // written as \u, a share path, a logged JSON text, an array of a position.
    struct Raw {
        const char* name;
        std::string in, out;
    };
    const Raw raws[] = {
        {"escaped token", R"({"m":"\u0066)" + kToken.substr(1) + R"("})", R"({"m":"<token>"})"},
        {"escaped token in upper case", R"({"m":"\u0046)" + upper(kToken.substr(1)) + R"("})",
         R"({"m":"<token>"})"},
        {"share", R"({"p":"\\\\nas\\photos\\kid.jpg"})", R"({"p":"<path>"})"},
        {"logged JSON", R"({"line":"{\"password\":\"hunter2\",\"n\":1}"})",
         R"({"line":"{\"password\":\"<secret>\",\"n\":1}"})"},
        {"position array", R"({"gps":[31.2345678,121.4567891]})", R"({"gps":[null,null]})"},
        {"a name at a string's end", R"({"line":"token: ","next":"kept"})",
         R"({"line":"token: ","next":"kept"})"},
    };
    for (const auto& r : raws) {
        std::string redacted = redact_report_text(r.in, ctx);
        EXPECT_EQ(redacted, r.out) << r.name;
        EXPECT_FALSE(Json::parse(redacted, nullptr, false).is_discarded()) << r.name;
    }
}

// Shapes that passed the rules above: secrets on command lines, tokens known
// by their start, every member of an auth header; shares, paths under a home
// or relative to one, machines (public and local addresses, MACs written
// otherwise, local host names, users at a machine) and positions written with
// hemisphere letters. Each alone and inside a JSON string.
TEST(ReportRedaction, CommandLinesTokensHeadersSharesAndMachines) {
    auto ctx = probe_context();
    const std::string ghp = "ghp_" + std::string("A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8");
    const Payload payloads[] = {
        {"mount with a password", "mount --password hunter9 //nas/share", "mount --password <secret> <path>"},
        {"long options", "tool --api-key k3y9 --secret 's3 cr3t' --client-secret=x1 --pass hunter9",
         "tool --api-key <secret> --secret '<secret>' --client-secret=<secret> --pass <secret>"},
        {"a logged argument list", R"(argv ["tool","--password","hunter9"])",
         R"(argv ["tool","--password","<secret>"])"},
        {"-p of sshpass and mysql", "sshpass -p hunter9 ssh nas; mysql -u kim -p \"hunter 9\" db",
         "sshpass -p <secret> ssh nas; mysql -u kim -p \"<secret>\" db"},
        {"tokens known by their start",
         "pushed " + ghp + ", slack xoxb-1234567890-AbCdEfGhIj aws AKIAIOSFODNN7EXAMPLE",
         "pushed <secret>, slack <secret> aws <secret>"},
        {"more tokens known by their start",
         "AIzaSyA1b2C3d4E5f6G7h8I9j0KlMnOpQrStUvW sk-proj-Ab3dEf6hIj9kLm2nOp5qRs8tUv "
         "hf_AbCdEfGhIjKlMnOpQrStUvWxYz0123456789 glpat-Ab1Cd2Ef3Gh4Ij5Kl6Mn.",
         "<secret> <secret> <secret> <secret>."},
        {"digest header",
         "Authorization: Digest username=\"kim\", realm=\"nas\", nonce=\"dcd98b7102dd2f0b\", "
         "response=\"6629fae49393a05397450978507c4ef1\", qop=auth, nc=00000001",
         "Authorization: Digest username=\"<secret>\", realm=\"<secret>\", nonce=\"<secret>\", "
         "response=\"<secret>\", qop=<secret>, nc=<secret>"},
        {"digest challenge without a credential name",
         "WWW-Authenticate: Digest realm=\"nas\", nonce=\"dcd98b7102dd2f0b\"",
         "WWW-Authenticate: Digest realm=\"<secret>\", nonce=\"<secret>\""},
        {"shares", "open smb://nas.local/photos/kid.jpg, nfs://10.0.0.2/export",
         "open smb://<path>, nfs://<path>"},
        {"paths under a home", "saved ~/Pictures/kid.jpg and ~kim/secret plans.txt",
         "saved <path> and <path>"},
        {"relative paths", "copied Pictures/2019/kid.jpg to ../kim/x.jpg and ./out/y.jpg, 图片/孩子.jpg",
         "copied <path> to <path> and <path>, <path>"},
        {"public addresses", "wan 203.0.113.7, from 93.184.216.34:443 (198.51.100.1)",
         "wan <ip>, from <ip>:443 (<ip>)"},
        {"MACs without colons or with dots", "aabbccddeeff 0011.2233.44ff AABB.CCDD.EEFF",
         "<mac> <mac> <mac>"},
        {"local host names", "kims-macbook.local nas.lan:445 printer.home.arpa.",
         "<host> <host>:445 <host>."},
        {"users at a machine", "kim@localhost root@192.168.1.2", "<user>@localhost <user>@<lan>"},
        {"addresses after words that name no program", "camera 10.0.0.7, scanner 192.168.1.9, frame 203.0.113.7",
         "camera <lan>, scanner <lan>, frame <ip>"},
        {"positions with hemisphere letters", "N31.23456 E121.45678; 31.23456S, 121.45678W",
         "<coord> <coord>; <coord>, <coord>"},
    };
    expect_redacted(payloads, ctx);
}

// What makes a report useful stays: versions, counts, ids and digests, error
// codes, times, the bridge's loopback address, plain angles and numbers,
// model names and public addresses.
TEST(ReportRedaction, WhatTheReportIsForStays) {
    auto ctx = probe_context();
    const std::string kept[] = {
        "Tavrin 0.1.4 (webkit 2.50.6, schema 41, kernel 6.18.44-fc-v2633)",
        "[2026-12-15][18:40:35][tavrin_lib::index::migrations][info] 已应用数据库迁移 版本 41",
        "asset 1234 hash 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
        "report r1797360035-877072f1 session s7f0ccbbaf3 id 550e8400-e29b-41d4-a716-446655440000",
        R"({"code":"io","command":"scan_start","count":12,"firstAt":1797360035})",
        "本机服务已启动，地址 127.160.149.109:36935",
        "rotated 90° in 0.5, 1.25 s; score 0.91; 3840x2160",
        "face_detection_yunet_2023mar.onnx from "
        "https://huggingface.co/onnx-community/siglip2-base-patch16-256-ONNX/resolve/main/onnx/"
        "vision_model_quantized.onnx",
        "renameTemplate {date:yyyy-MM-dd}_{time:HHmmss}",
        "dns 8.8.8.8 2001:db8::1",
        "tokens: 12, passes 3, key: map.style",
        // Lines an earlier rule broke: fractions of a face's box, counts after
        // words that also name credentials, versions that read like addresses.
        "box 0.1234567, 0.7654321 score 0.9876543",
        "pass: 3 of 5, token: 512 of 2048, pass=2",
        "ffmpeg 10.2.1.3, Chrome/10.2.1.3, libvips-10.2.1.3, version 10.2.1.3, mask 255.255.255.0",
        R"({"ffmpegVersion":"10.2.1.3"})",
        // "-p" that is not a password, and options that are not credentials.
        "ssh -p 2222 nas; docker run -p 8080:80 x; mkdir -p /usr/share/x; gcc -pthread",
        "--password-file=/etc/x --no-pass-through -p",
    };
    for (const auto& k : kept) {
        EXPECT_EQ(redact_report_text(k, ctx), k);
        std::string carried = Json(Json{{"line", k}}).dump();
        EXPECT_EQ(redact_report_text(carried, ctx), carried);
    }
}

TEST(ReportBudget, KeepTextTailStartsAtALine) {
    EXPECT_EQ(keep_text_tail("aaa\nbbb\nccc", 5).text, "ccc");
    EXPECT_TRUE(keep_text_tail("aaa\nbbb\nccc", 5).cut);
    EXPECT_FALSE(keep_text_tail("abc", 3).cut);
    EXPECT_EQ(keep_text_tail("abcdef", 3).text, "def");
    // A start inside a character moves to the next one.
    EXPECT_EQ(keep_text_tail("x纬y", 2).text, "y");
}

namespace {

std::vector<ReportLogFile> logs_of(std::vector<std::size_t> sizes) {
    std::vector<ReportLogFile> out;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        ReportLogFile f;
        f.name = std::to_string(i) + ".log";
        std::string line(99, 'x');
        line += '\n';
        while (f.content.size() < sizes[i]) f.content += line;
        f.content.resize(sizes[i]);
        f.bytes = sizes[i];
        out.push_back(std::move(f));
    }
    return out;
}

// A report of `base` bytes plus its log contents.
auto fake_render(std::size_t base) {
    return [base](const std::vector<ReportLogFile>& logs, bool, uint64_t) -> Result<std::string> {
        std::size_t n = base;
        for (const auto& f : logs) n += f.content.size();
        return std::string(n, 'r');
    };
}

}  // namespace

TEST(ReportBudget, ShrinksLogsOldestFirstThenTheLastOne) {
    {
        auto logs = logs_of({10, 20, 30});
        auto got = fit_report_budget(logs, fake_render(100));
        ASSERT_TRUE(got);
        EXPECT_FALSE(got->truncated);
        EXPECT_EQ(got->dropped_bytes, 0u);
    }
    {
        auto logs = logs_of({1000, 2000, 3000});
        auto got = fit_report_budget(logs, fake_render(kReportLimitBytes - 3500));
        ASSERT_TRUE(got);
        EXPECT_TRUE(got->truncated);
        EXPECT_EQ(got->dropped_bytes, 3000u);
        EXPECT_EQ(logs.size(), 2u);
        EXPECT_LE(got->text.size(), kReportLimitBytes);
    }
    {
        auto logs = logs_of({200000});
        auto got = fit_report_budget(logs, fake_render(kReportLimitBytes - 100000));
        ASSERT_TRUE(got);
        EXPECT_LE(logs[0].content.size(), 100000u);
        EXPECT_GT(logs[0].content.size(), 99000u);
        EXPECT_TRUE(logs[0].truncated);
        EXPECT_EQ(got->dropped_bytes, 200000u - logs[0].content.size());
    }
    {
        auto logs = logs_of({60000});
        auto got = fit_report_budget(logs, fake_render(kReportLimitBytes));
        ASSERT_TRUE(got);
        EXPECT_GT(got->text.size(), kReportLimitBytes);
        EXPECT_FALSE(got->truncated);
    }
}

TEST(ReportBudget, MeasuresAgainAfterTheLastShrink) {
    // 25 logs of 10 bytes: the 24th shrink brings the report to the limit.
    auto logs = logs_of(std::vector<std::size_t>(25, 10));
    auto got = fit_report_budget(logs, fake_render(kReportLimitBytes - 10));
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->text.size(), kReportLimitBytes);
    auto more = logs_of(std::vector<std::size_t>(26, 10));
    auto failed = fit_report_budget(more, fake_render(kReportLimitBytes - 10));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "报告太大，无法压进预算");
}

TEST(ReportId, FormAndFreshness) {
    std::string a = new_report_id(), b = new_report_id();
    EXPECT_NE(a, b);
    EXPECT_TRUE(is_report_id(a));
    for (const char* bad : {"../x", "r1-abcdef0", "r-abcdef01", "r1-ABCDEF01", "r1-abcdef01/",
                            "r123456789012345678901-abcdef01", "x1-abcdef01"})
        EXPECT_FALSE(is_report_id(bad)) << bad;
    EXPECT_TRUE(is_report_id("r12345678901234567890-abcdef01"));
}
