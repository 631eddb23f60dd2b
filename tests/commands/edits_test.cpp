// The edit commands through the dispatcher, as the page calls them.

#include "commands/edits.hpp"

#include <gtest/gtest.h>

#include "commands/dispatch.hpp"
#include "lib/blocking_pool.hpp"
#include "lib/time.hpp"
#include "organize/batch_gate.hpp"
#include "support/json_value.hpp"
#include "support/thumb_fixtures.hpp"

using namespace tavrin;
using namespace tavrin::commands;
using namespace tavrin::testkit;
namespace fs = std::filesystem;

namespace {

// Each test gets its own environment, pool and dispatcher. The member order matters: the
// dispatcher is built from the two before it and is destroyed first. The factory yields null
// channels, which is enough as no call here passes a channel.
class EditCommands : public ::testing::Test {
  protected:
    ThumbEnv env;
    BlockingPool pool{2};
    Dispatcher dispatcher{env, env.jobs, pool, [](uint32_t) { return ChannelPtr{}; }};

    Reply call(const std::string& name, const Json& args) { return dispatcher.invoke(name, args); }
    // For calls that must succeed: a failure is reported with the command, its arguments and the
    // reply.
    Json ok(const std::string& name, const Json& args) {
        Reply r = call(name, args);
        EXPECT_TRUE(r.ok()) << name << " " << args.dump() << ": " << r.to_wire().dump();
        return r.value();
    }
    // For calls that must fail: returns the display text of a command's error, or the plain string
    // when the dispatcher refused the call.
    std::string error(const std::string& name, const Json& args) {
        Reply r = call(name, args);
        EXPECT_FALSE(r.ok()) << name;
        if (r.error()) return r.error()->display();
        return r.rejection().value_or("");
    }
    // Writes a real 40 by 20 image and registers it. Ids start at 1 in a new environment, which is
    // why the JSON literals below can name asset 1 directly.
    int64_t photo(const std::string& name = "a.jpg") {
        fs::path p = env.dir() / name;
        save_image(p, quadrant_pattern(40, 20));
        return env.add_asset({.path = p.string()});
    }
};

}  // namespace

