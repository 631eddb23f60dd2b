#include "report/redact.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "lib/json.hpp"
#include "report/report.hpp"

using namespace tavrin;
using namespace tavrin::report;

namespace {

// A text carried as a string of a JSON document, as an event's message or a
// log's content is, with another member after it.
std::string carried(std::string_view text) {
    return Json(Json{{"line", std::string(text)}, {"at", 1797424549}}).dump();
}

// The string back out of a redacted document, which must still be JSON with
// its other member whole.
std::optional<std::string> carried_back(const std::string& redacted) {
    Json back = Json::parse(redacted, nullptr, false);
    if (back.is_discarded() || !back.is_object() || back.size() != 2 || back["at"] != 1797424549 ||
        !back["line"].is_string())
        return std::nullopt;
    return back["line"].get<std::string>();
}

// The entries of a fixture of lines: one a line, or the lines between "<<<"
// and ">>>"; after each, a line "= a | b" lists what must not survive of it.
struct FixtureEntry {
    std::string text;
    std::vector<std::string> hidden;
};
std::vector<FixtureEntry> read_line_fixture(const std::string& name) {
    std::ifstream in(std::filesystem::path(TAVRIN_SOURCE_DIR) / "tests/fixtures/event_log" / name);
    std::vector<FixtureEntry> out;
    std::string line, block;
    bool in_block = false;
    while (std::getline(in, line)) {
        if (in_block) {
            if (line == ">>>") {
                in_block = false;
                out.push_back({block, {}});
            } else {
                block += (block.empty() ? "" : "\n") + line;
            }
        } else if (line == "<<<") {
            in_block = true;
            block.clear();
        } else if (line.starts_with("= ") && !out.empty()) {
            std::string rest = line.substr(2);
            for (std::size_t bar; (bar = rest.find(" | ")) != std::string::npos; rest = rest.substr(bar + 3))
                out.back().hidden.push_back(rest.substr(0, bar));
            out.back().hidden.push_back(rest);
        } else if (!line.empty() && line[0] != '#') {
            out.push_back({line, {}});
        }
    }
    return out;
}

std::string lower_ascii_copy(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// Every rule hides the shapes of its table and keeps the texts listed beside
// them: each alone, and inside a JSON string between line breaks, where the
// same words go and the document stays JSON.
TEST(ReportRedaction, EveryRuleHidesItsExamplesAndKeepsItsCounterExamples) {
    std::size_t rules = 0;
    for (const RedactionRuleInfo& rule : redaction_rules()) {
        ++rules;
        const std::string name = std::string(rule.kind) + " / " + std::string(rule.rule);
        EXPECT_FALSE(rule.hides.empty()) << name << ": a rule without an example";
        for (const auto& [in, out] : rule.hides) {
            // A report of its own for each example: names are numbered from 1.
            const RedactionContext ctx = redaction_example_context();
            EXPECT_EQ(redact_report_text(in, ctx), out) << name;
            std::string redacted = redact_report_text(carried("x\n" + std::string(in) + "\n"), ctx);
            EXPECT_EQ(carried_back(redacted), "x\n" + std::string(out) + "\n") << name << ": " << redacted;
        }
        for (std::string_view kept : rule.keeps) {
            const RedactionContext ctx = redaction_example_context();
            EXPECT_EQ(redact_report_text(kept, ctx), kept) << name;
            EXPECT_EQ(redact_report_text(carried(kept), ctx), carried(kept)) << name;
        }
    }
    EXPECT_GT(rules, 40u);
}

// One redaction for every text: each entry of the fixtures gets the same
// answer as an event's member as it gets among the lines of a log, whatever
// stands above or below it there. Ordinary lines of the program (durations,
// sizes, timestamps, ratios, versions, counters, camera names, the system's
// mounts, SQLite's and libvips' messages) come back as they were; of the
// private ones nothing listed survives, and every report stays JSON.
TEST(ReportRedaction, OneAnswerForEveryTextOrdinaryLinesStayPrivateOnesGo) {
    const RedactionContext ctx = redaction_example_context();
    for (const char* name : {"redaction-ordinary-lines.txt", "redaction-private-lines.txt"}) {
        const bool ordinary = std::string_view(name).find("ordinary") != std::string_view::npos;
        std::vector<FixtureEntry> entries = read_line_fixture(name);
        ASSERT_GT(entries.size(), 100u) << name;
        std::string log, expected_log;
        for (const FixtureEntry& e : entries) {
            std::optional<std::string> got = carried_back(redact_report_text(carried(e.text), ctx));
            ASSERT_TRUE(got) << e.text;
            if (ordinary) EXPECT_EQ(*got, e.text);
            const std::string lower = lower_ascii_copy(*got);
            for (const std::string& hidden : e.hidden)
                EXPECT_EQ(lower.find(lower_ascii_copy(hidden)), std::string::npos) << hidden << " in " << *got;
            log += e.text + "\n";
            expected_log += *got + "\n";
        }
        std::optional<std::string> got_log = carried_back(redact_report_text(carried(log), ctx));
        ASSERT_TRUE(got_log) << name;
        if (*got_log != expected_log) {
            // The first line that differs, rather than the whole log.
            std::size_t at = 0;
            while (at < got_log->size() && at < expected_log.size() && (*got_log)[at] == expected_log[at]) ++at;
            std::size_t line = expected_log.rfind('\n', at == 0 ? 0 : at - 1);
            line = line == std::string::npos ? 0 : line + 1;
            ADD_FAILURE() << name << ": in the log\n" << got_log->substr(line, 200) << "\nalone\n"
                          << expected_log.substr(line, 200);
        }
    }
}

// A string's end is the end of what a rule reads there: a name, a flag or an
// opening quote at the end of one string never takes the next member or its
// name, whatever string ends so. Every example cut at every byte, as a
// command's error message cut by the page's length limit reaches the report.
TEST(ReportRedaction, NoStringEndingBreaksTheDocument) {
    const RedactionContext ctx = redaction_example_context();
    std::vector<std::string> texts = {
        "Authorization: Digest username=\"kim\", realm=\"nas\", nonce=\"dcd98b\", response=\"6629fa\"",
        "Cookie: session=abc; theme=dark", "Set-Cookie: SID=31d4d96e", "tool --password hunter9 --api-key k3y",
        "machine nas login kim password hunter6", "SSID \"Kim Home\" SerialNumber: 123",
        "https://kim:pw@nas/x?sig=abc#frag", "psk \"x\" password hunter6"};
    for (const RedactionRuleInfo& rule : redaction_rules())
        for (const auto& example : rule.hides) texts.emplace_back(example.in);
    // The document of the fuzz target's first finding, kept among its seeds:
    // it comes back byte for byte but for the one user name it holds.
    std::ifstream in(std::filesystem::path(TAVRIN_SOURCE_DIR) /
                     "tests/fixtures/event_log/redaction-string-endings.json");
    std::string fixture((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string expected = fixture;
    std::size_t kim = expected.find(R"(\"kim\")");
    ASSERT_NE(kim, std::string::npos);
    expected.replace(kim, 7, R"(\"<secret>\")");
    EXPECT_EQ(redact_report_text(fixture, ctx), expected);
    // A NUL byte ends a JSON text for its readers: the document before it is
    // walked as one, what follows is only text.
    std::string nul_end = R"({"a":"Authorization: Digest username=\"kim\", x=","at":1797424549})";
    nul_end += std::string("\0", 1) + R"(" ,"b":"password=hunter2)";
    std::string redacted = redact_report_text(nul_end, ctx);
    EXPECT_TRUE(Json::accept(redacted)) << redacted;
    EXPECT_EQ(redacted.find("hunter2"), std::string::npos);
    EXPECT_EQ(redacted.find("kim"), std::string::npos);
    for (const std::string& text : texts) {
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            // Only cuts between characters: the page cuts whole ones.
            if (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) continue;
            std::string head = text.substr(0, cut);
            std::string redacted = redact_report_text(carried(head), ctx);
            ASSERT_TRUE(carried_back(redacted)) << head << " -> " << redacted;
        }
    }
}

// What the document's own structure says: a member named as a secret loses
// its value whatever its type; the values of an array of arguments are judged
// by the option before them; names say what a value of their kind is. A
// value may open only inside the string it is in.
TEST(ReportRedaction, MembersAreJudgedByTheirNames) {
    const RedactionContext ctx = redaction_example_context();
    struct Case {
        const char* name;
        std::string in, out;
    } cases[] = {
        {"fuzz finding: a string ending in a Digest member's name",
         R"({"a":"Authorization: Digest username=","at":1797424549})",
         R"({"a":"Authorization: Digest username=","at":1797424549})"},
        {"a string ending in an option that takes a secret",
         R"({"a":"run --password","b":"x","c":"--api-key"})",
         R"({"a":"run --password","b":"x","c":"--api-key"})"},
        {"secret names, whatever the value",
         R"({"password":12345,"apiKey":true,"token":["a","b"],"pass":null,"secret":{"note":"x","n":3}})",
         R"({"password":null,"apiKey":null,"token":["<secret>","<secret>"],"pass":null,)"
         R"("secret":{"note":"<secret>","n":null}})"},
        {"a name that also means other things hides only what reads as random",
         R"({"key":"map.style","session":{"id":"s7f0ccbbaf3","startedAt":1},"sig":"5d41402abc4b2a76"})",
         R"({"key":"map.style","session":{"id":"s7f0ccbbaf3","startedAt":1},"sig":"<secret>"})"},
        {"an event's session is this program's own", R"({"kind":"action","session":"s7f0ccbbaf3"})",
         R"({"kind":"action","session":"s7f0ccbbaf3"})"},
        {"an argument list",
         R"(["tool","--password","hunter9","-u","kim:hunter9","-b","a=1; b=2","-p","2222"])",
         R"(["tool","--password","<secret>","-u","kim:<secret>","-b","a=<secret>; b=<secret>","-p","2222"])"},
        {"headers as members", R"({"Authorization":"Bearer abc.def","Cookie":"theme=dark; sid=9"})",
         R"({"Authorization":"Bearer <secret>","Cookie":"theme=<secret>; sid=<secret>"})"},
        {"positions as members", R"({"lat":"31.2","GPSLongitude":121.4,"latitudeRef":"N","lng":[1.5,2]})",
         R"({"lat":"null","GPSLongitude":null,"latitudeRef":"N","lng":[null,null]})"},
        {"serial numbers and Wi-Fi names as members", R"({"LensSerialNumber":"0000c1234a","ssid":"Kim Home"})",
         R"({"LensSerialNumber":"<serial>","ssid":"<ssid>"})"},
        {"telephone, identity and device numbers, place codes and Chinese secret names as members",
         R"({"phone":13812345678,"手机":"138 1234 5678","mobile":"iPhone","idCard":"11010519491231002X",)"
         R"("imei":356938035643809,"UDID":"2b6f0cc904d137be2e1730235f5664094b831186","geohash":"wtw3sjq6q",)"
         R"("plusCode":"7FG49QCJ+2V","WiFi密码":"hunter22","wep-key0":"0102030405","phoneCount":3})",
         R"({"phone":null,"手机":"<phone>","mobile":"iPhone","idCard":"<idcard>","imei":null,)"
         R"("UDID":"<serial>","geohash":"<coord>","plusCode":"<coord>","WiFi密码":"<secret>",)"
         R"("wep-key0":"<secret>","phoneCount":3})"},
        {"a version's name keeps its dotted number", R"({"ffmpegVersion":"10.2.1.3","GPSVersionID":"2.2.0.0"})",
         R"({"ffmpegVersion":"10.2.1.3","GPSVersionID":"2.2.0.0"})"},
        {"a name that is a path", R"({"/home/other/x.jpg":3})", R"({"<path>":3})"},
        {"a JSON text inside a string", R"({"line":"{\"password\":\"hunter2\",\"n\":1}"})",
         R"({"line":"{\"password\":\"<secret>\",\"n\":1}"})"},
        {"escapes decoded, written back as JSON",
         R"({"m":"\u0066b4a0c3e9d2b7a8160f5e4d3c2b1a09f8e7d6c5b4a3928170f6e5d4c3b2a1908",)"
         R"("p":"\\\\nas\\photos\\kid.jpg"})",
         R"({"m":"<token>","p":"<path>"})"},
        {"pieces of a document, as the report is redacted", R"(,"summary":{"password":"x"},"logs":[)",
         R"(,"summary":{"password":"<secret>"},"logs":[)"},
    };
    for (const auto& c : cases) {
        std::string redacted = redact_report_text(c.in, ctx);
        EXPECT_EQ(redacted, c.out) << c.name;
        if (Json::accept(c.in)) EXPECT_TRUE(Json::accept(redacted)) << c.name;
    }
}

