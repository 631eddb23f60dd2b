// The theme index: its stored rows, its batches, the job over real thumbnails
// with stand-in models, and the start, cancel and clear commands.
#include "themes/index_job.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <tuple>

#include <sys/wait.h>
#include <unistd.h>

#include "commands/library_app.hpp"
#include "commands/themes.hpp"
#include "support/asset_rows.hpp"
#include "support/process.hpp"
#include "support/thumb_fixtures.hpp"
#include "themes/fake_models.hpp"

namespace tavrin::themes {
namespace {

using namespace std::chrono_literals;

// Checks values on both sides of the steps in the plan. From 4 up, the two numbers multiply to at
// most n: 9 gives 4 x 2 = 8 and 16 gives 5 x 3 = 15. Below that the plan stays at 1 x 4, and 64
// gets no more than 20 does.
TEST(ThemeIndex, SessionPlan) {
    const std::pair<unsigned, std::pair<int, int>> cases[] = {
        {0, {1, 4}},  {4, {1, 4}},  {6, {1, 6}},  {8, {4, 2}},  {9, {4, 2}},
        {10, {5, 2}}, {12, {5, 2}}, {16, {5, 3}}, {20, {5, 4}}, {64, {5, 4}}};
    for (const auto& [n, plan] : cases) EXPECT_EQ(theme_session_plan(n), plan) << n;
}

// A valid result with 12 scores and a two-number embedding of length 1 (0.36 + 0.64); later checks
// for 12 rows and dim 2 rest on these sizes. `first` lets a test slip in a bad score.
ThemeAssetResult scored(int64_t id, float first = 0.5f) {
    ThemeAssetResult r{id, true, std::vector<float>(12, 0.1f), {0.6f, 0.8f}};
    r.scores[0] = first;
    return r;
}

TEST(ThemeIndex, StoresBatchesWholeAndSelectsWhatNeedsWork) {
    testkit::TempDir tmp;
    auto c = index::open_library_db(tmp.path() / "library.sqlite");
    ASSERT_TRUE(c);
    auto& conn = *c;
    std::vector<int64_t> ids;
    for (int i = 0; i < 4; ++i) {
        testkit::AssetRow row;
        row.path = "/lib/" + std::to_string(i) + ".jpg";
        ids.push_back(testkit::insert_asset(conn, row));
    }
    // The video must appear neither in the batches nor in the counts: the total below is 4, not 5.
    testkit::AssetRow video;
    video.path = "/lib/v.mp4";
    video.kind = "video";
    testkit::insert_asset(conn, video);

    EXPECT_EQ(*next_theme_batch(conn), ids);
    std::vector<ThemeAssetResult> batch = {scored(ids[0]), scored(ids[1])};
    ASSERT_TRUE(store_theme_results(conn, batch, 100));
    // Marks the third photo as failed by hand. With two photos scored, only the fourth is left for
    // the next batch, and the counts split 4 into 2 processed, 1 failed and 1 unprocessed.
    ASSERT_TRUE(conn.execute(
        "UPDATE assets SET theme_state = 3, theme_probe_version = 3 WHERE id = ?1", ids[2]));
    EXPECT_EQ(*conn.query_int64("SELECT COUNT(*) FROM asset_themes WHERE asset_id = ?1", ids[0]),
              12);
    EXPECT_EQ(*conn.query_int64("SELECT dim FROM asset_embeddings WHERE asset_id = ?1", ids[1]), 2);
    EXPECT_EQ(*next_theme_batch(conn), std::vector<int64_t>{ids[3]});
    auto counts = theme_index_counts(conn);
    EXPECT_EQ(counts->total, 4);
    EXPECT_EQ(counts->processed, 2);
    EXPECT_EQ(counts->failed, 1);
    EXPECT_EQ(counts->unprocessed, 1);

    // A bad result anywhere leaves nothing of the batch.
    std::vector<ThemeAssetResult> bad = {scored(ids[3]), scored(ids[0], NAN)};
    // The good result stands ahead of the NaN one, so a store that committed photo by photo would
    // leave 12 rows for ids[3]. The 12 rows that ids[0] already had must survive as well.
    EXPECT_EQ(store_theme_results(conn, bad, 100).error().display(),
              "内部错误：主题分数包含非有限值");
    EXPECT_EQ(*conn.query_int64("SELECT COUNT(*) FROM asset_themes WHERE asset_id = ?1", ids[3]),
              0);
    EXPECT_EQ(*conn.query_int64("SELECT COUNT(*) FROM asset_themes WHERE asset_id = ?1", ids[0]),
              12);

    // A scored photo that lost its embedding is redone.
    ASSERT_TRUE(conn.execute("DELETE FROM asset_embeddings WHERE asset_id = ?1", ids[1]));
    // ids[1] returns although its state still says scored, so selection also looks at the
    // embedding. The failed ids[2] stays out.
    EXPECT_EQ(*next_theme_batch(conn), (std::vector<int64_t>{ids[1], ids[3]}));
    ASSERT_TRUE(clear_theme_index(conn));
    // Clearing also forgets failures, so ids[2] is offered again.
    EXPECT_EQ(*next_theme_batch(conn), ids);
    EXPECT_EQ(*conn.query_int64("SELECT COUNT(*) FROM asset_themes"), 0);
}

// The child of the crash test: stores a batch into the library the parent named,
// with the kill point armed by the parent.
TEST(ThemeStoreKillChild, Run) {
    // In an ordinary run of the whole suite the variable is unset and this test skips itself.
    const char* db = std::getenv("TAVRIN_THEME_KILL_CHILD_DB");
    if (!db) GTEST_SKIP() << "run by ThemeIndex.KilledMidBatchLeavesEachPhotoWholeOrUntouched";
    auto conn = index::Connection::open(db);
    ASSERT_TRUE(conn);
    // Ids 2 to 4 rely on the parent inserting four photos into a fresh database, where ids start
    // at 1. Photo 1 is already stored.
    std::vector<ThemeAssetResult> batch = {scored(2), scored(3), scored(4)};
    (void)store_theme_results(*conn, batch, 200);
    // Reached only if the kill point did not fire. The parent then sees a normal exit instead of
    // SIGKILL and fails.
    _exit(0);
}

// Three photos of 12 scores make 36 rows, so the kill points fall on the first row, the first row
// of the second photo and the last row of the batch.
TEST(ThemeIndex, KilledMidBatchLeavesEachPhotoWholeOrUntouched) {
    for (int n : {1, 13, 36}) {
        testkit::TempDir tmp;
        auto path = tmp.path() / "library.sqlite";
        {
            // The inner scope ends the parent's connection before the child opens the same file.
            auto conn = index::open_library_db(path);
            ASSERT_TRUE(conn);
            for (int i = 0; i < 4; ++i) {
                testkit::AssetRow row;
                row.path = "/lib/" + std::to_string(i) + ".jpg";
                testkit::insert_asset(*conn, row);
            }
            // Photo 1 is stored in full beforehand, to show that a killed batch does not harm
            // earlier results.
            std::vector<ThemeAssetResult> first = {scored(1)};
            ASSERT_TRUE(store_theme_results(*conn, first, 100));
        }
        const int status = testkit::run_own_test(
            "ThemeStoreKillChild.Run",
            {{"TAVRIN_THEME_KILL_CHILD_DB", path.c_str()},
             {"TAVRIN_TEST_KILL_AT", "theme_store_row:" + std::to_string(n)}});
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << n << " " << status;
        // SQLite drops the child's uncommitted transaction when the database is next used, so the
        // checks below see what a restarted application would see.
        auto conn = index::open_library_db(path);
        ASSERT_TRUE(conn);
        for (int64_t id = 1; id <= 4; ++id) {
            // A failed query turns into -1, which matches neither expected tuple, so an error
            // cannot pass for an empty table.
            int64_t rows =
                conn->query_int64("SELECT COUNT(*) FROM asset_themes WHERE asset_id = ?1", id)
                    ->value_or(-1);
            int64_t emb =
                conn->query_int64("SELECT COUNT(*) FROM asset_embeddings WHERE asset_id = ?1", id)
                    ->value_or(-1);
            int64_t state =
                conn->query_int64("SELECT theme_state FROM assets WHERE id = ?1", id)->value_or(-1);
            // Photos 2 to 4 must be untouched at each kill point. At 13 the rows of photo 2 had
            // already been written, so this holds only if the whole batch is one transaction.
            if (id == 1)
                EXPECT_EQ(std::make_tuple(rows, emb, state), std::make_tuple(12, 1, 1)) << n;
            else
                EXPECT_EQ(std::make_tuple(rows, emb, state), std::make_tuple(0, 0, 0))
                    << n << " " << id;
        }
    }
}

// The job's handle: the thumbnail fixture's state, with the events recorded.
class JobApp : public AppHandle {
  public:
    // Keeps a reference, so the environment must outlive this handle. ThumbEnv itself drops
    // events, which is why the job gets this wrapper instead.
    explicit JobApp(testkit::ThumbEnv& env) : env_(env) {}
    std::shared_ptr<AppState> state() const override { return env_.state(); }
    void emit(const std::string& event, const Json& payload) override { events_->emit(event, payload); }
    EventSinkPtr event_sink() override { return events_; }
    void exit(int) override {}
    std::vector<std::string> events() const {
        std::vector<std::string> names;
        for (const auto& e : events_->all()) names.push_back(e.first);
        return names;
    }
    // Polls the job's running flag for up to 30 seconds (600 x 50 ms) and answers false on
    // timeout, so a stuck job fails the test instead of hanging it.
    bool wait_idle() const {
        for (int i = 0; i < 600; ++i) {
            if (!env_.jobs.themes.flags.running->load()) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

  private:
    testkit::ThumbEnv& env_;
    std::shared_ptr<testkit::EventLog> events_ = std::make_shared<testkit::EventLog>();
};

// Sets up a library of two readable photos and one broken one. Member order matters: `app` refers
// to `env` and `scoped` installs `runtime`, so each follows what it needs and is destroyed before
// it.
class ThemeJob : public ::testing::Test {
  protected:
    testkit::ThumbEnv env;
    JobApp app{env};
    std::shared_ptr<testkit::FakeRuntime> runtime = std::make_shared<testkit::FakeRuntime>();
    testkit::ScopedRuntime scoped{runtime};
    std::vector<int64_t> ids;

    void SetUp() override {
        auto models = env.dir() / "models";
        testkit::write_model_folder(models);
        ::setenv("PHOTO_ORGANIZER_THEME_MODEL_DIR", models.c_str(), 1);
        for (int i = 0; i < 2; ++i) {
            auto path = env.dir() / ("p" + std::to_string(i) + ".jpg");
            // The widths differ, 64 and 96, so the two photos are not the same picture.
            testkit::save_image(path, testkit::quadrant_pattern(64 + 32 * i, 48));
            ids.push_back(env.add_asset({path.string()}));
        }
        auto broken = env.dir() / "broken.jpg";
        // The row looks like that of any other image; only decoding the bytes fails, which sends
        // this photo down the failure path.
        std::ofstream(broken) << "not a picture";
        ids.push_back(env.add_asset({broken.string()}));
    }
    // The environment belongs to the whole process, so the variable would otherwise leak into
    // later tests.
    void TearDown() override { ::unsetenv("PHOTO_ORGANIZER_THEME_MODEL_DIR"); }

    // Waits for the run to end: its flag down and its last message sent (a run
    // that fails lowers the flag before it sends "failed").
    bool ended(const std::shared_ptr<testkit::ChannelLog>& channel) const {
        if (!app.wait_idle()) return false;
        // A second wait of up to 30 seconds, since a lowered flag does not yet mean that the last
        // message has arrived.
        for (int i = 0; i < 600; ++i) {
            auto m = channel->messages();
            if (!m.empty() && (m.back()["phase"] == "done" || m.back()["phase"] == "failed" ||
                               m.back()["phase"] == "cancelled"))
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
};

TEST_F(ThemeJob, ScoresPhotosAndMarksTheUndecodableOne) {
    auto channel = std::make_shared<testkit::ChannelLog>();
    ASSERT_TRUE(start_theme_index(app, *env.state(), env.jobs.themes,
                                  commands::entry::theme_progress_to(channel), false));
    ASSERT_TRUE(ended(channel));
    auto msgs = channel->messages();
    ASSERT_GE(msgs.size(), 3u);
    EXPECT_EQ(msgs.front()["phase"], "indexing");
    EXPECT_EQ(msgs.front()["current"], 0);
    EXPECT_EQ(msgs.front()["total"], 3);
    // Compares the whole serialised message, so key order and the null message count too. The
    // broken photo still counts as progress: current 3 is 2 processed plus 1 failed.
    EXPECT_EQ(
        msgs.back().dump(),
        R"({"phase":"done","current":3,"total":3,"processed":2,"failed":1,"skipped":0,"message":null})");
    EXPECT_EQ(app.events(), std::vector<std::string>{"themes://done"});
    // Two scored photos with 12 rows each; the broken one adds neither scores nor an embedding.
    EXPECT_EQ(env.query_int("SELECT COUNT(*) FROM asset_themes"), 24);
    EXPECT_EQ(env.query_int("SELECT COUNT(*) FROM asset_embeddings"), 2);
    EXPECT_EQ(env.query_int("SELECT theme_state FROM assets WHERE id = " + std::to_string(ids[2])),
              3);

    // A second run finds nothing to do and reuses the prompt vectors.
    int loads = runtime->counters->text_loads;
    auto again = std::make_shared<testkit::ChannelLog>();
    ASSERT_TRUE(start_theme_index(app, *env.state(), env.jobs.themes,
                                  commands::entry::theme_progress_to(again), false));
    ASSERT_TRUE(ended(again));
    EXPECT_EQ(runtime->counters->text_loads, loads);
    // Only the opening message and "done": the photo that failed before is not tried again.
    ASSERT_EQ(again->messages().size(), 2u);
    EXPECT_EQ(again->messages()[1]["phase"], "done");
}

TEST_F(ThemeJob, AFailureToMarkAFailedPhotoEndsTheRun) {
    // Refuses only the change to state 3, so storing good results is still possible and the error
    // comes from marking the broken photo.
    env.exec(
        "CREATE TRIGGER no_failed BEFORE UPDATE OF theme_state ON assets WHEN NEW.theme_state = 3 "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    auto channel = std::make_shared<testkit::ChannelLog>();
    ASSERT_TRUE(start_theme_index(app, *env.state(), env.jobs.themes,
                                  commands::entry::theme_progress_to(channel), false));
    ASSERT_TRUE(ended(channel));
    auto last = channel->messages().back();
    EXPECT_EQ(last["phase"], "failed");
    // No photo is reported as finished, although two of the three could be decoded.
    EXPECT_EQ(last["current"], 0);
    EXPECT_TRUE(app.events().empty());
}

TEST_F(ThemeJob, ASessionThatCannotLoadFailsOnceWithoutEvent) {
    runtime->counters->fail_vision_load = true;
    auto channel = std::make_shared<testkit::ChannelLog>();
    ASSERT_TRUE(start_theme_index(app, *env.state(), env.jobs.themes,
                                  commands::entry::theme_progress_to(channel), false));
    ASSERT_TRUE(ended(channel));
    // The failure is the only message. No "indexing" message comes first, so the models are loaded
    // before progress is announced.
    ASSERT_EQ(channel->messages().size(), 1u);
    EXPECT_EQ(channel->messages()[0]["message"], "内部错误：加载主题视觉模型失败：corrupt");
    EXPECT_TRUE(app.events().empty());
}

TEST_F(ThemeJob, StartRefusalsAndClear) {
    auto& flags = env.jobs.themes.flags;
    // The flag is raised by hand to look like a running face index; no face job is started. The
    // start is refused before any run, so the null channel is not needed.
    env.jobs.faces.flags.running->store(true);
    EXPECT_EQ(
        start_theme_index(app, *env.state(), env.jobs.themes, nullptr, false).error().display(),
        "参数无效：人脸索引正在进行，等它结束后再生成分类索引");
    env.jobs.faces.flags.running->store(false);

    ::setenv("PHOTO_ORGANIZER_THEME_MODEL_DIR", (env.dir() / "nowhere").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (env.dir() / "data").c_str(), 1);
    // A cancel request left over from earlier. The refused start must still clear it, along with
    // the running flag, as checked below.
    flags.cancel->store(true);
    auto missing = start_theme_index(app, *env.state(), env.jobs.themes, nullptr, false);
    EXPECT_EQ(missing.error().code(), "unsupported");
    EXPECT_EQ(missing.error().text(), "分类模型未安装，请先运行 scripts/download-theme-model.sh");
    EXPECT_FALSE(flags.running->load());
    EXPECT_FALSE(flags.cancel->load());
    // With nothing running, cancel answers false and must leave its flag down, so that no stale
    // request waits for the next run.
    EXPECT_FALSE(cancel_theme_index(env.jobs.themes));
    EXPECT_FALSE(flags.cancel->load());

    // Again only the flag is raised, to show that clearing is refused during a run and accepted
    // once the flag is down.
    flags.running->store(true);
    EXPECT_EQ(clear_theme_index_command(*env.state(), env.jobs.themes).error().display(),
              "参数无效：分类索引正在运行");
    flags.running->store(false);
    EXPECT_TRUE(clear_theme_index_command(*env.state(), env.jobs.themes));
    // Clearing must not leave the flag raised, or later starts would look like a second run.
    EXPECT_FALSE(flags.running->load());
    ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace tavrin::themes
