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
        {"home of / or relative is unused", {"photos", "/"}, "/", "/srv/a photos/b", "<path> photos/b"},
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
    struct Payload {
        const char* name;
        std::string in, out;
    };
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
        {"not an e-mail", "user@localhost @twitter a@b", "user@localhost @twitter a@b"},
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
    for (const auto& p : payloads) {
        std::string plain = redact_report_text(p.in, ctx);
        EXPECT_EQ(plain, p.out) << p.name;
        // Inside a JSON string, after an escaped line break.
        std::string carried = Json(Json{{"line", "x\n" + p.in + "\n"}}).dump();
        std::string redacted = redact_report_text(carried, ctx);
        Json back = Json::parse(redacted, nullptr, false);
        ASSERT_FALSE(back.is_discarded()) << p.name << ": " << redacted;
        EXPECT_EQ(back["line"], "x\n" + plain + "\n") << p.name;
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
