/*
 * Exercises the path of a command call: argument JSON is read against a table of specs, the
 * matching handler runs, and its outcome becomes a reply on the wire. The first tests call the
 * argument reader directly with small made-up commands and compare its refusals word for word. The
 * next one checks the real command table for consistency. The Dispatcher tests swap in a private
 * table whose handlers are tiny probes that report their thread, throw, send on a channel or
 * block. Those probes are free functions, so what they see beyond their reply travels through
 * globals, and a test must reset the promises before it uses the blocking one.
 */
#include "commands/dispatch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include <set>
#include <stdexcept>
#include <thread>

#include "lib/arg_errors.hpp"
#include "diagnostics/crash.hpp"
#include "lib/thread_name.hpp"
#include "support/fake_app.hpp"

using namespace tavrin;
using namespace tavrin::commands;
using testkit::FakeApp;
using testkit::RecordingChannel;

namespace {

// The order matters: refusals list the variants in this order, and the two-variant case takes the
// first two, which switches the wording from "expected one of" to "`a` or `b`".
constexpr std::string_view kVariants[] = {"unreviewed", "keep", "maybe", "reject"};

// One argument spec, the JSON object offered for it, and the outcome. The refusal holds just the
// reason; the test wraps it with the argument and command names.
struct ReadCase {
    ArgSpec spec;
    const char* args;
    const char* refusal;  // the reader's message; nullptr: accepted
};

// Reads the JSON against a command with this single argument and returns the full refusal, or an
// empty string when the arguments were accepted. The parser keeps repeated keys, which the
// duplicate `channelId` case depends on: a parser that merged them would hide the repetition.
std::string run_case(const ReadCase& c) {
    CommandSpec cmd{"probe", Runs::Inline, {c.spec}};
    auto args = parse_json_keep_duplicates(c.args);
    EXPECT_TRUE(args) << c.args;
    // Channel arguments need something to open, so each id gets a recording channel that is
    // dropped with the result.
    ChannelFactory channels = [](uint32_t id) { return std::make_shared<RecordingChannel>(id); };
    auto read = read_args(cmd, *args, channels);
    return read ? std::string() : read.error();
}

// The key is fixed to "v" because the cases spell it in their JSON and the expected refusal names
// it too. `type` matters for the Struct and List cases; for Struct its name shows up in the
// refusal.
ArgSpec spec(ArgKind kind, bool optional = false, std::string_view type = {}) {
    return ArgSpec{"v", kind, optional, type, {}};
}

}  // namespace