// Follows one photo through its edits. There is a single undo step per asset, and `updatedAt`
// serves as a revision that must grow with each save.
TEST_F(EditCommands, SaveUndoResetAndRevisions) {
    int64_t id = photo();
    EXPECT_EQ(ok("edit_get", {{"assetId", id}}).dump(),
              R"({"assetId":1,"recipe":{"rotation":0,"crop":null},"hasEdit":false,"updatedAt":0,"canUndo":false})");
    // An asset that does not exist reads as unedited and is no error.
    EXPECT_EQ(ok("edit_get", {{"assetId", 42}})["hasEdit"], false);

    int64_t before = now_unix_secs();
    // The recipe is given by position, as rotation and then crop with x, y, width and height; it
    // is stored with field names.
    Json saved = ok("edit_save", testkit::json_of(R"({"assetId":1,"recipe":[90,[0.1,0,0.5,0.75]]})"));
    EXPECT_EQ(env.query_text("SELECT edit_json FROM sidecars"),
              R"({"rotation":90,"crop":{"x":0.1,"y":0.0,"width":0.5,"height":0.75}})");
    // The first save has no earlier recipe, so the neutral one is kept as the undo step.
    EXPECT_EQ(env.query_text("SELECT previous_edit_json FROM sidecars"),
              R"({"rotation":0,"crop":null})");
    EXPECT_EQ(saved["canUndo"], true);
    EXPECT_EQ(saved["hasEdit"], true);
    // Three saves within the same second still give three revisions.
    int64_t t = saved["updatedAt"].get<int64_t>();
    EXPECT_GE(t, before);
    Json second = ok("edit_save", testkit::json_of(R"({"assetId":1,"recipe":{"rotation":180}})"));
    Json third = ok("edit_save", testkit::json_of(R"({"assetId":1,"recipe":{"rotation":270}})"));
    // The exact steps can be expected just when the clock has not moved on: with saves all in
    // second t, the revisions are t, t + 1 and t + 2. The checks after this hold in either case.
    if (now_unix_secs() == t) {
        EXPECT_EQ(second["updatedAt"], t + 1);
        EXPECT_EQ(third["updatedAt"], t + 2);
    }
    EXPECT_GT(third["updatedAt"].get<int64_t>(), second["updatedAt"].get<int64_t>());
    EXPECT_GT(second["updatedAt"].get<int64_t>(), t);

    // The saves were 90, 180 and 270, so the step back leads to 180. It uses up the stored step,
    // and another undo is refused instead of going on to 90.
    Json undone = ok("edit_undo", {{"assetId", id}});
    EXPECT_EQ(undone["recipe"]["rotation"], 180);
    EXPECT_EQ(undone["canUndo"], false);
    EXPECT_EQ(error("edit_undo", {{"assetId", id}}), "找不到：没有可撤销的编辑");
    EXPECT_EQ(error("edit_undo", {{"assetId", 77}}), "找不到：没有可撤销的编辑");

    // A reset can itself be undone: it leaves no edit but keeps 180 as the previous recipe.
    Json reset = ok("edit_reset", {{"assetId", id}});
    EXPECT_EQ(reset["hasEdit"], false);
    EXPECT_EQ(reset["canUndo"], true);
    EXPECT_EQ(ok("edit_undo", {{"assetId", id}})["recipe"]["rotation"], 180);

    EXPECT_EQ(error("edit_save", testkit::json_of(R"({"assetId":1,"recipe":{"rotation":45}})")),
              "参数无效：旋转角度只能是 0 / 90 / 180 / 270");
    // x 0.5 plus width 0.6 makes 1.1, which reaches past the right edge.
    EXPECT_EQ(error("edit_save", testkit::json_of(R"({"assetId":1,"recipe":{"crop":[0.5,0,0.6,1]}})")),
              "参数无效：裁剪框必须落在图片范围内，且宽高大于 0");
    // The recipe is valid, so the unknown asset is noticed by the database when the row is
    // written.
    EXPECT_TRUE(error("edit_save", testkit::json_of(R"({"assetId":999,"recipe":[90]})"))
                    .find("FOREIGN KEY constraint failed") != std::string::npos);
    // A stored text that does not read blocks the asset until the row goes.
    env.exec("UPDATE sidecars SET edit_json = 'oops'");
    EXPECT_TRUE(error("edit_get", {{"assetId", id}}).starts_with("内部错误：编辑 sidecar 损坏："));
}

// Batches of saves run as a unit, while a batch of undos skips ids with nothing to undo.
TEST_F(EditCommands, BatchesAreAllOrNothing) {
    int64_t a = photo("a.jpg"), b = photo("b.jpg");
    EXPECT_EQ(ok("edit_save_many", testkit::json_of(R"({"assetIds":[],"recipe":[90]})")), 0);
    EXPECT_TRUE(error("edit_save_many", testkit::json_of(R"({"assetIds":[1,999],"recipe":[90]})"))
                    .find("FOREIGN KEY") != std::string::npos);
    // Asset 1 exists and comes first in the list, so an empty table shows that its write was
    // rolled back along with the failure of 999.
    EXPECT_EQ(env.query_int("SELECT count(*) FROM sidecars"), 0);
    // The result counts list entries and not distinct assets: 1, 2 and 1 again make 3.
    EXPECT_EQ(ok("edit_save_many", testkit::json_of(R"({"assetIds":[1,2,1],"recipe":[90]})")), 3);
    // Listed twice: its undo step holds the batch's own recipe.
    EXPECT_EQ(env.query_text("SELECT previous_edit_json FROM sidecars WHERE asset_id = 1"),
              R"({"rotation":90,"crop":null})");
    // The first mention of `a` uses its step, so its second finds nothing; 55 has no row. With `b`
    // that makes 2.
    EXPECT_EQ(ok("edit_undo_many", Json{{"assetIds", {a, b, a, 55}}}), 2);
    EXPECT_EQ(env.query_int("SELECT count(*) FROM sidecars WHERE previous_edit_json IS NULL"), 2);
}