// The context a report makes: roots longest first and numbered in their
// order, the home as a whole folder, nothing of a root or home that would eat
// every path, and a login name only when it cannot be one of the report's words.
TEST(ReportRedaction, ContextFromRootsHomeUserAndSecrets) {
    struct Case {
        const char* name;
        std::vector<std::string> roots;
        std::optional<std::string> home;
        std::string in, out;
    } cases[] = {
        {"nested roots, longest first", {"/Volumes/Photo", "/Volumes/Photo/2023"}, {},
         "/Volumes/Photo/2023/a.jpg /Volumes/Photo/b.jpg", "<root:2>/<name:1>.jpg <root:1>/<name:2>.jpg"},
        {"home and other users", {}, "/Users/kim",
         R"(["/Users/kim/Pictures/x.jpg","/Users/Shared/y.jpg","/Volumes/Backup/z.mov"])",
         R"(["~/<name:1>/<name:2>.jpg","<path>","<path>"])"},
        {"home is a whole folder name", {}, "/home/kim", "/home/kimberly/x /home/kim/y /home/kim",
         "<path> ~/<name:1> ~"},
        {"home with trailing slash", {}, "/home/kim/", "/home/kim/a.jpg", "~/<name:1>.jpg"},
        {"home of / or relative is unused", {"photos", "/"}, "/", "/srv/a.jpg photos/b", "<path> photos/b"},
        {"a root with a quote, inside a logged line", {"/data/my\"pics"}, {},
         R"({"line":"open \"/data/my\"pics/a.jpg\""})", R"({"line":"open \"<root:1>/<name:1>.jpg\""})"},
        {"root inside and outside home", {"/home/kim/Photos", "/srv/lib"}, "/home/kim",
         "/home/kim/Photos/a /srv/lib/b /home/kim/c /home/other/d", "<root:1>/<name:1> <root:2>/<name:2> ~/<name:3> <path>"},
    };
    for (const Case& c : cases) {
        auto ctx = build_redaction_context(c.roots, c.home);
        EXPECT_EQ(redact_report_text(c.in, ctx), c.out) << c.name;
    }
    EXPECT_FALSE(build_redaction_context({}, {}, "null").user);
    EXPECT_FALSE(build_redaction_context({}, {}, "serial").user);
    EXPECT_FALSE(build_redaction_context({}, {}, "1kim").user);
    EXPECT_EQ(build_redaction_context({}, {}, "kim.lee").user, "kim.lee");
    EXPECT_TRUE(build_redaction_context({}, {}, {}, {"short"}).secrets.empty());
}

