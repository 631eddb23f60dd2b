#include "faces/job.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <thread>

#include <fmt/core.h>

#include "commands/faces.hpp"
#include "index/face_rows.hpp"
#include "media/thumb.hpp"
#include "media/thumb_render.hpp"
#include "support/stand_in_models.hpp"
#include "support/thumb_fixtures.hpp"

using namespace tavrin;
namespace fs = std::filesystem;

namespace {

// Keeps messages in the order they were sent. The lock lets a job send from its own thread, and
// messages() hands out a copy so that a test can walk it without holding the lock.
class RecordingChannel : public Channel {
  public:
    void send(const Json& message) override {
        std::lock_guard lock(mu_);
        messages_.push_back(message);
    }
    std::vector<Json> messages() const {
        std::lock_guard lock(mu_);
        return messages_;
    }

  private:
    mutable std::mutex mu_;
    std::vector<Json> messages_;
};

// A library with photos on disk, a thumbnail cache and per-test data folder.
class FaceEnv : public testkit::ThumbEnv {
  public:
    // The job looks for its models below the data home, so this must be set before a run. The
    // final 1 overwrites the value left by an earlier test in the same process.
    FaceEnv() {
        ::setenv("XDG_DATA_HOME", (dir() / "xdg-data").c_str(), 1);
        model_dir = dir() / "xdg-data" / "com.tavrin.app" / "models" / "face";
    }
    // The tests read events without taking the lock, which works because they do so only after a
    // direct run of the job has returned.
    void emit(const std::string& event, const Json& payload) override {
        std::lock_guard lock(mu);
        events.push_back({event, payload});
    }
    int64_t photo(const std::string& name, uint8_t level) {
        fs::path p = dir() / "photos" / name;
        fs::create_directories(p.parent_path());
        media::RgbImage img{400, 300, std::vector<uint8_t>(400 * 300 * 3, level)};
        testkit::save_image(p, img);
        return add_asset({.path = p.string()});
    }
    // The file exists and has an asset row, but its content cannot be decoded, so a failure comes
    // from reading the picture and not from a missing file.
    int64_t junk(const std::string& name) {
        fs::path p = dir() / "photos" / name;
        fs::create_directories(p.parent_path());
        testkit::write_file(p, "this is no picture");
        return add_asset({.path = p.string()});
    }
    // The standard library of these tests: three bright photos, a black one, one
    // that cannot be read, and two RAW names of which only one is a RAW file.
    void standard_library() {
        bright = {photo("b1.jpg", 250), photo("b2.jpg", 230), photo("b3.jpg", 210)};
        black = photo("black.jpg", 0);
        broken = junk("broken.jpg");
        raw = junk("IMG_1.CR2");
        dotted = junk("a.b.nef");
    }
    // Calls the job directly, past the refusal checks, so the running flag is raised here by hand.
    // The job works on the calling thread, which means that the messages are complete when it
    // returns. The cancel flag is left as it stands.
    std::vector<Json> run_job() {
        auto channel = std::make_shared<RecordingChannel>();
        auto& flags = jobs.faces.flags;
        flags.running->store(true);
        faces::face_index_job(*this, commands::entry::face_progress_to(channel), flags.running,
                              flags.cancel);
        EXPECT_FALSE(flags.running->load());
        return channel->messages();
    }
    // A failed count is reported as a test failure and then read as zeros, so the caller can go on
    // comparing without opening an error.
    index::FaceIndexStats stats() {
        auto db = state()->db.lock();
        auto s = index::face_index_counts(**db);
        EXPECT_TRUE(s);
        return s.value_or(index::FaceIndexStats{});
    }