// Runs every kind through accepted values and refused ones, including the edges of the integer
// ranges. The comparison is on exact text, so a change of punctuation in a message fails here.
TEST(ReadArgs, RefusalsWordedLikeTheShell) {
    using K = ArgKind;
    // Range and type errors are worded differently. 9223372036854775808 is one above the largest
    // i64, so it is an invalid value, while 5.0 and 1e3 are whole numbers written as floating
    // point and count as an invalid type; 1e3 is echoed as `1000.0`. In an array the first bad
    // element decides: [1,"x",3] reports the string and not the length of 3.
    const ReadCase cases[] = {
        {spec(K::Integer), R"({"v":5})", nullptr},
        {spec(K::Integer), R"({"v":-9223372036854775808})", nullptr},
        {spec(K::Integer), R"({"v":9223372036854775807})", nullptr},
        {spec(K::Integer), R"({"v":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {spec(K::Integer), R"({"v":5.0})", "invalid type: floating point `5.0`, expected i64"},
        {spec(K::Integer), R"({"v":1e3})", "invalid type: floating point `1000.0`, expected i64"},
        {spec(K::Integer), R"({"v":0.25})", "invalid type: floating point `0.25`, expected i64"},
        {spec(K::Integer), R"({"v":"a\"b\n"})", R"(invalid type: string "a\"b\n", expected i64)"},
        {spec(K::Integer), R"({"v":null})", "invalid type: null, expected i64"},
        {spec(K::Integer), R"({"v":true})", "invalid type: boolean `true`, expected i64"},
        {spec(K::Integer), R"({"v":[1]})", "invalid type: sequence, expected i64"},
        {spec(K::Integer), R"({"v":{}})", "invalid type: map, expected i64"},
        {spec(K::Int32), R"({"v":-2147483648})", nullptr},
        {spec(K::Int32), R"({"v":2147483648})",
         "invalid value: integer `2147483648`, expected i32"},
        {spec(K::UInt32), R"({"v":4294967295})", nullptr},
        {spec(K::UInt32), R"({"v":-1})", "invalid value: integer `-1`, expected u32"},
        {spec(K::UInt32), R"({"v":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {spec(K::Number), R"({"v":3})", nullptr},
        {spec(K::Number), R"({"v":-0.5})", nullptr},
        {spec(K::Number), R"({"v":"3"})", R"(invalid type: string "3", expected f64)"},
        {spec(K::Boolean), R"({"v":false})", nullptr},
        {spec(K::Boolean), R"({"v":1})", "invalid type: integer `1`, expected a boolean"},
        {spec(K::Text), R"({"v":""})", nullptr},
        {spec(K::Text), R"({"v":5})", "invalid type: integer `5`, expected a string"},
        {spec(K::Integers), R"({"v":[]})", nullptr},
        {spec(K::Integers), R"({"v":[1,"a"]})", R"(invalid type: string "a", expected i64)"},
        {spec(K::Integers), R"({"v":"1,2"})", R"(invalid type: string "1,2", expected a sequence)"},
        {spec(K::Texts), R"({"v":["a",1]})", "invalid type: integer `1`, expected a string"},
        {spec(K::Numbers4), R"({"v":[1,2.5,-3,4]})", nullptr},
        {spec(K::Numbers4), R"({"v":[1,2,3]})", "invalid length 3, expected an array of length 4"},
        {spec(K::Numbers4), R"({"v":[1,2,3,4,5]})",
         "invalid length 5, expected fewer elements in array"},
        {spec(K::Numbers4), R"({"v":[1,"x",3]})", R"(invalid type: string "x", expected f64)"},
        {spec(K::Numbers4), R"({"v":{}})", "invalid type: map, expected an array of length 4"},
        {ArgSpec{"v", K::Enum, false, {}, kVariants}, R"({"v":"keep"})", nullptr},
        {ArgSpec{"v", K::Enum, false, {}, kVariants}, R"({"v":{"keep":null}})", nullptr},
        {ArgSpec{"v", K::Enum, false, {}, kVariants}, R"({"v":"Keep"})",
         "unknown variant `Keep`, expected one of `unreviewed`, `keep`, `maybe`, `reject`"},
        {ArgSpec{"v", K::Enum, false, {}, std::span(kVariants).first(2)}, R"({"v":"x"})",
         "unknown variant `x`, expected `unreviewed` or `keep`"},
        {ArgSpec{"v", K::Enum, false, {}, kVariants}, R"({"v":{"keep":1}})",
         "invalid type: integer `1`, expected unit"},
        {ArgSpec{"v", K::Enum, false, {}, kVariants}, R"({"v":{"keep":null,"maybe":null}})",
         "invalid value: map, expected map with a single key"},
        {ArgSpec{"v", K::Enum, false, {}, kVariants}, R"({"v":2})",
         "invalid type: integer `2`, expected string or map"},
        {spec(K::Struct, false, "EditRecipe"), R"({"v":{"rotation":90}})", nullptr},
        {spec(K::Struct, false, "EditRecipe"), R"({"v":[90,null]})", nullptr},
        {spec(K::Struct, false, "EditRecipe"), R"({"v":"x"})",
         R"(invalid type: string "x", expected struct EditRecipe)"},
        {spec(K::Struct, false, "EditRecipe"), R"({"v":null})",
         "invalid type: null, expected struct EditRecipe"},
        {spec(K::List, false, "DateChange"), R"({"v":{}})",
         "invalid type: map, expected a sequence"},
        {spec(K::Map), R"({"v":{"a.b":1}})", nullptr},
        {spec(K::Map), R"({"v":[]})", "invalid type: sequence, expected a map"},
        {spec(K::Channel), R"({"v":{"channelId":3}})", nullptr},
        {spec(K::Channel), R"({"v":3})", "invalid type: integer `3`, expected struct Channel"},
        {spec(K::Channel), R"({"v":{}})", "missing field `channelId`"},
        {spec(K::Channel), R"({"v":{"channelId":-1}})",
         "invalid value: integer `-1`, expected u32"},
        {spec(K::Channel), R"({"v":{"channelId":1,"channelId":2}})", "duplicate field `channelId`"},
        // Optional arguments: absent and null are the same; a present value is checked.
        {spec(K::Integer, true), R"({})", nullptr},
        {spec(K::Integer, true), R"({"v":null})", nullptr},
        {spec(K::Integer, true), R"({"v":"1"})", R"(invalid type: string "1", expected i64)"},
        // A repeated key counts once, with its last value.
        {spec(K::Integer), R"({"v":"x","v":5})", nullptr},
    };
    // An accepted case expects the empty string, so an unexpected refusal shows its whole text in
    // the failure. The JSON is printed as well, since all cases share one loop.
    for (const auto& c : cases) {
        std::string expected = c.refusal ? invalid_args("v", "probe", c.refusal) : "";
        EXPECT_EQ(run_case(c), expected) << c.args;
    }
}

// With two arguments the order of checking becomes visible: the reader follows the table and not
// the order of keys in the JSON, and stops at the first problem.
TEST(ReadArgs, MissingKeysAndTableOrder) {
    CommandSpec cmd{"two",
                    Runs::Inline,
                    {ArgSpec{"first", ArgKind::Integer}, ArgSpec{"second", ArgKind::Text}}};
    // No channel factory is passed, as neither argument is a channel.
    auto read = [&](const char* json) {
        auto r = read_args(cmd, *parse_json_keep_duplicates(json), nullptr);
        return r ? std::string() : r.error();
    };
    // A missing required key has its own message, which names the command a second time inside the
    // reason.
    EXPECT_EQ(read(R"({})"),
              "invalid args `first` for command `two`: command two missing required key first");
    // Both are wrong: the first key of the table is the one reported.
    EXPECT_EQ(read(R"({"second":1,"first":"x"})"),
              R"(invalid args `first` for command `two`: invalid type: string "x", expected i64)");
    // `first` is fine here, so the check moves on and reports the second key.
    EXPECT_EQ(read(R"({"first":1})"),
              "invalid args `second` for command `two`: command two missing required key second");
    // Extra keys are ignored; an argument value that is no object has no keys.
    EXPECT_EQ(read(R"({"first":1,"second":"a","third":[]})"), "");
    EXPECT_EQ(read(R"([1,"a"])"),
              "invalid args `first` for command `two`: command two missing required key first");
}

// Checks the accepted side: what was read must come out of the getters unchanged, with absent
// optionals told apart from present values.
TEST(ReadArgs, TypedGettersHandTheValuesOver) {
    CommandSpec cmd{
        "all",
        Runs::Inline,
        {ArgSpec{"id", ArgKind::Integer}, ArgSpec{"ids", ArgKind::Integers},
         ArgSpec{"name", ArgKind::Text, true}, ArgSpec{"bounds", ArgKind::Numbers4},
         ArgSpec{"state", ArgKind::Enum, false, {}, kVariants},
         ArgSpec{"channel", ArgKind::Channel}, ArgSpec{"limit", ArgKind::UInt32, true}}};
    // Collects the ids the factory is asked for, to show that reading the arguments opens the
    // channel once and with the id from the JSON.
    std::vector<uint32_t> opened;
    ChannelFactory channels = [&](uint32_t id) {
        opened.push_back(id);
        return std::make_shared<RecordingChannel>(id);
    };
    // `name` is left out and `limit` is null, so both ways of omitting an optional argument are
    // covered. `state` uses the map form of a variant.
    auto r = read_args(
        cmd,
        *parse_json_keep_duplicates(
            R"({"id":-4,"ids":[3,1,3],"bounds":[1,2,3,4.5],"state":{"maybe":null},"channel":{"channelId":9},"limit":null})"),
        channels);
    // Stops the test on a refusal, because every check below dereferences the result.
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->integer("id"), -4);
    // The order and the repeated 3 survive; the list is not treated as a set.
    EXPECT_EQ(r->integers("ids"), (std::vector<int64_t>{3, 1, 3}));
    EXPECT_FALSE(r->has("name"));
    EXPECT_EQ(r->opt_text("name"), std::nullopt);
    EXPECT_EQ(r->numbers4("bounds")[3], 4.5);
    // An enum is read with the text getter, and {"maybe":null} gives the same plain name as the
    // string "maybe" would.
    EXPECT_EQ(r->text("state"), "maybe");
    EXPECT_EQ(opened, std::vector<uint32_t>{9});
    // The cast is valid because the factory above creates nothing but RecordingChannel objects.
    EXPECT_EQ(std::static_pointer_cast<RecordingChannel>(r->channel("channel"))->id, 9u);
    // A null for an optional argument reads as no value and not as zero.
    EXPECT_EQ(r->opt_integer("limit"), std::nullopt);
    // Reading with the wrong getter, an unknown key or an absent optional as
    // required is a programming error, not a crash.
    EXPECT_THROW(r->text("id"), std::logic_error);
    // A key that is not in the command's table.
    EXPECT_THROW(r->integer("nope"), std::logic_error);
    EXPECT_THROW(r->text("name"), std::logic_error);
}

