// Folder rename and its undo through the command layer: the checks and their
// order, every indexed path following both ways, the rollback on a clash in the
// index, and the settling of a rename cut short between disk and index.

#include "folders/rename.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "commands/dispatch.hpp"
#include "lib/blocking_pool.hpp"
#include "media/thumb.hpp"
#include "support/asset_rows.hpp"
#include "support/command_fixture.hpp"
#include "support/recording_app.hpp"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace tavrin;
using namespace tavrin::commands;
namespace fs = std::filesystem;

namespace {

// Works on real folders below a temporary directory and on index rows that need no files behind
// them. "Trip 2" is there because its path begins with the path of "Trip" without lying inside it,
// which a plain prefix match would get wrong.
class FolderRename : public testkit::CommandTest {
  protected:
    void SetUp() override {
        // The path is made canonical because the tests compare exact strings, and a link somewhere
        // above the temporary folder would make the answers differ.
        base_ = fs::canonical(app_.dir().path()).string() + "/files";
        fs::create_directories(base_ + "/lib/Trip/day1");
        fs::create_directories(base_ + "/lib/Trip 2");
        fs::create_directories(base_ + "/lib/Other");
    }
    Reply call(std::string_view name, const Json& args) { return dispatcher_.invoke(name, args); }
    // A fatal assertion leaves only this helper. The test is marked as failed but carries on with
    // the next statement.
    void exec(const std::string& sql) {
        auto db = app_.db();
        auto done = db->execute_batch(sql);
        ASSERT_TRUE(done) << done.error().display() << sql;
    }
    // Reads the first column of the first row as text. The two markers keep a missing row apart
    // from a row that holds NULL.
    std::string text(const std::string& sql) {
        auto db = app_.db();
        auto st = db->prepare(sql);
        if (!st || !*st->step()) return "<none>";
        return st->is_null(0) ? "<null>" : st->text(0);
    }
    // Inserts an index row only and creates no file, which is enough because the rename moves the
    // folder as a whole.
    int64_t add(const std::string& path) {
        auto db = app_.db();
        return testkit::insert_asset(*db, testkit::AssetRow{.path = path});
    }

    std::string base_;
};

}  // namespace