    std::mutex mu;
    std::vector<std::pair<std::string, Json>> events;
    fs::path model_dir;
    std::vector<int64_t> bright;
    int64_t black = 0, broken = 0, raw = 0, dotted = 0;
};

// Builds a whole message, so that one comparison covers all six fields. A message text that is not
// given becomes JSON null, not an absent key.
Json progress(const char* phase, uint64_t current, uint64_t total, uint64_t faces, uint64_t persons,
              Json message = nullptr) {
    Json j = Json::object();
    j["phase"] = phase;
    j["current"] = current;
    j["total"] = total;
    j["faces"] = faces;
    j["persons"] = persons;
    j["message"] = std::move(message);
    return j;
}

}  // namespace

TEST(FaceIndexJob, IndexesStoresAndRunsAgainFromWhereItStopped) {
    FaceEnv env;
    ASSERT_TRUE(testkit::write_face_models(env.model_dir));
    env.standard_library();
    // Seven rows were added but six count: IMG_1.CR2 is left out as RAW, while a.b.nef is treated
    // as an ordinary photo despite its ending.
    EXPECT_EQ(env.stats().total_assets, 6);

    auto m = env.run_job();
    // The opening count, one message for each of the two unreadable files, the end of the batch,
    // clustering, and done.
    ASSERT_EQ(m.size(), 6u) << Json(m).dump();
    EXPECT_EQ(m[0], progress("indexing", 0, 6, 0, 0));
    // Failures are announced while the batch is still open, so current has not moved from 0. Only
    // the start of the text is compared, as the test does not depend on which bad file comes
    // first.
    for (int i : {1, 2}) {
        EXPECT_EQ(m[i]["phase"], "indexing");
        EXPECT_EQ(m[i]["current"], 0);
        EXPECT_TRUE(m[i]["message"].get<std::string>().starts_with("有一张照片未能识别人脸："))
            << m[i].dump();
    }
    // Failed photos count as dealt with: 3 bright, 1 black and 2 unreadable make 6 of 6, with 3
    // faces from the bright ones.
    EXPECT_EQ(m[3], progress("indexing", 6, 6, 3, 0, "本批有 2 张照片未能识别人脸"));
    EXPECT_EQ(m[4], progress("clustering", 6, 6, 3, 0));
    EXPECT_EQ(m[5], progress("done", 6, 6, 3, 0));
    ASSERT_EQ(env.events.size(), 1u);
    EXPECT_EQ(env.events[0].first, "faces://done");
    EXPECT_TRUE(env.events[0].second.is_null());

    for (int64_t id : env.bright) {
        EXPECT_EQ(env.query_int(fmt::format("SELECT face_state FROM assets WHERE id = {}", id)), 1);
        // The length is in bytes: 128 values of 4 bytes each make 512. The faces stay without a
        // person, in line with the person count of 0 above.
        EXPECT_EQ(env.query_int(fmt::format("SELECT COUNT(*) FROM faces WHERE asset_id = {} AND "
                                            "length(embedding) = 512 AND model = "
                                            "'opencv_sface_2021dec' AND person_id IS NULL",
                                            id)),
                  1);
    }
    // Packs two columns into one number. 22 is state 2 (examined, no face) at probe version 2, 32
    // is state 3 (failed) at version 2, and 0 is a photo that was never taken up.
    auto state_of = [&](int64_t id) {
        return env.query_int(fmt::format(
            "SELECT face_state * 10 + face_probe_version FROM assets WHERE id = {}", id));
    };
    EXPECT_EQ(state_of(env.black), 22);
    EXPECT_EQ(state_of(env.broken), 32);
    EXPECT_EQ(state_of(env.dotted), 32);
    EXPECT_EQ(state_of(env.raw), 0);
    // The stored box reads back, and lies inside the photo.
    auto rect = media::parse_face_rect(env.query_text(
        fmt::format("SELECT bbox_json FROM faces WHERE asset_id = {}", env.bright[0])));
    ASSERT_TRUE(rect);
    EXPECT_GT(rect->width, 0.1f);
    EXPECT_LE(rect->x + rect->width, 1.0f);

    auto s = env.stats();
    // The black photo counts as processed although it has no face, which gives 3 + 1 = 4. The two
    // failures are counted apart, and the RAW file shows up in neither figure nor as unprocessed.
    EXPECT_EQ(s.processed_assets, 4);
    EXPECT_EQ(s.failed_assets, 2);
    EXPECT_EQ(s.unprocessed_assets, 0);
    EXPECT_EQ(s.total_faces, 3);
    EXPECT_EQ(s.unassigned_faces, 3);
    EXPECT_EQ(s.total_persons, 0);

    // Nothing is examined twice.
    auto again = env.run_job();
    // With nothing pending there is no batch message, so only the opening, clustering and done
    // remain. The two failed photos are not tried again either, and the opening already stands at
    // 6 of 6.
    ASSERT_EQ(again.size(), 3u) << Json(again).dump();
    EXPECT_EQ(again[0], progress("indexing", 6, 6, 3, 0));
    EXPECT_EQ(again[1], progress("clustering", 6, 6, 3, 0));
    EXPECT_EQ(again[2], progress("done", 6, 6, 3, 0));
}