// Guards the real table against duplicates, wrong run modes and missing failure texts. Adding or
// removing a command means updating the counts here, and a new Task command also needs a failure
// text or a place in the list of exceptions.
TEST(CommandTable, HoldsEveryCommandOnce) {
    auto table = command_table();
    EXPECT_EQ(table.size(), 126u);
    std::set<std::string_view> names;
    std::size_t inline_count = 0;
    for (const auto& c : table) {
        // `second` is false when the name was already in the set, so a duplicate is reported by
        // its name.
        EXPECT_TRUE(names.insert(c.name).second) << c.name;
        std::set<std::string_view> keys;
        for (const auto& a : c.args) EXPECT_TRUE(keys.insert(a.key).second) << c.name;
        if (c.runs == Runs::Inline) ++inline_count;
        // Compares addresses: the lookup must return the entry of the table itself and not an
        // equal one. This works because the loop binds by reference; a copy would have another
        // address.
        EXPECT_EQ(find_command(c.name), &c);
    }
    EXPECT_EQ(inline_count, 25u);
    // Status, statistics and cancels never wait behind another command.
    for (const char* quick :
         {"app_info", "library_stats", "settings_get", "scan_status", "scan_cancel", "plan_cancel",
          "plan_busy", "dedupe_cancel", "faces_cancel", "faces_status", "theme_index_cancel",
          "roots_discover_cancel", "update_cancel"})
        EXPECT_EQ(find_command(quick)->runs, Runs::Quick) << quick;
    // Lookup is by exact name: neither case nor trailing blanks are forgiven, and an empty name
    // finds nothing.
    EXPECT_EQ(find_command("App_info"), nullptr);
    EXPECT_EQ(find_command("app_info "), nullptr);
    EXPECT_EQ(find_command(""), nullptr);

    // Task commands name their operation when their worker dies, except the few
    // whose bodies give no text of their own.
    const std::set<std::string_view> generic = {
        "places_refresh",  "diagnostics_send", "update_status",     "update_check",
        "update_download", "update_cancel",    "update_local_state"};
    // Inline and Quick commands are skipped, as the rule is about Task commands.
    for (const auto& c : table) {
        if (c.runs == Runs::Task) {
            // The comparison works both ways: a Task command outside the list must have a text,
            // and one inside the list must not have gained one.
            EXPECT_EQ(c.worker_failure.empty(), generic.contains(c.name)) << c.name;
        }
    }

    // The argument order is part of the contract, since it decides which bad argument gets
    // reported first.
    const CommandSpec* exec = find_command("plan_execute");
    ASSERT_EQ(exec->args.size(), 2u);
    EXPECT_EQ(exec->args[0].key, "channel");
    EXPECT_EQ(exec->args[1].key, "planId");
    // The `{}` marks where the reason goes, as the boom_task replies further down show with "task
    // failed: boom".
    EXPECT_EQ(find_command("edit_get")->worker_failure, "读取编辑状态失败：{}");
}