TEST_F(FolderRename, PreviewRefusesMalformedRequestsAndBlocksInOrder) {
    exec("INSERT INTO roots (path, added_at) VALUES ('" + base_ + "/lib', 0)");
    add(base_ + "/lib/Trip/a.jpg");
    struct Case {
        std::string path, name, error;
    };
    // Each case breaks one rule. Only the start of the error is compared, as the text for an
    // unreachable folder goes on after the colon.
    for (const auto& c : std::vector<Case>{
             {"relative", "x", "参数无效：文件夹必须是绝对路径"},
             {base_ + "/nowhere", "x", "参数无效：文件夹不可访问："},
             {"/", "x", "参数无效：不能重命名文件系统根目录"},
             {base_ + "/lib/Trip", " ", "参数无效：文件夹名不能为空"},
             {base_ + "/lib/Trip", ".hidden", "参数无效：文件夹名不能以 . 开头，也不能是 . / .."},
             {base_ + "/lib/Trip", "12:30", "参数无效：文件夹名不能包含 / \\ :"},
         }) {
        std::string e =
            err(call("folders_rename_preview", Json{{"path", c.path}, {"name", c.name}}));
        EXPECT_TRUE(e.starts_with(c.error)) << c.path << " → " << e;
    }

    // A root itself, then a folder holding a root (the whole library beneath it).
    Json root = ok(call("folders_rename_preview", Json{{"path", base_ + "/lib/"}, {"name", "L"}}));
    // A malformed request is an error, but a well-formed one that may not go ahead succeeds and
    // gives its reason in "blocked". The rest of the answer is still filled in.
    EXPECT_EQ(root["blocked"], "这是图库来源根目录，请到设置里管理");
    EXPECT_EQ(root["assetCount"], 1);
    // The trailing slash of the request is gone from the answer.
    EXPECT_EQ(root["path"], base_ + "/lib");
    Json holder = ok(call("folders_rename_preview", Json{{"path", base_}, {"name", "F"}}));
    EXPECT_EQ(holder["blocked"], "这个文件夹里有图库来源，请到设置里管理");
    // Same name first, then an existing target, then a plan, then free.
    std::string trip = base_ + "/lib/Trip";
    // The name is trimmed before it is compared, so " Trip " counts as the present name.
    EXPECT_EQ(
        ok(call("folders_rename_preview", Json{{"path", trip}, {"name", " Trip "}}))["blocked"],
        "名称没有变化");
    EXPECT_EQ(
        ok(call("folders_rename_preview", Json{{"path", trip}, {"name", "Other"}}))["blocked"],
        "同名文件夹已经存在");
    // The plan touches "Trip 2/z.jpg", whose path shares the leading characters of "Trip" but not
    // the separator after them, so it must not block the rename.
    exec(
        "INSERT INTO plans (id, kind, created_at, status, items_json) VALUES (7, 'move', 0, "
        "'confirmed', '[\"" +
        base_ + "/lib/Trip 2/z.jpg\"]')");
    Json free = ok(call("folders_rename_preview", Json{{"path", trip + "/"}, {"name", "Trip B"}}));
    EXPECT_EQ(free["blocked"], nullptr) << "a sibling's prefix is no match";
    EXPECT_EQ(free["newPath"], base_ + "/lib/Trip B");
    // The same plan now names a file two levels below the folder and blocks, with its id 7 in the
    // message.
    exec("UPDATE plans SET items_json = '[\"" + trip + "/day1/q.jpg\"]'");
    EXPECT_EQ(
        ok(call("folders_rename_preview", Json{{"path", trip}, {"name", "Trip B"}}))["blocked"],
        "整理记录 #7 涉及这个文件夹，请先完成或撤销");
    // A plan that was undone no longer holds the folder, although its items still name it.
    exec("UPDATE plans SET status = 'undone'");
    EXPECT_EQ(
        ok(call("folders_rename_preview", Json{{"path", trip}, {"name", "Trip B"}}))["blocked"],
        nullptr);
    // Refused renames run nothing on disk and free the batch gate again.
    EXPECT_EQ(err(call("folders_rename", Json{{"path", base_ + "/lib"}, {"name", "L"}})),
              "参数无效：这是图库来源根目录，请到设置里管理");
    EXPECT_TRUE(fs::is_directory(base_ + "/lib"));
    // A refusal comes before the journal is written, so it leaves no entry that could be undone or
    // settled later.
    EXPECT_EQ(text("SELECT COUNT(*) FROM folder_journal"), "0");
}

