// The Trash engine's restore never writes through a folder swapped for a link,
// and never brings back a link planted in the Trash in place of the file.

#include "trash/engine.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <tuple>

#include <unistd.h>

#include "commands/library_app.hpp"
#include "lib/time.hpp"
#include "support/loop_disk.hpp"

using namespace tavrin;
namespace fs = std::filesystem;

namespace {

struct TrashEngine : ::testing::Test {
    testkit::TempDir dir;
    std::unique_ptr<testkit::LibraryApp> app;
    fs::path lib, outside;
    std::optional<std::string> saved_data_home;

    void SetUp() override {
        if (const char* old = std::getenv("XDG_DATA_HOME")) saved_data_home = old;
        setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        fs::create_directories(dir / "lib/sub");
        fs::create_directories(dir / "outside");
        lib = fs::canonical(dir / "lib");
        outside = fs::canonical(dir / "outside");
        app = std::make_unique<testkit::LibraryApp>(dir.path());
        exec("INSERT INTO roots (path, added_at) VALUES ('" + lib.string() + "', 0)");
    }
    void TearDown() override {
        app.reset();
        if (saved_data_home) setenv("XDG_DATA_HOME", saved_data_home->c_str(), 1);
        else unsetenv("XDG_DATA_HOME");
    }
    void exec(const std::string& sql) {
        auto db = app->lock();
        ASSERT_TRUE(db->execute_batch(sql)) << sql;
    }
    // The file and its row, as a scan would write it (its size and time).
    int64_t add(const fs::path& p, const std::string& bytes) {
        std::ofstream(p, std::ios::binary) << bytes;
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0);
        exec("INSERT INTO assets (path, filename, size, mtime, created_at, updated_at) VALUES ('" +
             p.string() + "', '" + p.filename().string() + "', " + std::to_string(bytes.size()) + ", " +
             std::to_string(st.st_mtim.tv_sec) + ", 1, 1)");
        auto db = app->lock();
        return db->query_int64("SELECT max(id) FROM assets")->value_or(0);
    }
    std::string trashed_path() {
        auto db = app->lock();
        auto st = db->prepare("SELECT trashed_path FROM trash_journal ORDER BY id DESC LIMIT 1");
        return *st->step() ? st->text(0) : "";
    }
};

}  // namespace

TEST_F(TrashEngine, RestoresNeitherThroughALinkNorALinkPlantedInTheTrash) {
    int64_t id = add(lib / "sub/a.jpg", "AAAA");
    auto out = trash::execute_trash(*app->state(), app->jobs.trash, std::vector<int64_t>{id},
                                    now_unix_secs(), "organize", false);
    ASSERT_TRUE(out) << out.error().debug();
    ASSERT_EQ(out->files, 1u);
    const fs::path trashed = trashed_path();

    // The photo's folder swapped for a link to a place outside the library.
    fs::rename(lib / "sub", lib / "sub-real");
    fs::create_symlink(outside, lib / "sub");
    auto through =
        trash::undo_trash_batch(*app->state(), app->jobs.trash, out->batch_id, now_unix_secs());
    ASSERT_TRUE(through) << through.error().debug();
    EXPECT_EQ(through->done, 0u);
    ASSERT_EQ(through->failures.size(), 1u);
    EXPECT_TRUE(through->failures[0].message.starts_with("参数无效：路径里有符号链接，拒绝经过："))
        << through->failures[0].message;
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_TRUE(fs::exists(trashed));
    fs::remove(lib / "sub");
    fs::rename(lib / "sub-real", lib / "sub");

    // A link of the same size planted in the Trash where the file was.
    std::ofstream(outside / "secret.jpg") << "SSSS";
    fs::rename(trashed, dir / "held");
    fs::create_symlink(outside / "secret.jpg", trashed);
    auto planted =
        trash::undo_trash_batch(*app->state(), app->jobs.trash, out->batch_id, now_unix_secs());
    ASSERT_TRUE(planted) << planted.error().debug();
    EXPECT_EQ(planted->done, 0u);
    ASSERT_EQ(planted->failures.size(), 1u);
    EXPECT_TRUE(planted->failures[0].message.starts_with(
        "参数无效：废纸篓里的这一项不是普通文件，不会还原："))
        << planted->failures[0].message;
    EXPECT_FALSE(fs::exists(fs::symlink_status(lib / "sub/a.jpg")));
    EXPECT_EQ(testkit::read_file(outside / "secret.jpg"), "SSSS");

    // With the real file back in the Trash the undo completes.
    fs::remove(trashed);
    fs::rename(dir / "held", trashed);
    auto back =
        trash::undo_trash_batch(*app->state(), app->jobs.trash, out->batch_id, now_unix_secs());
    ASSERT_TRUE(back) << back.error().debug();
    EXPECT_TRUE(back->fully_undone);
    EXPECT_EQ(testkit::read_file(lib / "sub/a.jpg"), "AAAA");
}

