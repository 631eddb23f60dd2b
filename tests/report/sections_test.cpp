/*
 * Checks the parts a report is made of, each on its own: reading event lines, folding events into
 * a digest, picking log files and writing a log entry as JSON. ev() and action() make the digest's
 * events in memory, while the reader tests work on strings or on files in a temporary folder. The
 * log entry is compared with what the JSON library itself writes.
 */
#include "report/sections.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "report/report_format.hpp"
#include "support/temp_dir.hpp"

using namespace tavrin;
using namespace tavrin::report;

namespace {

Json ev(std::string kind, Json extra = Json::object()) {
    extra["kind"] = kind;
    return extra;
}
Json action(const char* command, bool ok, const char* session = "s1") {
    return ev("action", {{"command", command}, {"ok", ok}, {"session", session}, {"at", 5}});
}

}  // namespace

TEST(ReportEvents, FileReaderKeepsWholeLinesOnly) {
    // A half-written last line (cut inside a character) leaves the rest readable.
    auto got = parse_event_file("{\"a\":1}\r\n\nnot json\n{\"b\":2}\n{\"c\":\"\xe7\xba");
    // The blank line, the text that is not JSON and the cut last line are skipped, leaving a and
    // b.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1]["b"], 2);
    // A last line without a newline still counts when it parses.
    EXPECT_EQ(parse_event_file("{\"a\":1}\n{\"b\":2}").size(), 2u);
    // An invalid byte in a complete line spoils the whole file.
    EXPECT_TRUE(parse_event_file("{\"a\":1}\n{\"b\":\"\xff\"}\n").empty());
}

TEST(ReportEvents, LogKeepsTheNewest600) {
    testkit::TempDir dir;
    std::string text;
    for (int i = 0; i < 700; ++i) text += "{\"i\":" + std::to_string(i) + "}\n";
    testkit::write_file(dir / "events.jsonl", text);
    testkit::write_file(dir / "events.1.jsonl", "{\"i\":-1}\n");
    auto got = read_event_log(dir.path());
    ASSERT_EQ(got.size(), 600u);
    // Of 701 events, 101 go: the -1 from events.1.jsonl and 0 to 99. Were that file taken as the
    // newer one, the front would be 101.
    EXPECT_EQ(got.front()["i"], 100);
    EXPECT_TRUE(read_event_log(std::nullopt).empty());
}

TEST(ReportEvents, DigestMergesActionsAndSortsErrors) {
    std::vector<Json> events = {
        action("scan_start", true), action("scan_start", true), action("scan_start", true),
        action("roots_add", true),  action("scan_start", true), action("roots_add", true, "s0"),
        action("assets_browse", true),
        ev("ipc_error", {{"code", "io"}, {"command", "scan_start"}, {"at", 100}}),
        ev("ipc_error", {{"code", "io"}, {"command", "scan_start"}, {"at", 50}}),
        ev("ipc_error", {{"code", "database"}, {"command", "assets_browse"}, {"at", 7}}),
        ev("ipc_error", {{"command", "x"}, {"at", 1.5}}),
        ev("environment", {{"timezone", "UTC"}, {"window", {{"width", 1280}}}}),
        ev("environment", {{"webview", "wk"}, {"screen", {{"width", 10}, {"height", 20}}}}),
        ev("crash", {{"at", 9}, {"reason", "panic"}}),
        ev("scan", {{"n", 1}}), ev("scan", {{"n", 2}}), Json(3), ev("other"),
    };
    EventDigest d = summarize_events(events, "s1");
    ASSERT_EQ(d.actions.size(), 3u);
    // Only neighbours merge: the scan_start after roots_add does not raise this to 4.
    EXPECT_EQ(d.actions[0]["count"], 3);
    EXPECT_EQ(d.actions[1]["command"], "roots_add");
    EXPECT_FALSE(d.actions[2].contains("count"));
    ASSERT_EQ(d.errors.size(), 3u);
    EXPECT_EQ(d.errors[0].code, "io");
    EXPECT_EQ(d.errors[0].count, 2u);
    // The event at 100 comes before the one at 50, so these are the smallest and largest times,
    // not the order of arrival.
    EXPECT_EQ(d.errors[0].first_at, 50);
    EXPECT_EQ(d.errors[0].last_at, 100);
    EXPECT_EQ(d.errors[1].code, "database");
    // An event without a code is filed as unknown, and its fractional time 1.5 is taken as 0.
    EXPECT_EQ(d.errors[2].code, "unknown");
    EXPECT_EQ(d.errors[2].first_at, 0);
    EXPECT_EQ(d.recent_errors.size(), 4u);
    // The later environment event replaces the earlier one whole, so a field it lacks is empty and
    // not carried over.
    EXPECT_FALSE(d.timezone);
    EXPECT_FALSE(d.window);
    ASSERT_TRUE(d.screen);
    EXPECT_EQ(d.screen->height, 20u);
    EXPECT_EQ(d.user_agent, "wk");
    EXPECT_EQ((*d.last_scan)["n"], 2);
    Json crash = last_crash_summary(d.crashes.back());
    EXPECT_EQ(crash.dump(), R"({"detectedAt":9,"message":null,"reason":"panic","sessionStartedAt":null})");
}