TEST_F(FolderRename, EveryIndexedPathFollowsTheRenameAndTheUndo) {
    exec("INSERT INTO roots (path, added_at) VALUES ('" + base_ + "/lib', 0)");
    std::string trip = base_ + "/lib/Trip", moved = base_ + "/lib/Japan";
    int64_t a = add(trip + "/a.jpg");
    int64_t live = add(trip + "/day1/live.heic");
    int64_t outside_motion = add(trip + "/b.heic");
    int64_t beside = add(base_ + "/lib/Trip 2/c.heic");
    exec("UPDATE assets SET live_motion_path = '" + trip +
         "/day1/live.mov' WHERE id = " + std::to_string(live));
    // The still lies in the folder and its motion file elsewhere: the still's path must change
    // while the motion path stays.
    exec("UPDATE assets SET live_motion_path = '" + base_ +
         "/lib/Other/b.mov' WHERE id = " + std::to_string(outside_motion));
    // The reverse case: the motion file lies in the folder, but the still is in "Trip 2". The
    // check below expects this row to stay as it is, motion path included.
    exec("UPDATE assets SET live_motion_path = '" + trip +
         "/c.mov' WHERE id = " + std::to_string(beside));
    // One target is the folder itself and one lies beneath it, so both an exact match and a match
    // below the folder are covered.
    exec("INSERT INTO organize_targets (path, pinned, sort_order) VALUES ('" + trip +
         "/day1', 1, 1), ('" + trip + "', 1, 2)");
    exec("INSERT INTO managed_folders (path, created_at) VALUES ('" + trip + "/day1', 1)");
    // The trashed asset 99 is known only from the journal here. Its original path must follow as
    // well, or it would point into a folder that is no longer there.
    exec(
        "INSERT INTO trash_batches (id, created_at) VALUES (1, 0);"
        "INSERT INTO trash_journal (batch_id, asset_id, original_path, trashed_at) VALUES "
        "(1, 99, '" +
        trip + "/gone.jpg', 0)");
    // A cached thumbnail of `a` under its old path.
    fs::path cache = app_.state()->thumb_cache_dir;
    // The cache path is worked out from the photo's path and the variant. Once the photo's path
    // changes, the old file would no longer be found there, so both the file and its row have to
    // move.
    fs::path old_thumb = media::thumb_cache_path(cache, trip + "/a.jpg", "256");
    fs::create_directories(old_thumb.parent_path());
    std::ofstream(old_thumb) << "jpeg";
    exec("INSERT INTO thumbs (asset_id, variant, cache_path, w, h, bytes, generated_at) VALUES (" +
         std::to_string(a) + ", '256', '" + old_thumb.string() + "', 1, 1, 4, 0)");

    Json rec = ok(call("folders_rename", Json{{"path", " " + trip + "/ "}, {"name", " Japan "}}));
    // Three assets: a.jpg, live.heic and b.heic. The photo in "Trip 2" is not counted. The spaces
    // and the slash in the request are trimmed from both path and name.
    EXPECT_EQ(rec, (Json{{"id", 1}, {"oldPath", trip}, {"newPath", moved}, {"assets", 3}}));
    EXPECT_TRUE(fs::is_directory(moved + "/day1"));
    EXPECT_FALSE(fs::exists(trip));
    auto path_of = [&](int64_t id, const char* col = "path") {
        return text(std::string("SELECT ") + col + " FROM assets WHERE id = " + std::to_string(id));
    };
    // Takes the folder's present path, so one set of checks serves both the rename and the undo.
    // The rows outside the folder are compared with fixed paths and must not change either way.
    auto check = [&](const std::string& now_at) {
        EXPECT_EQ(path_of(a), now_at + "/a.jpg");
        EXPECT_EQ(path_of(live), now_at + "/day1/live.heic");
        EXPECT_EQ(path_of(live, "live_motion_path"), now_at + "/day1/live.mov");
        EXPECT_EQ(path_of(outside_motion, "live_motion_path"), base_ + "/lib/Other/b.mov");
        EXPECT_EQ(path_of(beside), base_ + "/lib/Trip 2/c.heic");
        EXPECT_EQ(path_of(beside, "live_motion_path"), trip + "/c.mov");
        // The inner query sorts first, so the joined text has a known order.
        EXPECT_EQ(text("SELECT group_concat(path, '|') FROM (SELECT path FROM organize_targets "
                       "ORDER BY sort_order)"),
                  now_at + "/day1|" + now_at);
        EXPECT_EQ(text("SELECT path FROM managed_folders"), now_at + "/day1");
        EXPECT_EQ(text("SELECT original_path FROM trash_journal"), now_at + "/gone.jpg");
        fs::path thumb = media::thumb_cache_path(cache, now_at + "/a.jpg", "256");
        EXPECT_TRUE(fs::exists(thumb));
        EXPECT_EQ(text("SELECT cache_path FROM thumbs"), thumb.string());
    };
    check(moved);
    // IFNULL is needed because joining with NULL gives NULL, and a clean entry could then not be
    // told from a missing flag.
    EXPECT_EQ(text("SELECT ok || '/' || IFNULL(error, '-') FROM folder_journal"), "1/-");

    Json undo = ok(call("folders_rename_undo", Json{{"id", 1}}));
    // The undo keeps the id of the journal entry but swaps the two paths, as it describes the move
    // it has just made.
    EXPECT_EQ(undo, (Json{{"id", 1}, {"oldPath", moved}, {"newPath", trip}, {"assets", 3}}));
    check(trip);
    EXPECT_NE(text("SELECT undone_at FROM folder_journal"), "<null>");
    // The entry stays in the journal with its undo time, so a second try is refused as already
    // undone, while an unknown id gives NotFound.
    EXPECT_EQ(err(call("folders_rename_undo", Json{{"id", 1}})),
              "参数无效：这次重命名已经撤销过了");
    EXPECT_EQ(call("folders_rename_undo", Json{{"id", 9}}).error()->kind(), ErrorKind::NotFound);
}