namespace {

std::string g_thread;
// Replies with the name of the thread it runs on, so one body serves the inline, quick and task
// entries and the run mode alone makes the difference.
Reply record_thread(const Context&, const CommandArgs&) {
    g_thread = diagnostics::current_thread_name();
    return Json(g_thread);
}
// Leaves by exception without a reply, which makes the dispatcher turn it into an internal error.
Reply throw_boom(const Context&, const CommandArgs&) {
    throw std::runtime_error("boom");
}
// Sends 0, 1 and 2 before returning `n`, so a test can tell the messages on the channel from the
// final result.
Reply send_three(const Context&, const CommandArgs& args) {
    auto ch = args.channel("channel");
    for (int i = 0; i < 3; ++i) ch->send(Json(i));
    return Json(args.integer("n"));
}
// An expected refusal by the handler itself, returned as a value and not thrown.
Reply refuse(const Context&, const CommandArgs&) {
    return AppError::invalid_argument("已经有一个批量操作在进行中");
}
// Gives its result as finished JSON text instead of a Json value, with a non-ASCII letter and a
// null to catch any rewriting on the way out.
Reply text_result(const Context&, const CommandArgs&) {
    return Reply::json_text(R"({"rows":[1,"é"],"total":null})");
}
// Where the handler's state and jobs are.
const void* g_state = nullptr;
// Both are kept as plain addresses to compare with the application's own and are not dereferenced.
const void* g_jobs = nullptr;
// Takes the addresses of what the context refers to; had the dispatcher handed over copies, they
// would differ from the application's.
Reply record_context(const Context& cx, const CommandArgs&) {
    g_state = &cx.state;
    g_jobs = &cx.jobs;
    return Json(nullptr);
}
// An inline body that holds the inline turn until the test lets it go.
std::promise<void> g_release;
// Must be taken from g_release before hold_inline is called, because waiting on a shared future
// without state is undefined.
std::shared_future<void> g_released;
// Tells the test that the body is running. A promise can be set just once, so each use of
// hold_inline needs a fresh one.
std::promise<void> g_entered;
// Announces itself first and waits second; in the other order the test would wait for the entry
// while the body waited for the release.
Reply hold_inline(const Context&, const CommandArgs&) {
    g_entered.set_value();
    g_released.wait();
    return Json(true);
}

// Built once on first use and kept for the rest of the run, so dispatchers can refer to it freely.
// `unbuilt` has an argument but no handler, and `boom_inline` has no failure text, which makes the
// dispatcher use its general one.
const std::vector<CommandSpec>& test_table() {
    static const std::vector<CommandSpec> t = {
        {"where_inline", Runs::Inline, {}, &record_thread},
        {"where_task", Runs::Task, {}, &record_thread},
        {"boom_task", Runs::Task, {}, &throw_boom, "浏览查询没能跑完：{}"},
        {"boom_inline", Runs::Inline, {}, &throw_boom},
        {"unbuilt", Runs::Task, {ArgSpec{"assetId", ArgKind::Integer}}},
        {"sender",
         Runs::Task,
         {ArgSpec{"channel", ArgKind::Channel}, ArgSpec{"n", ArgKind::Integer}},
         &send_three},
        {"refuse", Runs::Inline, {}, &refuse},
        {"hold_inline", Runs::Inline, {}, &hold_inline},
        {"where_quick", Runs::Quick, {}, &record_thread},
        {"text_task", Runs::Task, {}, &text_result, "x：{}"},
        {"context_task", Runs::Task, {}, &record_context},
    };
    return t;
}

}  // namespace