// edit_apply_many changes the files themselves, so it has limits, needs the batch gate and reports
// failures per photo. The repeated plan_busy checks show that the gate is free again after each
// outcome.
TEST_F(EditCommands, ApplyLimitsGatesAndFailures) {
    const Json recipe = Json::array({90});
    // An invalid recipe is reported before the list's own checks.
    EXPECT_EQ(error("edit_apply_many", testkit::json_of(R"({"assetIds":[],"recipe":[45]})")),
              "参数无效：旋转角度只能是 0 / 90 / 180 / 270");
    EXPECT_EQ(error("edit_apply_many", Json{{"assetIds", Json::array()}, {"recipe", recipe}}),
              "参数无效：没有选中照片");
    // One entry over the limit. The same id repeated still counts 1001 times.
    std::vector<int64_t> many(1001, 1);
    EXPECT_EQ(error("edit_apply_many", Json{{"assetIds", many}, {"recipe", recipe}}),
              "参数无效：一次最多写回 1000 张");
    EXPECT_EQ(ok("plan_busy", Json::object()), false);

    // 25 failures are more than the 20 that get listed, so the count and the list can be told
    // apart.
    std::vector<int64_t> videos;
    for (int i = 0; i < 25; ++i) {
        fs::path p = env.dir() / ("v" + std::to_string(i) + ".mp4");
        write_file(p, "not a movie");
        videos.push_back(env.add_asset({.path = p.string(), .kind = "video"}));
    }
    Json result = ok("edit_apply_many", Json{{"assetIds", videos}, {"recipe", recipe}});
    EXPECT_EQ(result["done"], 0);
    EXPECT_EQ(result["failed"], 25);
    ASSERT_EQ(result["failures"].size(), 20u);
    EXPECT_EQ(result["failures"][0].dump(),
              R"({"assetId":1,"message":"暂不支持：视频暂不支持编辑"})");
    EXPECT_EQ(ok("plan_busy", Json::object()), false);

    // A good photo among failing ids is written; the failures do not stop the batch.
    int64_t good = photo("good.jpg");
    // Failures keep the order of the list: the video is at index 0 and the unknown id 999 at index
    // 1.
    Json mixed = ok("edit_apply_many", Json{{"assetIds", {videos[0], good, 999}}, {"recipe", recipe}});
    EXPECT_EQ(mixed["done"], 1);
    EXPECT_EQ(mixed["failed"], 2);
    EXPECT_EQ(mixed["failures"][1]["message"], "找不到：资产不存在");
    // The 40 by 20 image was turned by 90 degrees in the file, so its width is now 20.
    EXPECT_EQ(load_image(env.dir() / "good.jpg").width, 20u);
    EXPECT_EQ(ok("plan_busy", Json::object()), false);

    // An empty array is the neutral recipe. Applying it leaves no edit record, hence the revision
    // 0 and nothing to undo.
    Json applied = ok("edit_apply", Json{{"assetId", good}, {"recipe", Json::array()}});
    EXPECT_EQ(applied["updatedAt"], 0);
    EXPECT_EQ(error("edit_undo", {{"assetId", good}}), "找不到：没有可撤销的编辑");

    // A running scan refuses, and the batch gate stays free.
    env.jobs.scan.flags.running->store(true);
    EXPECT_EQ(error("edit_apply", Json{{"assetId", good}, {"recipe", recipe}}),
              "参数无效：扫描进行中，等它结束再改原文件");
    EXPECT_EQ(ok("plan_busy", Json::object()), false);
    // Cleared so that the next refusal comes from the gate and not from the scan.
    env.jobs.scan.flags.running->store(false);

    // Another batch holds the gate: refused, and its cancel request is kept.
    {
        // Holds the gate until the end of this block; the checks after the block rely on that
        // release.
        auto held = organize::begin_batch_operation(env.jobs.batch);
        ASSERT_TRUE(held);
        EXPECT_EQ(ok("plan_busy", Json::object()), true);
        EXPECT_EQ(ok("plan_cancel", Json::object()), true);
        EXPECT_EQ(error("edit_apply", Json{{"assetId", good}, {"recipe", recipe}}),
                  "参数无效：已经有一个批量操作在进行中");
        // The refused edit_apply must not reset the flag, or the running batch would miss its
        // cancellation.
        EXPECT_TRUE(held->cancel_requested());
    }
    // With no batch running there is nothing to cancel, and the command says so with false.
    EXPECT_EQ(ok("plan_cancel", Json::object()), false);
    EXPECT_EQ(ok("plan_busy", Json::object()), false);
}