// A long undo says how far it is: the files still in the Trash as its total,
// each eighth file and the last as it goes (a file it cannot bring back counted
// as handled and as failed), and the end.
TEST_F(TrashEngine, AnUndoTellsHowFarItIs) {
    std::vector<int64_t> ids;
    for (int i = 0; i < 10; ++i)
        ids.push_back(add(lib / ("p" + std::to_string(i) + ".jpg"), "photo " + std::to_string(i)));
    auto out = trash::execute_trash(*app->state(), app->jobs.trash, ids, now_unix_secs(),
                                    "organize", false);
    ASSERT_TRUE(out) << out.error().debug();
    ASSERT_EQ(out->files, 10u);
    std::ofstream(lib / "p3.jpg") << "a new file in its place";
    std::vector<trash::TrashUndoProgress> told;
    auto back = trash::undo_trash_batch(*app->state(), app->jobs.trash, out->batch_id,
                                        now_unix_secs(),
                                        [&](const trash::TrashUndoProgress& p) { told.push_back(p); });
    ASSERT_TRUE(back) << back.error().debug();
    EXPECT_EQ(back->done, 9u);
    EXPECT_EQ(back->failed, 1u);
    std::vector<std::tuple<std::string, int64_t, int64_t, int64_t>> seen;
    for (const auto& p : told) seen.emplace_back(p.phase, p.done, p.total, p.failed);
    const std::vector<std::tuple<std::string, int64_t, int64_t, int64_t>> want{
        {"preparing", 0, 10, 0}, {"working", 1, 10, 0}, {"working", 9, 10, 1},
        {"working", 10, 10, 1},  {"done", 10, 10, 1}};
    EXPECT_EQ(seen, want);
    EXPECT_EQ(told[1].current, "p0.jpg");

    // Again: only the file still in the Trash counts.
    fs::remove(lib / "p3.jpg");
    told.clear();
    auto rest = trash::undo_trash_batch(*app->state(), app->jobs.trash, out->batch_id,
                                        now_unix_secs(),
                                        [&](const trash::TrashUndoProgress& p) { told.push_back(p); });
    ASSERT_TRUE(rest) << rest.error().debug();
    EXPECT_TRUE(rest->fully_undone);
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.front().total, 1);
    EXPECT_EQ(told.back().phase, "done");
}

// Photos on an exFAT card through FUSE (no hard links, no no-replace rename):
// a batch goes to the card's own Trash, .Trash-<uid> at its top, and comes back
// byte for byte; a photo made again at a trashed one's name is never replaced.
TEST_F(TrashEngine, OnAnExfatCardThroughFuseTheCardsOwnTrashTakesAndGivesBack) {
    testkit::LoopDisk card(testkit::LoopDisk::Kind::ExfatFuse, dir / "card");
    TAVRIN_REQUIRE_DISK(card);
    const fs::path dcim = fs::canonical(card.path()) / "DCIM";
    fs::create_directories(dcim);
    exec("INSERT INTO roots (path, added_at) VALUES ('" + fs::canonical(card.path()).string() + "', 0)");
    const int64_t a = add(dcim / "a.jpg", "AAAA"), b = add(dcim / "b.jpg", "BBBBBB");
    auto out = trash::execute_trash(*app->state(), app->jobs.trash, std::vector<int64_t>{a, b}, now_unix_secs(),
                                    "organize", false);
    ASSERT_TRUE(out) << out.error().debug();
    EXPECT_EQ(out->files, 2u);
    EXPECT_EQ(out->failed, 0u) << (out->failures.empty() ? "" : out->failures[0].message);
    const fs::path card_trash = fs::canonical(card.path()) / (".Trash-" + std::to_string(::getuid()));
    EXPECT_EQ(testkit::read_file(card_trash / "files/a.jpg"), "AAAA");
    EXPECT_TRUE(fs::exists(card_trash / "info/b.jpg.trashinfo"));
    EXPECT_FALSE(fs::exists(dcim / "a.jpg"));

    std::ofstream(dcim / "b.jpg") << "a new photo";
    auto back = trash::undo_trash_batch(*app->state(), app->jobs.trash, out->batch_id, now_unix_secs());
    ASSERT_TRUE(back) << back.error().debug();
    EXPECT_EQ(back->done, 1u);
    ASSERT_EQ(back->failures.size(), 1u);
    EXPECT_EQ(back->failures[0].message, "原位置已经有文件了，跳过以免覆盖");
    EXPECT_EQ(testkit::read_file(dcim / "a.jpg"), "AAAA");
    EXPECT_EQ(testkit::read_file(dcim / "b.jpg"), "a new photo");
    EXPECT_EQ(testkit::read_file(card_trash / "files/b.jpg"), "BBBBBB");
    EXPECT_FALSE(fs::exists(card_trash / "files/a.jpg"));
    EXPECT_FALSE(fs::exists(card_trash / "info/a.jpg.trashinfo"));
}