// Compares thread names to show where a body ran: the caller's thread for Inline, a pool worker
// for Task.
TEST(Dispatcher, RunsInlineHereAndTasksOnThePool) {
    FakeApp app;
    BlockingPool pool(2, "blocking");
    Dispatcher d(app, app.jobs, pool, nullptr, test_table());
    // A thread of its own is named, so the name does not stick to the thread that runs the tests.
    std::thread([&] {
        set_current_thread_name("requester");
        EXPECT_EQ(d.invoke("where_inline", Json::object()).value(), "requester");
    }).join();
    // "blocking-" has 9 characters; what follows it differs between workers and is cut off.
    EXPECT_EQ(d.invoke("where_task", Json::object()).value().get<std::string>().substr(0, 9),
              "blocking-");
}

// A quick command answers on the caller's thread while an inline one holds the
// inline turn; a second inline command waits for it.
TEST(Dispatcher, QuickCommandsNeverWaitBehindAnInlineOne) {
    FakeApp app;
    BlockingPool pool(2, "blocking");
    Dispatcher d(app, app.jobs, pool, nullptr, test_table());
    // Order matters: new promises first, then the shared future, and the thread that uses them
    // last. Leftovers from an earlier run, such as with repeated tests, would make set_value throw
    // or the wait return at once.
    g_release = {};
    g_entered = {};
    g_released = g_release.get_future().share();
    std::thread holder([&] { EXPECT_EQ(d.invoke("hold_inline", Json::object()).value(), true); });
    // From here on the inline turn is surely taken. Without this wait the other threads could get
    // in before the holder.
    g_entered.get_future().wait();
    // Written by the second thread and read by this one, hence atomic.
    std::atomic<bool> second_done{false};
    std::thread second([&] {
        d.invoke("where_inline", Json::object());
        second_done = true;
    });
    // Joined before the release below, so a quick command that waited for the inline turn would
    // hang the test here instead of passing.
    std::thread([&] {
        set_current_thread_name("quick-caller");
        EXPECT_EQ(d.invoke("where_quick", Json::object()).value(), "quick-caller");
    }).join();
    // While the holder has the turn, the second inline command cannot have finished, however the
    // threads are scheduled.
    EXPECT_FALSE(second_done.load());
    // Must come before the joins, since both threads depend on it to end.
    g_release.set_value();
    holder.join();
    second.join();
    EXPECT_TRUE(second_done.load());
}

