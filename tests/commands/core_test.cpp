/*
 * Checks the small application-level commands, such as app info, quit, face-index cancel, reveal
 * and diagnostics, against a fake application, and compares their replies in wire form. The
 * website address builder and the diagnostic event reader are called directly, without a
 * dispatcher. Commands that change state leave it in the fake application, where the tests read it
 * back.
 */
#include "index/app_state.hpp"
#include "commands/core.hpp"

#include <gtest/gtest.h>

#include "commands/dispatch.hpp"
#include "index/migrations.hpp"
#include "diagnostics/events.hpp"
#include "index/migrations.hpp"
#include "lib/paths.hpp"
#include "shell/version.hpp"
#include "support/fake_app.hpp"
#include "support/temp_dir.hpp"
#include "index/migrations.hpp"

using namespace tavrin;
using namespace tavrin::commands;
using testkit::FakeApp;

namespace {

// Builds a new one-thread pool and dispatcher for each call, so whatever must last between calls,
// such as the job flags, has to live in the app. The reply is turned into plain JSON before both
// are destroyed. The args text must be valid JSON, because the parse result is dereferenced
// unchecked.
Json call(FakeApp& app, const char* name, const char* args = "{}") {
    BlockingPool pool(1);
    Dispatcher d(app, app.jobs, pool, nullptr);
    return d.invoke(name, *parse_json_keep_duplicates(args)).to_wire();
}

}  // namespace

TEST(Website, AddressFromPageAndLanguage) {
    struct Case {
        std::optional<std::string> page, lang;
        const char* url;
    } cases[] = {
        {std::nullopt, std::nullopt, "https://tavrin.app"},
        {"download", "zh", "https://tavrin.app/zh/download"},
        {std::nullopt, "  ZH-Hans\t", "https://tavrin.app/zh"},
        {std::nullopt, "\u3000zh-TW\u00A0", "https://tavrin.app/zh"},
        {std::nullopt, "z", "https://tavrin.app"},
        {std::nullopt, "en-zh", "https://tavrin.app"},
        {"Download", "en", "https://tavrin.app"},
        {"download", std::nullopt, "https://tavrin.app/download"},
    };
    // Language text is trimmed, including Unicode spaces, and matched without regard to case by
    // its start: "  ZH-Hans" gives /zh, but "z" and "en-zh" do not. The page name is matched
    // exactly, so "Download" is dropped and the bare address remains.
    for (const auto& c : cases)
        EXPECT_EQ(website_url(c.page, c.lang), c.url) << c.lang.value_or("-");
}

TEST(CoreCommands, AppInfoMembersInOrder) {
    // Bytes that are not UTF-8 in the database path are replaced.
    FakeApp app(true, "/data/lib\xff/library.sqlite");
    Json expected = Json::object();
    expected["productName"] = "Tavrin";
    // Written out here, so a version change has to update this line too.
    expected["version"] = "0.1.4";
    expected["schemaVersion"] = index::kSchemaVersion;
    // The single byte 0xFF becomes U+FFFD, the three bytes EF BF BD, because JSON text must be
    // valid UTF-8.
    expected["databasePath"] = "/data/lib\xEF\xBF\xBD/library.sqlite";
    expected["shellVersion"] = shell::shell_version();
    auto home = paths::home_dir();
    ASSERT_TRUE(home);
    expected["homePath"] = home->string();
    // Compares dumped text instead of values, so the order of the members counts as well.
    EXPECT_EQ(call(app, "app_info").dump(), Json({{"ok", true}, {"result", expected}}).dump());
}

// The command still answers normally; ending is only requested, and the fake records the exit
// code.
TEST(CoreCommands, QuitAsksTheLoopToEndWithZero) {
    FakeApp app;
    EXPECT_EQ(call(app, "app_quit").dump(), R"({"ok":true,"result":null})");
    EXPECT_EQ(app.exit_code, 0);
}