TEST(ReportLogs, OnlyDotLogNewestSeven) {
    testkit::TempDir dir;
    namespace fs = std::filesystem;
    for (int i = 0; i < 12; ++i) {
        auto p = dir / ("t" + std::to_string(i) + ".log");
        testkit::write_file(p, "a\nb\n");
        // t11 is one day old and t5 seven, so the seven newest end at t5.
        fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(24 * (12 - i)));
    }
    // The next three files are newer than the t files, so letting one in would change the front
    // and push out t5.
    testkit::write_file(dir / "x.LOG", "z");
    testkit::write_file(dir / ".log", "z");
    testkit::write_file(dir / "notes.txt", "z");
    auto got = collect_log_files(dir.path());
    ASSERT_EQ(got.size(), 7u);
    EXPECT_EQ(got[0].name, "t11.log");
    EXPECT_EQ(got[6].name, "t5.log");
    EXPECT_EQ(got[0].lines, 2u);
    EXPECT_EQ(got[0].bytes, 4u);
    EXPECT_TRUE(collect_log_files(dir / "absent").empty());
}

TEST(ReportLogs, EntryIsWhatDumpWritesOfItsMembers) {
    // Contents read eight bytes at a time: each mark that must be escaped, and
    // an invalid or a multi-byte sequence, at every place of such a block.
    std::vector<std::string> contents = {"",
                                         "x",
                                         "plain words of a log line, well over eight bytes\n",
                                         "照片 /home/kim/图片/孩子.jpg 😀 done",
                                         "abc\xff\xfe defghijkl",
                                         "12345678\xc3",
                                         "tail cut \xe7\xba"};
    // Offsets 0 to 17 put each mark at every place of two blocks and into a third; at offset 7 the
    // two bytes of é fall on either side of a block's edge. 0x7f and é must come out unescaped.
    for (std::string mark : {"\"", "\\", "\n", "\t", "\x01", "\x1f", "\x7f", "é", "\xff"})
        for (std::size_t at = 0; at <= 17; ++at)
            contents.push_back(std::string(at, 'a') + mark + std::string(20, 'b'));
    for (const auto& content : contents) {
        ReportLogFile f;
        f.name = "tavrin.0.log";
        f.modified_at = 1767225600;
        f.bytes = content.size();
        f.lines = count_lines(content);
        // Tied to the length so that both true and false get written.
        f.truncated = content.size() % 2 == 1;
        f.content = content;
        Json j = Json::object();
        j["name"] = f.name;
        j["modifiedAt"] = f.modified_at;
        j["bytes"] = f.bytes;
        j["lines"] = f.lines;
        j["truncated"] = f.truncated;
        j["content"] = f.content;
        // The replace handler turns broken UTF-8 into U+FFFD, where the default one would throw.
        EXPECT_EQ(report_log_entry(f), j.dump(-1, ' ', false, Json::error_handler_t::replace))
            << content;
    }
}

TEST(ReportLogs, ContentKeepsValidTextAndReplacesEachBrokenSequence) {
    testkit::TempDir dir;
    const std::string ascii = "[2026-01-01 10:00:00] [info] scanned a long line\n";
    testkit::write_file(dir / "a.log", ascii + "照片\xff\xfeok\xe7\xba\n" + ascii + "end\xc3");
    auto got = collect_log_files(dir.path());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].content, ascii + "照片\uFFFD\uFFFDok\uFFFD\n" + ascii + "end\uFFFD");
    // Counts the bytes on disk, not those of content: 13 for the middle line and 4 for the last
    // make 17, though each U+FFFD takes three bytes in content.
    EXPECT_EQ(got[0].bytes, ascii.size() * 2 + 17);
}