// What a report knows for the library's names: each root's own folder and,
// of each file below a root (the deepest that holds it), its name and its
// folders. A name found bare gets the placeholder its paths get.
TEST(ReportRedaction, TheLibrarysNamesComeFromItsRootsAndFiles) {
    const std::vector<std::string> roots = {"/srv/Anna Fotos", "/srv/Anna Fotos/2019 Reise/", "relative"};
    LibraryNames gathered(roots);
    for (const char* path : {"/srv/Anna Fotos/2019 Reise/Berlin/X7J4.jpg", "/srv/Anna Fotos/2019 Reise/Berlin/Y8K5.jpg",
                             "/srv/Anna Fotos/kids/IMG_1.HEIC"})
        gathered.add_file(path);
    std::vector<std::string> names = gathered.take();
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"2019 Reise", "Anna Fotos", "Berlin", "IMG_1.HEIC", "X7J4.jpg",
                                               "Y8K5.jpg", "kids"}));
    const RedactionContext ctx = build_redaction_context(roots, std::nullopt, std::nullopt, {}, names);
    EXPECT_EQ(redact_report_text("/srv/Anna Fotos/2019 Reise/Berlin/X7J4.jpg: X7J4.jpg in Berlin, kids/IMG_1.heic; "
                                 "Anna Fotos",
                                 ctx),
              "<root:2>/<name:1>/<name:2>.jpg: <name:2>.jpg in <name:1>, <name:3>/<name:4>.heic; <name:5>");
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