TEST(CoreCommands, FacesCancelOnlyWhileTheIndexRuns) {
    FakeApp app;
    auto& flags = app.jobs.faces.flags;
    // With no index running, the command answers false and must leave the cancel flag down, or a
    // later run could start out already cancelled.
    EXPECT_EQ(call(app, "faces_cancel")["result"], false);
    EXPECT_FALSE(flags.cancel->load());
    flags.running->store(true);
    EXPECT_EQ(call(app, "faces_cancel")["result"], true);
    // Cancelling twice is harmless: the answer stays true while the index is still marked as
    // running.
    EXPECT_EQ(call(app, "faces_cancel")["result"], true);
    EXPECT_TRUE(flags.cancel->load());
}

TEST(CoreCommands, RevealOfAVanishedPathIsNotFound) {
    testkit::TempDir dir;
    FakeApp app;
    Json args = {{"path", (dir / "gone.jpg").string()}};
    EXPECT_EQ(
        call(app, "reveal_path", args.dump().c_str()).dump(),
        R"({"ok":false,"error":{"code":"not_found","message":"找不到：文件已经不在这个位置了"}})");
    // An empty path gets the same code as a vanished file.
    EXPECT_EQ(call(app, "reveal_path", R"({"path":""})")["error"]["code"], "not_found");
}

// The accepted cases show that unknown members such as "extra" are ignored and that a null payload
// counts as present. Other shapes are refused with the exact reason.
TEST(CoreCommands, DiagnosticEventsReader) {
    struct Case {
        const char* events;
        const char* refusal;  // nullptr: read
    } cases[] = {
        {R"([])", nullptr},
        {R"([{"kind":"action","payload":{"command":"x"},"extra":1},{"kind":"render_error","payload":null}])",
         nullptr},
        {R"({})", "invalid type: map, expected a sequence"},
        {R"(["x"])", R"(invalid type: string "x", expected struct DiagnosticEvent)"},
        {R"([["action",{}]])", "invalid type: sequence, expected struct DiagnosticEvent"},
        {R"([{"payload":{}}])", "missing field `kind`"},
        {R"([{"kind":"action"}])", "missing field `payload`"},
        {R"([{"kind":3,"payload":{}}])", "invalid type: integer `3`, expected a string"},
        {R"([{"kind":"a","kind":"b","payload":{}}])", "duplicate field `kind`"},
        {R"([{"kind":"a","payload":1,"payload":2}])", "duplicate field `payload`"},
    };
    for (const auto& c : cases) {
        // Parsing has to keep repeated keys; an ordinary parse would merge them, and the
        // duplicate-field cases would never reach the reader.
        auto r = read_diagnostic_events(*parse_json_keep_duplicates(c.events));
        if (c.refusal)
            EXPECT_EQ(r ? "" : r.error(), c.refusal) << c.events;
        else
            EXPECT_TRUE(r) << c.events;
    }
    auto two = read_diagnostic_events(*parse_json_keep_duplicates(
        R"([{"kind":"action","payload":{"ok":true}},{"kind":"environment","payload":null}])"));
    // The reader returns its result as std::any, and the cast must name the exact stored type or
    // it throws. The reference points into two, which must outlive it.
    const auto& events = std::any_cast<const std::vector<diagnostics::DiagnosticEvent>&>(*two);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].kind, "environment");
    EXPECT_TRUE(events[1].payload.is_null());
}

TEST(CoreCommands, DiagnosticsRecordRefusesBeforeItsBodyRuns) {
    FakeApp app;
    // Unreadable arguments put a plain string in "error", whereas the limit below is refused with
    // an object holding a message.
    EXPECT_EQ(call(app, "diagnostics_record", R"({"events":[{"kind":"action"}]})")["error"],
              "invalid args `events` for command `diagnostics_record`: missing field `payload`");
    EXPECT_EQ(call(app, "diagnostics_record", R"({"events":[]})").dump(),
              R"({"ok":true,"result":null})");
    // Builds 65 events, one over the limit of 64. Each is valid by itself, so only their number
    // can cause the refusal.
    std::string many = "[";
    for (int i = 0; i < 65; ++i) many += std::string(i ? "," : "") + R"({"kind":"x","payload":1})";
    many += "]";
    EXPECT_EQ(
        call(app, "diagnostics_record", (R"({"events":)" + many + "}").c_str())["error"]["message"],
        "参数无效：一次最多提交 64 条事件");
}