TEST_F(FolderRename, UndoRefusesAnOccupiedOldPlaceAndAMissingFolder) {
    exec("INSERT INTO roots (path, added_at) VALUES ('" + base_ + "/lib', 0)");
    std::string trip = base_ + "/lib/Trip";
    ok(call("folders_rename", Json{{"path", trip}, {"name", "T2"}}));
    // The old place is taken again, this time by an empty folder. That is enough to refuse the
    // undo, even though nothing in it could be overwritten.
    fs::create_directories(trip);
    EXPECT_EQ(err(call("folders_rename_undo", Json{{"id", 1}})),
              "参数无效：原位置已经有同名文件夹了，跳过以免覆盖");
    fs::remove(trip);
    // Now the old place is free but the renamed folder has been moved by hand. Reaching this other
    // message also shows that the first refusal did not mark the entry as undone.
    fs::rename(base_ + "/lib/T2", base_ + "/lib/T3");
    EXPECT_EQ(err(call("folders_rename_undo", Json{{"id", 1}})),
              "参数无效：改名后的文件夹已经不在原位置，无法自动撤销");
}

TEST_F(FolderRename, AClashInTheIndexPutsTheFolderBack) {
    exec("INSERT INTO roots (path, added_at) VALUES ('" + base_ + "/lib', 0)");
    std::string trip = base_ + "/lib/Trip";
    add(trip + "/a.jpg");
    add(base_ + "/lib/Japan/a.jpg");  // a stale row already at the new path
    // No folder named Japan exists on disk, so the checks pass and the clash only appears when the
    // asset rows are updated. By then the folder has been moved and must be moved back.
    std::string e = err(call("folders_rename", Json{{"path", trip}, {"name", "Japan"}}));
    EXPECT_TRUE(e.starts_with("内部错误：重命名索引更新失败：")) << e;
    EXPECT_TRUE(fs::is_directory(trip));
    EXPECT_FALSE(fs::exists(base_ + "/lib/Japan"));
    // The attempt stays in the journal with ok at 0 and the error text, so the failure can be told
    // from a rename that went through.
    EXPECT_EQ(text("SELECT ok FROM folder_journal"), "0");
    EXPECT_NE(text("SELECT error FROM folder_journal"), "<null>");
    EXPECT_EQ(text("SELECT COUNT(*) FROM assets WHERE path = '" + trip + "/a.jpg'"), "1");
    // The rename left the folder in place, so its undo finds the old place taken.
    EXPECT_EQ(err(call("folders_rename_undo", Json{{"id", 1}})),
              "参数无效：原位置已经有同名文件夹了，跳过以免覆盖");
}

TEST_F(FolderRename, StartUpFinishesARenameCutShortBeforeTheIndexFollowed) {
    std::string trip = base_ + "/lib/Trip", moved = base_ + "/lib/Japan";
    int64_t a = add(trip + "/a.jpg");
    // Two entries with ok at 0, as they stand before the index has followed. The folder of the
    // first is moved below, while "Other" stays where it is and "Never" does not exist.
    exec(
        "INSERT INTO folder_journal (kind, old_path, new_path, assets, created_at, ok) VALUES "
        "('rename', '" +
        trip + "', '" + moved +
        "', 1, 5, 0), "
        "('rename', '" +
        base_ + "/lib/Other', '" + base_ + "/lib/Never', 0, 5, 0)");
    // Only the disk half of the rename is done here. The asset row still holds the old path.
    fs::rename(trip, moved);
    {
        // The block returns the database lock before the queries below ask for it.
        auto db = app_.db();
        auto s = folders::settle_interrupted_folder_renames(*db, 9);
        ASSERT_TRUE(s) << s.error().display();
    }
    EXPECT_EQ(text("SELECT path FROM assets WHERE id = " + std::to_string(a)), moved + "/a.jpg");
    // Only the entry whose folder is found at the new path is completed. The other one keeps its
    // 0, because nothing was moved for it.
    EXPECT_EQ(text("SELECT group_concat(ok) FROM folder_journal"), "1,0");
    // Once settled, the entry can be undone like an ordinary rename, and the asset row follows
    // back to the old path.
    Json undo = ok(call("folders_rename_undo", Json{{"id", 1}}));
    EXPECT_EQ(undo["assets"], 1);
    EXPECT_EQ(text("SELECT path FROM assets WHERE id = " + std::to_string(a)), trip + "/a.jpg");
}
