/*
 * Follows a diagnostics session from start to exit. Opening a session turns what the previous run
 * left in the diagnostics folder into events and then writes a new session.json, which
 * mark_clean_exit stamps later. The tests plant leftover files, call open and read the resulting
 * events back. Session state belongs to the process, so it is reset around each test and again
 * inside loops that open several sessions.
 */
#include "diagnostics/session.hpp"

#include <gtest/gtest.h>

#include "diagnostics/events.hpp"
#include "lib/json.hpp"
#include "support/temp_dir.hpp"

using namespace tavrin;
using namespace tavrin::diagnostics;
namespace fs = std::filesystem;

namespace {

struct Session : ::testing::Test {
    testkit::TempDir data;
    testkit::TempDir logs;
    void SetUp() override { reset_session_for_tests(); }
    void TearDown() override { reset_session_for_tests(); }
    fs::path diag() { return data / "diagnostics"; }
    void open() { open_diagnostics_session(data.path(), logs.path()); }
    std::vector<SortedJson> events() {
        std::vector<SortedJson> out;
        std::string text = testkit::read_file(diag() / "events.jsonl");
        std::size_t start = 0;
        for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
            out.push_back(SortedJson::parse(text.substr(start, nl - start)));
        return out;
    }
};

// Counts from_end from 1 for the last line: with 200 of 300 the hit is at i = 100, since 300 - 100
// = 200.
std::string lines_with_crash_at(std::size_t from_end, std::size_t total) {
    std::string s;
    for (std::size_t i = 0; i < total; ++i) {
        bool hit = total - i == from_end;
        s += hit ? "x web content process terminated x\n" : "line\n";
    }
    return s;
}

}  // namespace

TEST_F(Session, FirstStartRecordsNothingAndExitStampsTheMarker) {
    open();
    EXPECT_FALSE(fs::exists(diag() / "events.jsonl"));
    auto m = read_session_marker(diag() / "session.json");
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->clean_at);
    EXPECT_EQ(m->version, "0.1.4");
    // The letter s followed by ten lowercase hex digits; the search below starts at 1 to step over
    // the s.
    EXPECT_EQ(m->session_id.size(), 11u);
    EXPECT_EQ(m->session_id.find_first_not_of("0123456789abcdef", 1), std::string::npos);
    std::string text = testkit::read_file(diag() / "session.json");
    // Keys keep a fixed order here instead of being sorted as in the event lines.
    EXPECT_EQ(text.find("{\"startedAt\":"), 0u);
    EXPECT_NE(text.find(",\"cleanAt\":null,\"version\":\"0.1.4\",\"sessionId\":\"s"),
              std::string::npos);
    mark_clean_exit();
    EXPECT_TRUE(read_session_marker(diag() / "session.json")->clean_at);
}

TEST_F(Session, LeftoversOfThePreviousRunBecomeEvents) {
    // This leftover is deleted without producing an event, which is why two events are expected
    // below and not three.
    testkit::write_file(diag() / "pending.json", "{}");
    testkit::write_file(diag() / "pending-crash.json",
                        R"({"at":5,"location":"a.cpp:1","message":"boom","thread":"main"})");
    testkit::write_file(diag() / "session.json",
                        R"({"startedAt":100,"version":"0.1.3","sessionId":"sold"})");
    // The phrase sits on the 200th line from the end, the last position that still counts, and
    // gives the abnormal exit its reason.
    testkit::write_file(logs / "tavrin.log", lines_with_crash_at(200, 300));
    open();
    EXPECT_FALSE(fs::exists(diag() / "pending.json"));
    EXPECT_FALSE(fs::exists(diag() / "pending-crash.json"));
    auto e = events();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0]["kind"], "crash");
    EXPECT_EQ(e[0]["reason"], "panic");
    EXPECT_EQ(e[0]["message"], "boom");
    // The marker's own time of 5 is replaced when the event is recorded.
    EXPECT_NE(e[0]["at"], 5);
    EXPECT_FALSE(e[0].contains("session"));
    EXPECT_EQ(e[1]["kind"], "abnormal_exit");
    EXPECT_EQ(e[1]["reason"], "webview_terminated");
    EXPECT_EQ(e[1]["sessionStartedAt"], 100);
    EXPECT_EQ(e[1]["version"], "0.1.3");
}