TEST(FaceIndexJob, FailsWithoutModelsOrRuntime) {
    FaceEnv env;
    env.photo("b1.jpg", 250);
    auto m = env.run_job();
    // The model check comes before the photos are counted: the single message carries zeros
    // although one photo is waiting. That photo stays pending, which the last run of this test
    // relies on.
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0],
              progress("failed", 0, 0, 0, 0,
                       "暂不支持：人脸模型未安装。请把 face_detection_yunet_2023mar.onnx 和 "
                       "face_recognition_sface_2021dec_int8.onnx 放到 " +
                           env.model_dir.string() + "，或运行 scripts/download-face-models.sh"));
    // The event goes out after a failed run too, so a listener learns of the end whichever way it
    // came.
    EXPECT_EQ(env.events.size(), 1u);

    // Only the detector: still not installed.
    ASSERT_TRUE(
        testkit::write_stand_in_model("face-detector", env.model_dir / media::kFaceDetectorFile));
    m = env.run_job();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0]["phase"], "failed");

    // A recogniser whose vector is too long fails the photo, not the run.
    ASSERT_TRUE(testkit::write_face_models(env.model_dir, "face-embedder-512"));
    m = env.run_job();
    ASSERT_GE(m.size(), 2u);
    // The first message is the opening count, so the photo's own error is the second. The run
    // still ends in done.
    EXPECT_EQ(m[1]["message"],
              "有一张照片未能识别人脸：内部错误：人脸特征维度异常：期望 128，实际 512");
    EXPECT_EQ(m.back()["phase"], "done");
}

TEST(FaceIndexJob, CancelStoresTheFinishedPhotosOnly) {
    FaceEnv env;
    ASSERT_TRUE(testkit::write_face_models(env.model_dir));
    for (int i = 0; i < 8; ++i) env.photo(fmt::format("p{}.jpg", i), 240);

    // Cancelled as the first photo's render starts: every worker finishes the
    // photo in hand, the rest stay pending.
    media::RenderHooks hooks;
    // The hook fires inside a worker, so the cancel arrives while a photo is in progress and not
    // between two batches.
    hooks.started = [cancel = env.jobs.faces.flags.cancel] { cancel->store(true); };
    media::set_render_hooks_for_tests(std::move(hooks));
    auto m = env.run_job();
    // The hooks are set through a free function and not on the environment, so they would
    // otherwise stay in place for the tests that follow.
    media::set_render_hooks_for_tests({});

    ASSERT_GE(m.size(), 2u);
    EXPECT_EQ(m.front(), progress("indexing", 0, 8, 0, 0));
    EXPECT_EQ(m.back()["phase"], "cancelled");
    auto s = env.stats();
    // The photo whose render raised the cancel is still finished, hence at least 1. The upper
    // bound allows for three photos in hand at that moment.
    EXPECT_GE(s.processed_assets, 1);
    EXPECT_LE(s.processed_assets, 3);
    // The last message has to agree with what was stored. If 3 photos were finished, current is 3
    // and 8 - 3 = 5 rows are still in state 0.
    EXPECT_EQ(m.back()["current"], s.processed_assets);
    EXPECT_EQ(m.back()["faces"], s.total_faces);
    EXPECT_EQ(env.query_int("SELECT COUNT(*) FROM assets WHERE face_state = 0"),
              8 - s.processed_assets);
    EXPECT_EQ(env.events.size(), 1u);
}