// A result written as text reaches the wire as it is, and reads back as its value.
TEST(Dispatcher, SendsAResultWrittenAsText) {
    FakeApp app;
    BlockingPool pool(2, "blocking");
    Dispatcher d(app, app.jobs, pool, nullptr, test_table());
    // The arguments are raw text here, and an empty text is accepted for a command without
    // arguments. Text and value forms of the answer must match byte for byte, with the key order
    // and the é unescaped.
    EXPECT_EQ(d.answer_text("text_task", ""), R"({"ok":true,"result":{"rows":[1,"é"],"total":null}})");
    EXPECT_EQ(d.answer("text_task", "").dump(), R"({"ok":true,"result":{"rows":[1,"é"],"total":null}})");
    // Asking for the value parses the text, so callers inside the program can index into it as
    // usual.
    EXPECT_EQ(d.invoke("text_task", Json::object()).value()["rows"][1], "é");
    EXPECT_EQ(d.answer_text("nope", "{}"), R"({"ok":false,"error":"Command nope not found"})");
    // Broken argument JSON: both forms must give the same answer, whatever its wording.
    EXPECT_EQ(d.answer_text("text_task", "{"),
              d.answer("text_task", "{").dump());
}

// Covers the two shapes of an error on the wire. Refusals made before a handler is reached, for an
// unknown command or bad arguments, are plain strings; failures of a command are objects with
// `code` and `message`.
TEST(Dispatcher, AnswersForEveryWayACallEnds) {
    FakeApp app;
    BlockingPool pool(2);
    std::vector<std::shared_ptr<RecordingChannel>> channels;
    // The factory keeps a reference to each channel it makes, so the messages can still be read
    // after the call has ended.
    Dispatcher d(
        app, app.jobs, pool,
        [&](uint32_t id) {
            channels.push_back(std::make_shared<RecordingChannel>(id));
            return channels.back();
        },
        test_table());
    // Goes through the parser that keeps duplicates and dumps the wire form, so a check sees what
    // a caller would receive.
    auto wire = [&](const char* name, const char* args = "{}") {
        return d.invoke(name, *parse_json_keep_duplicates(args)).to_wire().dump();
    };
    EXPECT_EQ(wire("nope"), R"({"ok":false,"error":"Command nope not found"})");
    EXPECT_EQ(wire("Where_inline"), R"({"ok":false,"error":"Command Where_inline not found"})");
    // The message is built in layers: "boom" becomes "task failed: boom", that fills the `{}` of
    // the entry's own text, and the prefix for internal errors goes in front.
    EXPECT_EQ(
        wire("boom_task"),
        R"({"ok":false,"error":{"code":"internal","message":"内部错误：浏览查询没能跑完：task failed: boom"}})");
    // Without a text of its own the command gets the general sentence, and an exception on the
    // caller's thread is worded like one from the pool.
    EXPECT_EQ(
        wire("boom_inline"),
        R"({"ok":false,"error":{"code":"internal","message":"内部错误：命令没能跑完：task failed: boom"}})");
    // A command whose body is not built yet still refuses bad arguments first.
    EXPECT_EQ(
        wire("unbuilt"),
        R"({"ok":false,"error":"invalid args `assetId` for command `unbuilt`: command unbuilt missing required key assetId"})");
    // With valid arguments the missing handler is reached and gives an `unsupported` error instead
    // of a call through null.
    EXPECT_EQ(
        wire("unbuilt", R"({"assetId":1})"),
        R"({"ok":false,"error":{"code":"unsupported","message":"暂不支持：该功能尚未实现"}})");
    EXPECT_EQ(
        wire("refuse"),
        R"({"ok":false,"error":{"code":"invalid_argument","message":"参数无效：已经有一个批量操作在进行中"}})");
    EXPECT_EQ(wire("sender", R"({"channel":{"channelId":4},"n":7})"), R"({"ok":true,"result":7})");
    // The unknown and refused calls above opened no channel; the one entry comes from `sender`. A
    // fatal check, because the next lines index it.
    ASSERT_EQ(channels.size(), 1u);
    EXPECT_EQ(channels[0]->id, 4u);
    // Messages arrive complete and in the order they were sent.
    EXPECT_EQ(Json(channels[0]->messages).dump(), "[0,1,2]");
}

