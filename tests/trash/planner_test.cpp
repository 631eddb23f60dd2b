/*
 * Checks which selected assets plan_trash accepts for the Trash, which it blocks and with what
 * reason, and the limits on a whole request. The fixture opens a fresh library database in a
 * temporary folder and writes small real files there. The tests then add asset rows by hand, so a
 * row and the file it names can disagree on purpose. plan() hands the planner the ids, one offline
 * root and the last-copy switch, and the answer is read from the struct or from its JSON form.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <numeric>

#include "commands/trash.hpp"
#include "fsops/volumes.hpp"
#include "index/migrations.hpp"
#include "support/temp_dir.hpp"
#include "trash/engine.hpp"

using namespace tavrin;
namespace fs = std::filesystem;

namespace {

class TrashPlanner : public ::testing::Test {
  protected:
    void SetUp() override {
        auto c = index::open_library_db(dir_ / "library.sqlite");
        ASSERT_TRUE(c) << c.error().debug();
        conn_ = std::move(*c);
        root_ = dir_.path().string();
        fs::create_directories(dir_ / "lib/folder");
        // The offline root: a library folder on a disk that is not attached, its
        // place in the folder that holds the disks left without it.
        fs::create_directories(dir_ / "media");
        fsops::set_volume_base_dirs_for_tests(std::vector<std::string>{root_ + "/media"});
        ASSERT_TRUE(conn_.execute_batch("INSERT INTO roots (path, added_at) VALUES ('" + root_ +
                                        "/media/offline', 0)"));
        // Each file holds its own relative path as its bytes. Nothing is created at media/offline,
        // while media/offlineAB shares the start of its name and does exist.
        for (const char* f : {"lib/a.jpg", "lib/b.jpg", "lib/c.jpg", "lib/d.jpg", "lib/live.heic",
                              "lib/live.mov", "lib/emb.jpg", "media/offlineAB/x.jpg"}) {
            fs::create_directories((dir_ / f).parent_path());
            std::ofstream(dir_ / f) << f;
        }
    }
    void TearDown() override { fsops::set_volume_base_dirs_for_tests(std::nullopt); }
    void add(int64_t id, const std::string& rel, const std::string& extra_cols = "",
             const std::string& extra_vals = "") {
        // The extra columns and values are spliced into the statement as they are, so both must
        // begin with a comma and match in number. The size of 7 and the time of 0 are fixed and do
        // not describe the real file.
        std::string sql =
            "INSERT INTO assets (id, path, filename, size, mtime, created_at, updated_at" +
            extra_cols + ") VALUES (" + std::to_string(id) + ", '" + root_ + "/" + rel + "', '" +
            fs::path(rel).filename().string() + "', 7, 0, 0, 0" + extra_vals + ")";
        auto done = conn_.execute_batch(sql);
        ASSERT_TRUE(done) << done.error().debug() << sql;
    }
    Result<trash::TrashPreview> plan(std::vector<int64_t> ids, bool protect = false) {
        // The closing slash makes this a folder prefix: without it, media/offlineAB/x.jpg would
        // also start with the offline root.
        std::vector<std::string> offline{root_ + "/media/offline/"};
        return trash::plan_trash(conn_, ids, offline, protect);
    }

    testkit::TempDir dir_;
    index::Connection conn_;
    std::string root_;
};

}  // namespace

TEST_F(TrashPlanner, BlocksInOrderAndListsLiveMotionFiles) {
    add(1, "lib/a.jpg");
    add(2, "media/offline/gone.jpg", ", status", ", 'missing'");
    // This row is both offline and marked missing; the offline reason is the one expected.
    add(3, "lib/none.jpg");
    add(4, "lib/folder");
    // The file b.jpg is on disk, so this refusal rests on the status column alone.
    add(5, "lib/b.jpg", ", status", ", 'missing'");
    add(6, "media/offlineAB/x.jpg");  // beside the offline root, not under it
    add(7, "lib/live.heic", ", kind, live_motion_path, live_motion_offset",
        ", 'live_pair', '" + root_ + "/lib/live.mov', 0");
    // The motion path is the photo's own path, so the video is inside it and must not add a second
    // item.
    add(8, "lib/emb.jpg", ", kind, live_motion_path, live_motion_offset",
        ", 'live_pair', '" + root_ + "/lib/emb.jpg', 100");
    // Its folder is a link now: the refusal says so, the file is not gone.
    fs::create_symlink(dir_ / "lib", dir_ / "linked");
    add(10, "linked/c.jpg");

    // Blocked entries keep the order of the request: 9, 2, 3, 4, 5, 10. The second 1 adds nothing.
    auto p = plan({9, 1, 2, 3, 4, 5, 6, 7, 8, 1, 10});
    ASSERT_TRUE(p) << p.error().debug();
    Json j = commands::to_json(*p);
    std::vector<std::string> reasons;
    for (const auto& b : j["blocked"]) reasons.push_back(b["reason"]);
    EXPECT_EQ(reasons, (std::vector<std::string>{"索引里找不到这张照片", "所在磁盘当前离线，无法删除",
                                                 "原文件已不存在", "这不是一个普通文件",
                                                 "索引里已标成丢失，文件不在原位置",
                                                 "路径里有符号链接，拒绝经过：" + root_ + "/linked"}));
    // Id 9 has no row to take a name from, so the id itself stands in for it.
    EXPECT_EQ(j["blocked"][0]["filename"], "#9");
    EXPECT_EQ(j["assetIds"], Json::array({1, 6, 7, 8}));
    // Four assets give five items, as live.mov follows live.heic as an item of its own.
    ASSERT_EQ(j["items"].size(), 5u);
    EXPECT_EQ(j["items"][3]["role"], "motion");
    EXPECT_EQ(j["items"][3]["kind"], "video");
    EXPECT_EQ(j["items"][3]["filename"], "live.mov");
    EXPECT_EQ(j["items"][2]["kind"], "live_pair");
    int64_t total = 0;
    for (const auto& i : j["items"]) total += i["size"].get<int64_t>();
    EXPECT_EQ(j["totalBytes"], total);
}

TEST_F(TrashPlanner, LimitsAndLastCopyProtection) {
    EXPECT_EQ(plan({}).error().display(), "参数无效：没有选择要删除的照片");
    // 2001 ids from 1000 to 3000, one over the limit. Putting 1000 in the last place leaves 2000
    // distinct ids. None has a row, yet the plan succeeds: unknown ids are blocked one by one and
    // do not fail the request.
    std::vector<int64_t> many(2001);
    std::iota(many.begin(), many.end(), 1000);
    EXPECT_EQ(plan(many).error().display(), "参数无效：一次最多删除 2000 张，请分批处理");
    many.back() = 1000;  // a duplicate does not count
    EXPECT_TRUE(plan(many));

    // Content h1: two copies, both selected → both blocked. h2: three copies, two
    // selected → fine. h3: one copy only → fine (the bound is two).
    add(1, "lib/a.jpg", ", content_hash", ", 'h1'");
    add(2, "lib/b.jpg", ", content_hash", ", 'h1'");
    add(3, "lib/c.jpg", ", content_hash", ", 'h2'");
    add(4, "lib/d.jpg", ", content_hash", ", 'h2'");
    add(5, "lib/live.heic", ", content_hash", ", 'h2'");
    add(6, "lib/emb.jpg", ", content_hash", ", 'h3'");
    auto p = plan({1, 2, 3, 4, 6}, true);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->blocked.size(), 2u);
    EXPECT_EQ(p->blocked[0].reason, "这是这份内容的最后一张，删完就一张不剩了");
    EXPECT_EQ(p->asset_ids, (std::vector<int64_t>{3, 4, 6}));
    // With protection off, the same selection may take both copies of h1.
    EXPECT_TRUE(plan({1, 2, 3, 4, 6}, false)->blocked.empty());
}