TEST_F(Session, CrashMarkerVariants) {
    struct Case {
        std::string marker;
        bool recorded;
        std::size_t members;
    };
    // Valid JSON that is not an object still proves a crash and yields a bare event, while
    // unparsable text yields none. The marker is removed in both cases, so it cannot be reported
    // again at the next start.
    for (const Case& c : {Case{"[1,2]", true, 2}, Case{"{not json", false, 0}}) {
        reset_session_for_tests();
        fs::remove_all(diag());
        testkit::write_file(diag() / "pending-crash.json", c.marker);
        open();
        EXPECT_FALSE(fs::exists(diag() / "pending-crash.json")) << c.marker;
        if (c.recorded) {
            auto e = events();
            ASSERT_EQ(e.size(), 1u);
            EXPECT_EQ(e[0].size(), c.members);
            EXPECT_EQ(e[0]["kind"], "crash");
        } else {
            EXPECT_FALSE(fs::exists(diag() / "events.jsonl")) << c.marker;
        }
    }
}

TEST_F(Session, PreviousMarkers) {
    struct Case {
        const char* marker;
        bool abnormal;
    };
    // A marker needs startedAt to be usable. Given that, a null or absent cleanAt means the run
    // did not end properly, and a number means it did.
    for (const Case& c :
         {Case{R"({"startedAt":1,"cleanAt":2,"version":"v","sessionId":"s"})", false},
          Case{R"({"startedAt":1,"cleanAt":null,"version":"v","sessionId":"s"})", true},
          Case{R"({"startedAt":1})", true}, Case{R"({"cleanAt":null})", false},
          Case{"garbage", false}}) {
        reset_session_for_tests();
        fs::remove_all(diag());
        testkit::write_file(diag() / "session.json", c.marker);
        open();
        EXPECT_EQ(fs::exists(diag() / "events.jsonl"), c.abnormal) << c.marker;
        if (c.abnormal) {
            // The log folder is empty in this test, so nothing can explain the exit.
            EXPECT_EQ(events()[0]["reason"], "unknown");
        }
    }
}

TEST_F(Session, UnusableFolderTurnsDiagnosticsOff) {
    testkit::write_file(data / "diagnostics", "a file where the folder should be");
    open();
    // With no folder set, the exit call below has nowhere to write and must leave the blocking
    // file as it was.
    EXPECT_FALSE(diagnostics_dir());
    mark_clean_exit();
    EXPECT_EQ(testkit::read_file(data / "diagnostics"), "a file where the folder should be");
}

TEST(WebviewCrashScan, OnlyTheLast200LinesCount) {
    EXPECT_TRUE(log_mentions_webview_crash(lines_with_crash_at(200, 300)));
    EXPECT_FALSE(log_mentions_webview_crash(lines_with_crash_at(201, 300)));
    // A last line without a newline is scanned too.
    EXPECT_TRUE(log_mentions_webview_crash("web content process terminated"));
    EXPECT_FALSE(log_mentions_webview_crash(""));
}

TEST(NewestLogFile, PicksTheLatestLogOnly) {
    testkit::TempDir dir;
    testkit::write_file(dir / "a.log", "a");
    testkit::write_file(dir / "b.txt", "b");
    testkit::write_file(dir / "c.log", "c");
    // Times are set explicitly because files written in quick succession may share one. The text
    // file is the newest of the three, so picking a.log shows that the extension is checked before
    // the age.
    auto t = fs::file_time_type::clock::now();
    fs::last_write_time(dir / "a.log", t);
    fs::last_write_time(dir / "c.log", t - std::chrono::hours(1));
    fs::last_write_time(dir / "b.txt", t + std::chrono::hours(1));
    EXPECT_EQ(newest_log_file(dir.path())->filename(), "a.log");
    EXPECT_FALSE(newest_log_file(dir / "missing"));
}