// `false` leaves the application without registered state. Even a handler that ignores its context
// is then refused, with a plain string and not an error object.
TEST(Dispatcher, RefusesBeforeTheStateIsRegistered) {
    FakeApp app(false);
    BlockingPool pool(1);
    Dispatcher d(app, app.jobs, pool, nullptr, test_table());
    EXPECT_EQ(*d.invoke("where_inline", Json::object()).rejection(),
              "state not managed for field `state` on command `where_inline`");
}

TEST(Dispatcher, HandsTheHandlerTheApplicationsStateAndJobs) {
    FakeApp app;
    BlockingPool pool(1);
    Dispatcher d(app, app.jobs, pool, nullptr, test_table());
    // Has to succeed before the globals mean anything. invoke returns after the task has ended, so
    // they can be read here without a lock.
    ASSERT_TRUE(d.invoke("context_task", Json::object()).ok());
    EXPECT_EQ(g_state, app.state().get());
    EXPECT_EQ(g_jobs, &app.jobs);
}

// A pool that is shut down before the call still yields a reply. The body does not run, so the
// entry's text is filled with the cancellation and not with "boom".
TEST(Dispatcher, TaskOfAStoppedPoolIsCancelled) {
    FakeApp app;
    BlockingPool pool(1);
    pool.shutdown();
    Dispatcher d(app, app.jobs, pool, nullptr, test_table());
    auto reply = d.invoke("boom_task", Json::object());
    ASSERT_TRUE(reply.error());
    EXPECT_EQ(reply.error()->display(), "内部错误：浏览查询没能跑完：task was cancelled");
}