TEST(FaceIndexCommands, RefusalsInOrderAndForceWipes) {
    FaceEnv env;
    ASSERT_TRUE(testkit::write_face_models(env.model_dir));
    int64_t id = env.photo("b1.jpg", 250);
    // Marks the photo as already indexed and gives it a face with a recognisable box. Without
    // force there would be nothing to do, so the later run shows whether the wipe also reset the
    // photo.
    env.exec(
        fmt::format("UPDATE assets SET face_state = 1, face_probe_version = 2 WHERE id = {}", id));
    env.exec(
        fmt::format("INSERT INTO faces (asset_id, bbox_json, embedding, model, model_version, "
                    "created_at) VALUES ({}, '[0.1,0.1,0.5,0.5]', x'00', 'm', 1, 0)",
                    id));
    auto st = env.state();
    env.jobs.scan.flags.running->store(true);
    env.jobs.batch.busy->store(true);
    env.jobs.themes.flags.running->store(true);
    // Several blocking flags are up at the start. Each step lowers the one just reported, so the
    // next message shows which check comes after it. Batch and dedupe share one text, hence a step
    // for each.
    struct Step {
        std::function<void()> before;
        const char* message;
    } steps[] = {
        {[] {}, "扫描正在进行，等扫描结束后再建立人脸索引"},
        {[&] { env.jobs.scan.flags.running->store(false); },
         "整理或去重任务正在进行，等它结束后再建立人脸索引"},
        {[&] {
             env.jobs.batch.busy->store(false);
             env.jobs.dedupe.flags.running->store(true);
         },
         "整理或去重任务正在进行，等它结束后再建立人脸索引"},
        {[&] { env.jobs.dedupe.flags.running->store(false); },
         "主题索引正在进行，等它结束后再建立人脸索引"},
        {[&] {
             env.jobs.themes.flags.running->store(false);
             env.jobs.faces.flags.running->store(true);
         },
         "人脸索引已经在运行"},
    };
    for (const auto& step : steps) {
        step.before();
        // Force is set on each refused call, so the face count below proves that the checks come
        // before the wipe. The null channel shows that a refusal needs no progress receiver.
        auto r = faces::start_face_index(env, *st, env.jobs.faces, nullptr, true);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), std::string("参数无效：") + step.message);
        EXPECT_EQ(env.query_int("SELECT COUNT(*) FROM faces"), 1);  // nothing wiped
    }
    // The last refusal must leave the flag up, because it belongs to the run that was already
    // active.
    EXPECT_TRUE(env.jobs.faces.flags.running->load());

    // A start clears an earlier cancel and, with force, wipes before it runs.
    env.jobs.faces.flags.running->store(false);
    env.jobs.faces.flags.cancel->store(true);
    auto channel = std::make_shared<RecordingChannel>();
    ASSERT_TRUE(faces::start_face_index(env, *st, env.jobs.faces,
                                        commands::entry::face_progress_to(channel), true));
    // Looks for the old box and not for an empty table, since the started job may already have
    // stored a new face by now.
    EXPECT_EQ(env.query_int("SELECT COUNT(*) FROM faces WHERE bbox_json = '[0.1,0.1,0.5,0.5]'"), 0);
    // Waits at most 600 x 50 ms = 30 s for the background run to lower its flag.
    for (int i = 0; i < 600 && env.jobs.faces.flags.running->load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_FALSE(env.jobs.faces.flags.running->load());
    auto m = channel->messages();
    ASSERT_FALSE(m.empty());
    // One photo examined and one face found: the wipe made the photo pending again, and the cancel
    // raised before the start did not stop the run.
    EXPECT_EQ(m.back(), progress("done", 1, 1, 1, 0));
}

