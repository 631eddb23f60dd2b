/*
 * Exercises the event log, which appends one JSON object per line to events.jsonl once a folder
 * has been set. The folder and the session id are state shared by the whole process, so the
 * fixture resets both before and after a test, and a test that expects output sets the folder
 * first. Results are checked by reading the file back, as raw text where key order or byte size
 * matters and as parsed lines elsewhere.
 */
#include "diagnostics/events.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

using namespace tavrin;
using namespace tavrin::diagnostics;
namespace fs = std::filesystem;

namespace {

struct EventLog : ::testing::Test {
    testkit::TempDir dir;
    void SetUp() override { reset_session_for_tests(); }
    void TearDown() override { reset_session_for_tests(); }
    std::vector<SortedJson> lines(const std::string& name = "events.jsonl") {
        std::vector<SortedJson> out;
        std::string text = testkit::read_file(dir / name);
        std::size_t start = 0;
        // Text after the last newline is not returned, so a line counts once its newline has been
        // written.
        for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
            out.push_back(SortedJson::parse(text.substr(start, nl - start)));
        return out;
    }
};

}  // namespace

TEST_F(EventLog, OffUntilTheFolderIsSet) {
    ASSERT_TRUE(record_event("action", Json{{"command", "x"}}));
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(EventLog, LinesAreSortedAndRecorderMembersWin) {
    set_diagnostics_dir(dir.path());
    ASSERT_TRUE(record_event(
        "action", Json{{"ok", true}, {"command", "assets_browse"}, {"ms", 12}, {"kind", "x"}}));
    // An array has no members to merge, so this line ends up with just the two the recorder adds.
    ASSERT_TRUE(record_event("environment", Json::array({1, 2})));
    ASSERT_TRUE(record_event("render_error", Json{{"session", "mine"}}));
    // Before this call the payload's own session member survives; afterwards the recorder's id
    // replaces it.
    set_session_id("sabcdef0123");
    ASSERT_TRUE(
        record_event("render_error", Json{{"session", "mine"}, {"nested", {{"b", 1}, {"a", 2}}}}));

    std::string text = testkit::read_file(dir / "events.jsonl");
    auto first = text.substr(0, text.find('\n'));
    EXPECT_EQ(first.find("{\"at\":"), 0u);
    EXPECT_NE(
        first.find(",\"command\":\"assets_browse\",\"kind\":\"action\",\"ms\":12,\"ok\":true}"),
        std::string::npos);
    auto l = lines();
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(l[1].size(), 2u);  // at, kind
    EXPECT_EQ(l[2]["session"], "mine");
    EXPECT_EQ(l[3]["session"], "sabcdef0123");
    EXPECT_NE(text.find("\"nested\":{\"a\":2,\"b\":1}"), std::string::npos);
}

TEST_F(EventLog, OversizedLinesAreDroppedSilently) {
    set_diagnostics_dir(dir.path());
    // {"at":NNNNNNNNNN,"kind":"k","m":"..."} — size the filler so the line is exactly 4096 bytes.
    std::string head = "{\"at\":" + std::to_string(1700000000) + ",\"kind\":\"k\",\"m\":\"";
    // The head is 33 bytes with a ten-digit time and the closing quote and brace take 2, so fill
    // is 4061.
    std::size_t fill = 4096 - head.size() - 2;
    ASSERT_TRUE(record_event("k", Json{{"m", std::string(fill, 'x')}}));
    ASSERT_TRUE(record_event("k", Json{{"m", std::string(fill + 1, 'x')}}));
    auto text = testkit::read_file(dir / "events.jsonl");
    // The 4096-byte line plus its newline; the line one byte longer left nothing behind, although
    // its call succeeded.
    EXPECT_EQ(text.size(), 4097u);
}

TEST_F(EventLog, RotatesAt256KiB) {
    set_diagnostics_dir(dir.path());
    // One byte below 262144, so the first call still appends and the second finds the limit
    // passed.
    testkit::write_file(dir / "events.jsonl", std::string(262143, 'a'));
    testkit::write_file(dir / "events.2.jsonl", "old");
    ASSERT_TRUE(record_event("k", nullptr));
    EXPECT_FALSE(fs::exists(dir / "events.1.jsonl"));
    EXPECT_EQ(fs::file_size(dir / "events.2.jsonl"), 3u);
    ASSERT_TRUE(record_event("k", nullptr));  // now 262144 + line: rotates
    // Rotation removes the older generation even though there was no events.1.jsonl to take its
    // place.
    EXPECT_FALSE(fs::exists(dir / "events.2.jsonl"));
    EXPECT_GE(fs::file_size(dir / "events.1.jsonl"), 262144u);
    EXPECT_EQ(lines().size(), 1u);
}

TEST_F(EventLog, RecordCommandKeepsOnlyPageKinds) {
    set_diagnostics_dir(dir.path());
    std::vector<DiagnosticEvent> events(65, DiagnosticEvent{"action", nullptr});
    auto r = diagnostics_record(events);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "参数无效：一次最多提交 64 条事件");
    EXPECT_FALSE(fs::exists(dir / "events.jsonl"));

    // Unlisted kinds are skipped without failing the batch, and matching is case-sensitive.
    events = {{"crash", nullptr},
              {"Action", nullptr},
              {"", nullptr},
              {"ipc_error", Json{{"code", "io"}}}};
    ASSERT_TRUE(diagnostics_record(events));
    auto l = lines();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0]["kind"], "ipc_error");
}
