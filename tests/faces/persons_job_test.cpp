// Face index runs that end in persons: stand-in models whose vectors follow the
// colour of the photo, so reddish and bluish photos are two people.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <thread>

#include <fmt/core.h>

#include "commands/faces.hpp"
#include "faces/job.hpp"
#include "index/person_edits.hpp"
#include "support/held_clustering.hpp"
#include "support/stand_in_models.hpp"
#include "support/thumb_fixtures.hpp"

using namespace tavrin;
namespace fs = std::filesystem;

namespace {

class Messages : public Channel {
  public:
    void send(const Json& message) override {
        std::lock_guard lock(mu_);
        messages_.push_back(message);
        cv_.notify_all();
    }
    std::vector<Json> all() const {
        std::lock_guard lock(mu_);
        return messages_;
    }
    bool wait_phase(const std::string& phase) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, std::chrono::seconds(60), [&] {
            for (const auto& m : messages_)
                if (m["phase"] == phase) return true;
            return false;
        });
    }

  private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Json> messages_;
};

// Gives each photo a colour of its own choosing and drops emitted events, since these tests judge
// a run by its messages and by who owns each face.
class PeopleEnv : public testkit::ThumbEnv {
  public:
    PeopleEnv() {
        ::setenv("XDG_DATA_HOME", (dir() / "xdg-data").c_str(), 1);
        model_dir = dir() / "xdg-data" / "com.tavrin.app" / "models" / "face";
    }
    void emit(const std::string&, const Json&) override {}
    int64_t photo(const std::string& name, uint8_t r, uint8_t g, uint8_t b) {
        fs::path p = dir() / "photos" / name;
        fs::create_directories(p.parent_path());
        media::RgbImage img{400, 300, {}};
        for (int i = 0; i < 400 * 300; ++i) img.pixels.insert(img.pixels.end(), {r, g, b});
        testkit::save_image(p, img);
        return add_asset({.path = p.string()});
    }
    // The default argument is evaluated on each call, so every run gets a fresh channel and
    // returns only its own messages. The cancel is cleared here, so a test that wants one has to
    // raise it while the job is running.
    std::vector<Json> run_job(std::shared_ptr<Messages> channel = std::make_shared<Messages>()) {
        auto& flags = jobs.faces.flags;
        flags.running->store(true);
        flags.cancel->store(false);
        faces::face_index_job(*this, commands::entry::face_progress_to(channel), flags.running,
                              flags.cancel);
        return channel->all();
    }
    // Returns the person of the photo's face. A failed query and a face without a person both come
    // back empty, so callers that need a person must check for a value first.
    std::optional<int64_t> owner(int64_t asset) {
        auto db = state()->db.lock();
        auto v = (*db)->query_int64("SELECT person_id FROM faces WHERE asset_id = ?1", asset);
        return v ? *v : std::nullopt;
    }
    fs::path model_dir;
};

}  // namespace

TEST(FaceIndexPersons, TwoColourGroupsBecomeTwoPersonsThatKeepTheirNames) {
    PeopleEnv env;
    ASSERT_TRUE(testkit::write_face_models(env.model_dir));
    std::vector<int64_t> red, blue;
    // The reds run 250, 247, 244, 241: close enough to fall into one group without being identical
    // pictures. The blue photos vary in the same way.
    for (int i = 0; i < 4; ++i)
        red.push_back(env.photo(fmt::format("r{}.jpg", i), 250 - i * 3, 110, 100));
    for (int i = 0; i < 4; ++i)
        blue.push_back(env.photo(fmt::format("b{}.jpg", i), 90, 110, 250 - i * 3));

    auto m = env.run_job();
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m.back()["phase"], "done") << Json(m).dump();
    EXPECT_EQ(m.back()["persons"], 2);
    const int64_t ann = *env.owner(red[0]);
    for (int64_t a : red) EXPECT_EQ(env.owner(a), ann);
    EXPECT_NE(env.owner(blue[0]), ann);

    const int64_t bo = *env.owner(blue[0]);
    {
        // The inner block gives the database lock back before the next run, which needs the same
        // database.
        auto db = env.state()->db.lock();
        ASSERT_TRUE(index::rename_person(**db, ann, "Ann"));
        // value() opens the query result and the star opens the optional inside it, so a missing
        // face row must not occur here.
        int64_t face =
            *(*db)->query_int64("SELECT id FROM faces WHERE asset_id = ?1", red[3]).value();
        ASSERT_TRUE(index::remove_person_faces(**db, ann, {face}));
        ASSERT_TRUE(index::delete_person(**db, bo));
    }
    // No photo is new, so this run regroups the faces that the first one stored.
    m = env.run_job();
    EXPECT_EQ(m.back()["phase"], "done");
    // Still two: Ann's person is kept under its id, and the blue faces, loose since their person
    // was deleted, form a new one.
    EXPECT_EQ(m.back()["persons"], 2);
    EXPECT_EQ(env.owner(red[0]), ann);
    EXPECT_EQ(env.query_text(fmt::format("SELECT name FROM persons WHERE id = {}", ann)), "Ann");
    EXPECT_EQ(env.owner(red[3]), std::nullopt);   // taken out by hand
    // Has to be an assertion: the loop below compares optionals, and four empty owners would count
    // as equal.
    ASSERT_TRUE(env.owner(blue[0]).has_value());  // its person was deleted: regrouped
    for (int64_t a : blue) EXPECT_EQ(env.owner(a), env.owner(blue[0]));
}

TEST(FaceIndexPersons, CancelWhileClusteringEndsWithoutItsAnswer) {
    PeopleEnv env;
    ASSERT_TRUE(testkit::write_face_models(env.model_dir));
    for (int i = 0; i < 3; ++i) env.photo(fmt::format("r{}.jpg", i), 250 - i * 3, 110, 100);
    for (int i = 0; i < 3; ++i) env.photo(fmt::format("b{}.jpg", i), 90, 110, 250 - i * 3);
    // The clustering is held from its start until the job has ended, with the
    // cancel raised as it starts: a job that waited for its answer instead of
    // taking the cancel would not end while it is held.
    testkit::HeldClustering held([cancel = env.jobs.faces.flags.cancel] { cancel->store(true); });
    auto m = env.run_job();
    // Shows that the job got as far as clustering. Both checks on the hold come before release(),
    // while the calculation is still being held and the job has already returned.
    EXPECT_TRUE(held.reached());
    EXPECT_FALSE(held.ran_out());
    held.release();
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m.back()["phase"], "cancelled");
    EXPECT_EQ(m.back()["message"], "已取消；聚类计算会在后台自行结束");
    // Faces were found, yet no person was written: the cancelled run does not store a grouping.
    EXPECT_EQ(env.query_int("SELECT COUNT(*) FROM persons"), 0);
    EXPECT_FALSE(env.jobs.faces.flags.running->load());
}