TEST(FaceIndexJob, WorkersTakeEachPhotoOnceAndOfflinePhotosWait) {
    FaceEnv env;
    ASSERT_TRUE(testkit::write_face_models(env.model_dir));
    std::vector<index::FaceBatchRow> items;
    for (int i = 0; i < 31; ++i)
        items.push_back({env.photo(fmt::format("p{}.jpg", i), 240), {}, {}});
    items.push_back({9999, {}, {}});  // no such photo
    std::vector<media::FaceModels> models;
    for (int i = 0; i < 3; ++i)
        models.push_back(std::move(media::load_face_models(env.model_dir).value()));

    // With the cancel up from the start no photo is taken, and that is a success with an empty
    // list, not an error.
    std::atomic<bool> cancel{true};
    auto none = faces::run_face_workers(models, items, *env.state(), env.thumbs_root(), cancel);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    cancel = false;
    auto all = faces::run_face_workers(models, items, *env.state(), env.thumbs_root(), cancel);
    ASSERT_TRUE(all);
    // 31 photos and the unknown id make 32 results, so a photo that fails still yields an entry of
    // its own.
    ASSERT_EQ(all->size(), 32u);
    std::set<int64_t> seen;
    for (const auto& r : *all) {
        // insert() reports false for an id that is already in the set, which is how a photo handed
        // to two workers would show.
        EXPECT_TRUE(seen.insert(r.asset_id).second);
        if (r.asset_id == 9999) {
            ASSERT_FALSE(r.outcome);
            EXPECT_EQ(r.outcome.error().kind(), ErrorKind::NotFound);
        } else {
            ASSERT_TRUE(r.outcome) << r.outcome.error().display();
            EXPECT_EQ(r.outcome->size(), 1u);
        }
    }

    // A cached rendering whose file is gone, or older than the photo, is made again.
    int64_t id = items[0].id;
    // The two ways a cached rendering goes stale: for the first photo the row stays but its file
    // is removed, for the second the file stays but the recorded source time is one less than it
    // was.
    fs::path cached = env.query_text(
        fmt::format("SELECT cache_path FROM thumbs WHERE asset_id = {} AND variant = '1024'", id));
    ASSERT_TRUE(fs::remove(cached));
    env.exec(
        fmt::format("UPDATE thumbs SET source_mtime = source_mtime - 1 WHERE asset_id = {} "
                    "AND variant = '1024'",
                    items[1].id));
    // The counter keeps running across the whole test, so only the difference counts. Two photos
    // and two renders mean that both stale entries were noticed.
    const uint64_t renders = media::thumb_renders_started();
    std::vector<index::FaceBatchRow> two = {items[0], items[1]};
    auto again = faces::run_face_workers(std::span(models).first(1), two, *env.state(),
                                         env.thumbs_root(), cancel);
    ASSERT_TRUE(again);
    EXPECT_EQ(media::thumb_renders_started() - renders, 2u);
    EXPECT_TRUE(fs::exists(cached));

    // Photos of a root that is not there now stay pending rather than failing.
    fs::path gone = env.dir() / "unplugged";
    // The root has a row but its folder was never created, which looks the same as a drive that is
    // not mounted.
    env.exec(fmt::format("INSERT INTO roots (path, added_at) VALUES ('{}', 0)", gone.string()));
    int64_t away = env.add_asset({.path = (gone / "x.jpg").string()});
    auto m = env.run_job();
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m.back()["phase"], "done");
    EXPECT_EQ(env.query_int(fmt::format("SELECT face_state FROM assets WHERE id = {}", away)), 0);
    // Only the offline photo is left pending. It is neither processed nor failed, so a later run
    // can still take it.
    EXPECT_EQ(env.stats().unprocessed_assets, 1);
}
