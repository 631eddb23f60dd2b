/*
 * Checks how source folders are added, listed, removed, suggested and discovered, by running the
 * commands against real directories in a temporary tree and a database of asset rows. A typical
 * test builds folders on disk, registers them through add_ok, puts rows straight into the assets
 * table with insert_asset, runs one command, then compares its JSON answer with what is left in
 * the tables and on disk. Rows and files are created separately, so a row needs no file behind it.
 * Several hooks and overrides are process-wide (volume bases, removal hooks, environment, working
 * directory), so whoever sets one must put it back before the next test runs.
 */
#include "index/app_state.hpp"
#include "commands/roots.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>

#include "commands/library_app.hpp"
#include "commands/navigation.hpp"
#include "index/roots.hpp"
#include "fsops/volumes.hpp"
#include "scan/index_upkeep.hpp"
#include "scan/root_removal.hpp"

using namespace tavrin;
namespace fs = std::filesystem;

namespace {

// Member order matters: app and lib are initialised from dir, and destruction in reverse order
// ends the app before the temporary directory goes away.
struct Roots : ::testing::Test {
    testkit::TempDir dir;
    testkit::LibraryApp app{dir.path()};
    std::string lib = (dir / "lib").string();

    void SetUp() override {
        fs::create_directories(dir / "lib");
        // An empty list means no volume bases, so disks plugged into the machine running the tests
        // cannot turn up in results. TearDown passes nullopt instead, which is no override rather
        // than an override with nothing in it.
        fsops::set_volume_base_dirs_for_tests(std::vector<std::string>{});
    }
    void TearDown() override { fsops::set_volume_base_dirs_for_tests(std::nullopt); }

    // Uses EXPECT because the ASSERT macros cannot return from a function with a result. A failed
    // add is recorded and yields a null Json, so the caller goes on.
    Json add_ok(const std::string& p) {
        auto r = commands::roots_add(app.context(), p);
        EXPECT_TRUE(r.has_value()) << p << ": " << (r ? "" : r.error().display());
        return r ? *r : Json();
    }
    // Joins code and text with a space so that one string comparison checks both. An add that
    // unexpectedly succeeds gives an empty string, which matches none of the expected messages.
    std::string add_err(const std::string& p) {
        auto r = commands::roots_add(app.context(), p);
        EXPECT_FALSE(r.has_value()) << p;
        return r ? "" : r.error().code() + " " + r.error().text();
    }
    // Both extra strings are spliced into the statement as they are, so each must begin with a
    // comma and name its columns and values in the same order. The path is not escaped and must
    // hold no single quote. Nothing is written to disk.
    void insert_asset(const std::string& path, const std::string& extra_cols = "",
                      const std::string& extra_vals = "") {
        auto db = app.lock();
        auto filename = path.substr(path.rfind('/') + 1);
        auto sql = "INSERT INTO assets (path, filename, size, mtime, created_at, updated_at" +
                   extra_cols + ") VALUES ('" + path + "', '" + filename + "', 1, 1, 1, 1" +
                   extra_vals + ")";
        ASSERT_TRUE(db->execute_batch(sql)) << sql;
    }
    // Serves for any query that yields one integer, ids and flags included. A missing value
    // becomes -1, which no count can equal. It takes the database lock itself, so tests that hold
    // app.lock() query through their own guard instead.
    int64_t count(const std::string& sql) {
        auto db = app.lock();
        return db->query_int64(sql)->value_or(-1);
    }
};

}  // namespace

TEST(RootPaths, PrefixRangesAndDisplayNames) {
    EXPECT_EQ(index::folder_prefix("/a/b//"), "/a/b/");
    // '0' is the byte right after '/', so the half-open range from "/a/b/" to "/a/b0" holds
    // exactly the strings that begin with "/a/b/". A sibling such as "/a/b2/x" sorts after the
    // upper end and stays out.
    EXPECT_EQ(index::folder_prefix_range("/a/b/"),
              (std::pair<std::string, std::string>{"/a/b/", "/a/b0"}));
    EXPECT_EQ(index::root_display_name("/Users/x/Pictures"), "Pictures");
    // The root has no last component to show, so its name is the path itself.
    EXPECT_EQ(index::root_display_name("/"), "/");
    // The byte 0xff cannot occur in UTF-8; it is replaced by U+FFFD, whose three bytes are EF BF
    // BD, so the name can go into JSON.
    EXPECT_EQ(index::root_display_name("/a/b\xff"), "b\xEF\xBF\xBD");
}

TEST_F(Roots, AddValidatesNormalisesAndRefusesOverlaps) {
    fs::create_directories(dir / "lib/Pictures/2020");
    fs::create_directories(dir / "lib/Pictures2");
    testkit::write_file(dir / "lib/file.jpg", "x");

    // The stored path is the resolved one: "2020/.." cancels out and the trailing slash is
    // dropped, which leaves lib/Pictures.
    Json root = add_ok(lib + "/Pictures/2020/../");
    EXPECT_EQ(root["path"], lib + "/Pictures");
    EXPECT_EQ(root["online"], true);
    EXPECT_EQ(root["state"], "online");
    EXPECT_EQ(root["assetCount"], 0);
    EXPECT_EQ(root["lastScanState"], nullptr);
    // Keys are gathered in the order the object yields them, so moving a field fails the
    // comparison just as adding or dropping one does.
    std::vector<std::string> keys;
    for (auto& [k, v] : root.items()) keys.push_back(k);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"id", "path", "enabled", "addedAt", "lastScannedAt",
                                        "lastScanState", "lastScanError", "online", "assetCount",
                                        "state"}));

    // The same folder again, also through a symbolic link, is the same root.
    fs::create_directory_symlink(dir / "lib/Pictures", dir / "link");
    EXPECT_EQ(add_ok((dir / "link").string())["id"], root["id"]);
    EXPECT_EQ(add_ok(lib + "/Pictures/")["id"], root["id"]);

    struct Case {
        std::string path;
        std::string error;
    };
    // The last two cases rely on Pictures being a root already: one path lies inside it, the other
    // is its parent. The first case shows that the ideographic space U+3000 counts as blank along
    // with the space and the tab.
    std::vector<Case> cases = {
        {"  \t\u3000", "invalid_argument 没有选择文件夹"},
        {"", "invalid_argument 没有选择文件夹"},
        {lib + "/nope", "invalid_argument 目录不可访问：No such file or directory"},
        {lib + "/file.jpg", "invalid_argument 只能添加文件夹"},
        {"/", "invalid_argument 不能把整个磁盘添加为图库来源"},
        {"/proc", "invalid_argument 不能把系统的虚拟文件系统添加为图库来源"},
        {"/sys/kernel", "invalid_argument 不能把系统的虚拟文件系统添加为图库来源"},
        {"/dev", "invalid_argument 不能把系统的虚拟文件系统添加为图库来源"},
        {lib + "/Pictures/2020", "invalid_argument 这个文件夹已经在「Pictures」里面了"},
        {lib, "invalid_argument 「Pictures」已经是一个来源，不能再把它的上级目录加进来"},
    };
    for (const auto& c : cases) EXPECT_EQ(add_err(c.path), c.error) << c.path;

    add_ok(lib + "/Pictures2");  // shares the prefix but not the folder
    // Two rows, Pictures and Pictures2: adding the same folder again made no second row, and the
    // refused paths left none behind.
    EXPECT_EQ(count("SELECT COUNT(*) FROM roots"), 2);
}

TEST_F(Roots, AddRefusesAPathThatIsNotUtf8) {
    // 0xe9 opens a three-byte sequence in UTF-8, but the name ends there, so the path is not valid
    // text.
    std::string bad = lib + "/caf\xe9";
    fs::create_directories(bad);
    // The link's own name is plain ASCII and only its target is not UTF-8. Its refusal shows that
    // the resolved path has to pass the check, not just the text that was handed in.
    fs::create_directory_symlink(bad, dir / "ok-link");
    for (const auto& p : {bad, (dir / "ok-link").string()}) {
        auto r = commands::roots_add(app.context(), p);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().code(), "invalid_argument");
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM roots"), 0);
}

TEST_F(Roots, ListGivesReachabilityAndCountsInPathOrder) {
    EXPECT_EQ(*commands::roots_list(app.context()), Json::array());
    fs::create_directories(dir / "lib/b");
    fs::create_directories(dir / "lib/a");
    fs::create_directories(dir / "lib/a2");
    // Added as b, a, a2 and expected back as a, a2, b, so the order of insertion cannot pass for
    // path order.
    add_ok(lib + "/b");
    add_ok(lib + "/a");
    add_ok(lib + "/a2");
    insert_asset(lib + "/a/x.jpg");
    insert_asset(lib + "/a/deep/y.jpg", ", status", ", 'missing'");
    insert_asset(lib + "/a2/z.jpg");
    insert_asset(lib + "/b/w.jpg");
    // Deleted after its asset row went in: the root turns offline but still counts 1, because the
    // count comes from the table and not from the disk.
    fs::remove_all(dir / "lib/b");

    Json list = *commands::roots_list(app.context());
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["path"], lib + "/a");
    // The missing file's row (a file in the Trash keeps one) is not counted.
    EXPECT_EQ(list[0]["assetCount"], 1);
    // The folder a2 shares its first letters with a, yet z.jpg is counted here and not under a; a
    // plain text prefix without the closing slash would mix the two.
    EXPECT_EQ(list[1]["path"], lib + "/a2");
    EXPECT_EQ(list[1]["assetCount"], 1);
    EXPECT_EQ(list[2]["path"], lib + "/b");
    EXPECT_EQ(list[2]["online"], false);
    EXPECT_EQ(list[2]["assetCount"], 1);
    EXPECT_EQ(list[2]["state"], "offline");
}

TEST_F(Roots, EmptyFolderStandingInForAnAbsentDiskIsOffline) {
    fs::create_directories(dir / "lib/disk");
    int64_t id = add_ok(lib + "/disk")["id"];
    struct stat st {};
    ASSERT_EQ(::stat((dir / "lib/disk").c_str(), &st), 0);
    // The device number in decimal is the form in which volume_id is compared, so this string
    // marks a row as coming from the disk the folder is on now.
    std::string here = std::to_string(static_cast<uint64_t>(st.st_dev));

    // Asks for the whole list anew at each call, so it sees the rows and files added in between.
    // Index 0 is enough because the test has one root.
    auto online = [&] { return (*commands::roots_list(app.context()))[0]["online"].get<bool>(); };
    EXPECT_TRUE(online());  // empty and never scanned: nothing to lose
    insert_asset(lib + "/disk/a.jpg", ", volume_id", ", '" + here + "'");
    EXPECT_TRUE(online());  // its rows were on this very device: the files were deleted
    // 999999 stands for some other disk; the check relies on the temporary directory not having
    // that device number.
    insert_asset(lib + "/disk/b.jpg", ", volume_id", ", '999999'");
    EXPECT_FALSE(online());  // rows of another disk, and the folder is empty: not plugged in
    // One file settles it: the folder is no longer empty, so it counts as online although the row
    // of b.jpg still names another device.
    testkit::write_file(dir / "lib/disk/c.jpg", "x");
    EXPECT_TRUE(online());
    (void)id;

    // A folder right inside a volume base that holds nothing and has no disk mounted.
    fs::create_directories(dir / "media/user/USBDISK");
    // The second argument lists volume bases and the third lists known mount points. USBDISK
    // qualifies as an empty child of a base.
    EXPECT_TRUE(fsops::is_unmounted_mount_point((dir / "media/user/USBDISK").string(),
                                               {(dir / "media/user").string()}, {}));
    // Here the folder is itself a listed mount point, and the trailing slash in the list does not
    // prevent the match. By now it holds c.jpg, so this answer does not hang on the folder being
    // empty. With neither list given, the next line gets false.
    EXPECT_TRUE(fsops::is_unmounted_mount_point(lib + "/disk", {}, {lib + "/disk/"}));
    EXPECT_FALSE(fsops::is_unmounted_mount_point(lib + "/disk", {}, {}));

    testkit::write_file(dir / "fstab",
                        "# comment\nUUID=1 / ext4 defaults 0 1\n/dev/sdb1 /mnt/My\\040Photos ext4 "
                        "noauto 0 0\n");
    // Of the three lines one survives: the comment is skipped, the mount at "/" is left out, and
    // the octal escape \040 in the last one is decoded to a space. The noauto option does not
    // exclude an entry.
    EXPECT_EQ(fsops::fstab_mount_points((dir / "fstab").string()),
              std::vector<std::string>{"/mnt/My Photos"});
}

TEST_F(Roots, RemoveArchivesMarksDeletesRowsAndOwnThumbnailsOnly) {
    fs::create_directories(dir / "lib/r");
    fs::create_directories(dir / "lib/r2");
    int64_t id = add_ok(lib + "/r")["id"];
    add_ok(lib + "/r2");
    // Six rows under r, four of them carrying something a user set: a favourite, a cull state, a
    // date source and a place. Those four are what the archive must hold at the end.
    insert_asset(lib + "/r/fav.jpg", ", favorite, captured_at_local", ", 1, 1000");
    insert_asset(lib + "/r/keep.jpg", ", cull_state, cull_state_at", ", 1, 5");
    insert_asset(lib + "/r/date.jpg", ", date_source_custom", ", 'user'");
    insert_asset(lib + "/r/place.jpg", ", place_override", ", 'Paris'");
    // An empty place counts as no mark, so this row is deleted without being archived, as
    // plain.jpg is.
    insert_asset(lib + "/r/blank-place.jpg", ", place_override", ", ''");
    insert_asset(lib + "/r/plain.jpg");
    // Same file name in a sibling root whose path begins with the same letters; it must outlive
    // the removal with its row intact.
    insert_asset(lib + "/r2/fav.jpg", ", favorite", ", 1");

    fs::path cache = dir / "cache/thumbs/v2/ab";
    testkit::write_file(cache / "inside.jpg", "t");
    testkit::write_file(dir / "outside.jpg", "o");
    {
        auto db = app.lock();
        // The first thumbnail lies in the cache. The second starts with the cache path, but its
        // four ".." steps lead from cache/thumbs/v2/ab back to dir, so it names outside.jpg.
        // Judged by its leading text alone it would pass for a cache file and be deleted. The path
        // filter on fav.jpg keeps the row of the same name in r2 from getting a thumbnail too.
        ASSERT_TRUE(db->execute_batch(
            "INSERT INTO thumbs (asset_id, variant, cache_path, w, h, bytes, generated_at) "
            "SELECT id, '256', '" +
            (cache / "inside.jpg").string() +
            "', 1, 1, 1, 1 FROM assets WHERE filename = 'fav.jpg' AND path LIKE '%/r/%';"
            "INSERT INTO thumbs (asset_id, variant, cache_path, w, h, bytes, generated_at) "
            "SELECT id, '256', '" +
            (cache / "../../../../outside.jpg").string() +
            "', 1, 1, 1, 1 FROM assets WHERE filename = 'plain.jpg'"));
    }

    // Raising the flag by hand imitates a running scan without starting one. It has to be lowered
    // again before the real removal below, which would otherwise be refused as well.
    app.jobs.scan.flags.running->store(true);
    auto busy = commands::roots_remove(app.context(), id);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().text(), "扫描进行中，请先取消扫描再修改来源目录");
    app.jobs.scan.flags.running->store(false);

    ASSERT_EQ(*commands::roots_remove(app.context(), id), nullptr);
    EXPECT_EQ(count("SELECT COUNT(*) FROM assets WHERE path LIKE '%/r/%'"), 0);
    // The one row left is r2/fav.jpg.
    EXPECT_EQ(count("SELECT COUNT(*) FROM assets"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM roots"), 1);
    // Both thumbnail rows go, even the one whose file is kept: the check on location decides about
    // the file, not about the row.
    EXPECT_EQ(count("SELECT COUNT(*) FROM thumbs"), 0);
    EXPECT_FALSE(fs::exists(cache / "inside.jpg"));
    EXPECT_TRUE(fs::exists(dir / "outside.jpg"));

    // Held until the test ends, so the calls to count come before it.
    auto db = app.lock();
    // The library path is cut off the front so that the expected strings do not contain the name
    // of the temporary directory.
    auto names =
        db->prepare("SELECT replace(path, '" + lib +
                    "/', ''), favorite, cull_state, captured_at_local, "
                    "date_source_custom, place_override FROM detached_marks ORDER BY path");
    std::vector<std::string> got;
    // Each row becomes path, favorite, cull_state, captured_at_local, date_source_custom and
    // place_override, with "-" for NULL. The favourite thus reads "r/fav.jpg 1 0 1000 - -".
    while (*names->step())
        got.push_back(names->text(0) + " " + std::to_string(names->int64(1)) + " " +
                      std::to_string(names->int64(2)) + " " + names->opt_text(3).value_or("-") +
                      " " + names->opt_text(4).value_or("-") + " " +
                      names->opt_text(5).value_or("-"));
    EXPECT_EQ(got, (std::vector<std::string>{"r/date.jpg 0 0 - user -", "r/fav.jpg 1 0 1000 - -",
                                             "r/keep.jpg 0 1 - - -", "r/place.jpg 0 0 - - Paris"}));
}

TEST_F(Roots, RemoveUnknownRootAndAFailedTransactionChangeNothing) {
    // The library has no roots at this point, so 42 cannot be an id in use.
    auto missing = commands::roots_remove(app.context(), 42);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code(), "not_found");
    EXPECT_EQ(missing.error().text(), "来源目录不存在");

    fs::create_directories(dir / "lib/r");
    int64_t id = add_ok(lib + "/r")["id"];
    insert_asset(lib + "/r/fav.jpg", ", favorite", ", 1");
    {
        // The trigger aborts the deletion of the root row. The asset is a favourite, so a mark
        // archived before the abort would show up in detached_marks; the counts of 1, 1 and 0
        // below show that nothing of the attempt stays.
        auto db = app.lock();
        ASSERT_TRUE(db->execute_batch(
            "CREATE TRIGGER refuse BEFORE DELETE ON roots BEGIN SELECT RAISE(ABORT, 'no'); END"));
    }
    auto r = commands::roots_remove(app.context(), id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "database");
    EXPECT_EQ(count("SELECT COUNT(*) FROM roots"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM assets"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM detached_marks"), 0);
}

// A removal deletes its rows batch after batch, each committed on its own: in
// between, a reader sees the rows already gone, a favourite elsewhere answers,
// a mark set on a row not yet deleted is archived with it, and the folder cannot
// be added again until the removal is over. Every mark carries the one time of
// the removal.
TEST_F(Roots, RemoveDeletesInBatchesThatOtherWritesAnswerBetween) {
    fs::create_directories(dir / "lib/r");
    fs::create_directories(dir / "lib/r2");
    const int64_t id = add_ok(lib + "/r")["id"];
    add_ok(lib + "/r2");
    // Forty rows, numbered 10 to 49 so that two-digit names sort as text the way they do as
    // numbers. The multiples of 7 (14, 21, 28, 35, 42 and 49) get a cull state, which makes six
    // rows to archive.
    for (int i = 10; i < 50; ++i)
        insert_asset(lib + "/r/" + std::to_string(i) + ".jpg", ", cull_state",
                     i % 7 == 0 ? ", 1" : ", 0");
    insert_asset(lib + "/r2/other.jpg");
    const int64_t other = count("SELECT id FROM assets WHERE filename = 'other.jpg'");
    // The row of 49.jpg was inserted last under r; the test needs it to be still there after the
    // first batch.
    const int64_t last = count("SELECT id FROM assets WHERE filename = '49.jpg'");

    std::vector<int64_t> left_seen;
    std::string refused;
    // Sets the batch size to 10. The hook runs after a batch is committed and gets its number,
    // counted from 1; 40 rows therefore give the readings 30, 20, 10 and 0.
    scan::set_removal_hooks_for_tests({10, 0, [&](int64_t batch) {
        // What a reader sees is what the batches committed.
        auto reader = read_db(*app.state());
        ASSERT_TRUE(reader);
        left_seen.push_back((*reader)
                                ->query_int64("SELECT COUNT(*) FROM assets WHERE path >= ?1 AND "
                                              "path < ?2",
                                              lib + "/r/", lib + "/r0")
                                ->value_or(-1));
        if (batch != 1) return;
        // One id lies outside the folder being removed and the other inside it but not yet
        // deleted. Both updates must take effect, hence the answer 2.
        auto fav = commands::set_favorites(*app.state(), {other, last}, true);
        ASSERT_TRUE(fav) << fav.error().debug();
        EXPECT_EQ(*fav, 2u);
        refused = add_err(lib + "/r");
        auto listed = commands::roots_list(app.context());
        ASSERT_TRUE(listed);
        // Just r2 is listed: the row of r is gone from roots by now, so the refusal a few lines up
        // must come from the record of the removal and not from an overlap with a listed root.
        EXPECT_EQ(listed->size(), 1u);
    }});
    auto removed = commands::roots_remove(app.context(), id);
    // The hook refers to local variables of this test, so it is taken out before the ASSERT below
    // can return early.
    scan::set_removal_hooks_for_tests({});
    ASSERT_TRUE(removed) << removed.error().debug();
    EXPECT_EQ(left_seen, (std::vector<int64_t>{30, 20, 10, 0}));
    EXPECT_EQ(refused, "invalid_argument 「r」正在从图库移除，等移除完成后再添加");

    EXPECT_EQ(count("SELECT COUNT(*) FROM assets"), 1);
    EXPECT_EQ(count("SELECT favorite FROM assets WHERE id = " + std::to_string(other)), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM root_removals"), 0);
    // The rows marked before and the one marked meanwhile, all at one time.
    auto db = app.lock();
    auto marks = db->prepare("SELECT replace(path, '" + lib +
                             "/', ''), favorite, cull_state FROM detached_marks ORDER BY path");
    std::vector<std::string> got;
    while (*marks->step())
        got.push_back(marks->text(0) + " " + std::to_string(marks->int64(1)) +
                      std::to_string(marks->int64(2)));
    // The two digits are favorite and cull_state. 49.jpg shows 11, the cull state it was inserted
    // with and the favourite set between the batches; the other five show 01.
    EXPECT_EQ(got, (std::vector<std::string>{"r/14.jpg 01", "r/21.jpg 01", "r/28.jpg 01",
                                             "r/35.jpg 01", "r/42.jpg 01", "r/49.jpg 11"}));
    EXPECT_EQ(*db->query_int64("SELECT COUNT(DISTINCT detached_at) FROM detached_marks"), 1);
}

// A batch that fails ends the command with its error; the removal stays recorded
// (its root row already gone) and the next start finishes it.
TEST_F(Roots, ARemovalCutShortByAFailureIsFinishedByTheNextStart) {
    fs::create_directories(dir / "lib/r");
    const int64_t id = add_ok(lib + "/r")["id"];
    for (int i = 0; i < 30; ++i) insert_asset(lib + "/r/" + std::to_string(i) + ".jpg");
    // Thirty rows make three batches. The trigger goes in once the second is committed, so the
    // third fails and 30 - 20 = 10 rows remain.
    scan::set_removal_hooks_for_tests({10, 0, [&](int64_t batch) {
        if (batch != 2) return;
        auto db = app.lock();
        ASSERT_TRUE(db->execute_batch(
            "CREATE TRIGGER refuse BEFORE DELETE ON assets BEGIN SELECT RAISE(ABORT, 'no'); END"));
    }});
    auto r = commands::roots_remove(app.context(), id);
    scan::set_removal_hooks_for_tests({});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "database");
    EXPECT_EQ(count("SELECT COUNT(*) FROM roots"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM assets"), 10);
    EXPECT_EQ(count("SELECT COUNT(*) FROM root_removals"), 1);

    {
        auto db = app.lock();
        // The trigger has to go first, or the resumed deletion would fail in the same way.
        ASSERT_TRUE(db->execute_batch("DROP TRIGGER refuse"));
    }
    // Plays the part of the next start: it finds the recorded removal, deletes the remaining ten
    // rows and clears the record.
    ASSERT_TRUE(scan::run_index_upkeep(*app.state()));
    EXPECT_EQ(count("SELECT COUNT(*) FROM assets"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM root_removals"), 0);
    // Adding the folder works again because the record is gone; while one exists, the add is
    // refused.
    add_ok(lib + "/r");
}

// A folder's id is never given again: a folder added while another's removal is
// under way gets an id no folder had, its own removal answers null, and both
// leave the library; a folder removed and added again gets a new id as well.
TEST_F(Roots, AFolderAddedDuringARemovalHasANewIdAndIsRemovedToo) {
    fs::create_directories(dir / "lib/a");
    fs::create_directories(dir / "lib/b");
    const int64_t first = add_ok(lib + "/a")["id"];
    for (int i = 10; i < 40; ++i) insert_asset(lib + "/a/" + std::to_string(i) + ".jpg");
    // The hook is called again for later batches. Without this flag each call would add b and
    // remove it once more.
    std::atomic<bool> once{false};
    int64_t added = 0;
    // Starts as something other than null, so the check for null below cannot pass if the hook did
    // not run.
    Json removed_meanwhile = "not removed";
    scan::set_removal_hooks_for_tests({10, 0, [&](int64_t) {
        if (once.exchange(true)) return;
        added = add_ok(lib + "/b")["id"];
        insert_asset(lib + "/b/x.jpg");
        auto r = commands::roots_remove(app.context(), added);
        ASSERT_TRUE(r) << r.error().display();
        removed_meanwhile = *r;
    }});
    auto removed = commands::roots_remove(app.context(), first);
    // Waits up to 60 seconds for pending work before the hook is taken out and the tables are
    // counted, since the removal begun inside the hook may be finished after its command has
    // answered.
    ASSERT_TRUE(scan::wait_for_index_upkeep(std::chrono::seconds(60)));
    scan::set_removal_hooks_for_tests({});
    ASSERT_TRUE(removed) << removed.error().display();
    EXPECT_EQ(*removed, nullptr);
    EXPECT_EQ(removed_meanwhile, nullptr);
    EXPECT_GT(added, first);
    EXPECT_EQ(count("SELECT COUNT(*) FROM roots"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM assets"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM root_removals"), 0);

    // The roots table is empty here. By default SQLite would number a new row from 1 again, so a
    // larger id shows that used ids are remembered beyond the rows that had them.
    const int64_t again = add_ok(lib + "/b")["id"];
    EXPECT_GT(again, added);
    ASSERT_EQ(*commands::roots_remove(app.context(), again), nullptr);
    EXPECT_GT(add_ok(lib + "/a")["id"].get<int64_t>(), again);
}

TEST_F(Roots, DetachedMarksStatsAndClear) {
    EXPECT_EQ(*commands::detached_marks_stats(app.context()), (Json{{"count", 0}, {"bytes", 0}}));
    EXPECT_EQ(*commands::detached_marks_clear(app.context()), 0);
    {
        auto db = app.lock();
        // The accented letters tell characters from bytes: "/é" is 2 characters in 3 bytes and
        // "Zürich" is 6 in 7. Counting bytes would give 101 in place of 99.
        ASSERT_TRUE(db->execute_batch(
            "INSERT INTO detached_marks (path, favorite, detached_at) VALUES ('/abcdefghi', 1, 1);"
            "INSERT INTO detached_marks (path, place_override, date_source_custom, detached_at) "
            "VALUES ('/é', 'Zürich', 'u', 1)"));
    }
    // 10 + 40, then 2 characters + 6 + 1 + 40.
    EXPECT_EQ(*commands::detached_marks_stats(app.context()), (Json{{"count", 2}, {"bytes", 99}}));
    // Answers how many marks were deleted, which is why the empty table above gave 0.
    EXPECT_EQ(*commands::detached_marks_clear(app.context()), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM detached_marks"), 0);
}

namespace {

// Sets an environment variable for the length of a scope. The old value is optional so that a
// variable that was not set is unset again at the end and does not stay behind as an empty string.
struct ScopedEnv {
    std::string name;
    std::optional<std::string> old;
    ScopedEnv(std::string n, const std::string& value) : name(std::move(n)) {
        // Copied into a string because the pointer from getenv may stop being valid once setenv
        // changes the variable.
        if (const char* v = std::getenv(name.c_str())) old = v;
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old)
            ::setenv(name.c_str(), old->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
};

}  // namespace

TEST_F(Roots, SuggestsHomeFoldersVolumesAndCameraFolders) {
    std::string home = (dir / "home").string();
    fs::create_directories(home + "/Pictures/Old.photoslibrary");
    fs::create_directories(home + "/Desktop");
    fs::create_directories(home + "/Bilder");
    fs::create_directories(home + "/Videos");
    // Desktop is given through $HOME and documents as an absolute path, so both spellings are
    // read. The download entry names the home folder itself and yields no candidate. Pictures and
    // Videos have no entry and are found under their usual names.
    testkit::write_file(home + "/.config/user-dirs.dirs",
                        "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                        "XDG_DOWNLOAD_DIR=\"$HOME/\"\nXDG_DOCUMENTS_DIR=\"" +
                            home + "/Bilder\"\n");
    // CARD has a DCIM folder and is offered twice, once as the volume and once as the camera
    // folder. DISK is offered once; EMPTY and .hidden do not appear.
    fs::create_directories(dir / "media/CARD/DCIM");
    fs::create_directories(dir / "media/DISK/photos");
    fs::create_directories(dir / "media/EMPTY");
    fs::create_directories(dir / "media/.hidden");
    fsops::set_volume_base_dirs_for_tests(std::vector<std::string>{(dir / "media").string()});
    ScopedEnv h("HOME", home), x("XDG_CONFIG_HOME", home + "/.config");
    // A folder that is a root already stays among the suggestions, marked as covered.
    add_ok(home + "/Desktop");

    Json r = *commands::roots_suggest(app.context());
    std::vector<std::string> got;
    for (const auto& c : r["candidates"]) {
        got.push_back(c["kind"].get<std::string>() + " " + c["path"].get<std::string>() +
                      (c["covered"].get<bool>() ? " covered" : ""));
        EXPECT_EQ(c["available"], true);
    }
    std::string m = (dir / "media").string();
    // The home folders come first and in this fixed order, so the first four candidates are
    // compared as they are, and the rest is sorted before it is compared.
    std::vector<std::string> want = {"pictures " + home + "/Pictures",
                                     "desktop " + home + "/Desktop covered",
                                     "documents " + home + "/Bilder", "movies " + home + "/Videos"};
    // Listing order of the volume folder is the file system's.
    std::vector<std::string> volumes(got.begin() + 4, got.end());
    std::sort(volumes.begin(), volumes.end());
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 4), want);
    EXPECT_EQ(volumes, (std::vector<std::string>{"volume_camera " + m + "/CARD/DCIM",
                                                 "volume_root " + m + "/CARD",
                                                 "volume_root " + m + "/DISK"}));
    EXPECT_EQ(r["photosLibrary"], home + "/Pictures/Old.photoslibrary");
}

// /mnt holds the system's own mounts beside the disks a user set up there: only a
// disk mounted there that holds files is offered, and the others are not walked
// when looking for photos. A per-user base offers what it holds.
TEST_F(Roots, TheSharedMountFolderOffersOnlyTheUsersDisks) {
    std::string home = (dir / "home").string();
    fs::create_directories(home);
    for (const char* rel : {"media/CARD/DCIM/100", "mnt/sandboxing/tools", "mnt/photos/2020"})
        fs::create_directories(dir / rel);
    // Both trees get the same number of photos, so what differs in the answers comes from the kind
    // of base.
    for (int i = 0; i < 3; ++i) {
        testkit::write_file(dir / "media/CARD/DCIM/100" / ("c" + std::to_string(i) + ".jpg"), "x");
        testkit::write_file(dir / "mnt/photos/2020" / ("p" + std::to_string(i) + ".jpg"), "x");
    }
    std::string media = (dir / "media").string(), mnt = (dir / "mnt").string();
    // The flag is false for a per-user base and true for a shared one such as /mnt.
    fsops::set_volume_bases_for_tests(
        std::vector<fsops::VolumeBase>{{media, false}, {mnt, true}});
    ScopedEnv h("HOME", home), x("XDG_CONFIG_HOME", home + "/.config");

    // Folders of the base's own device are no disks, photos or not.
    Json r = *commands::roots_suggest(app.context());
    std::vector<std::string> got;
    for (const auto& c : r["candidates"]) got.push_back(c["path"].get<std::string>());
    EXPECT_EQ(got, (std::vector<std::string>{media + "/CARD", media + "/CARD/DCIM"}));
    Json found = *commands::roots_discover(app.context());
    // The photos in mnt/photos are missing from the result, which shows that the folder was not
    // walked. Those of the card are reported under the volume, not under DCIM/100.
    ASSERT_EQ(found["folders"].size(), 1u) << found.dump();
    EXPECT_EQ(found["folders"][0]["path"], media + "/CARD");

    // Mounts of the kernel's own file systems hold files but are no disk either.
    for (const char* system : {"/proc", "/sys"})
        EXPECT_FALSE(fsops::is_users_volume({"/", true}, system)) << system;
    // CARD is an ordinary directory on the same device as its base; under a per-user base that is
    // enough.
    EXPECT_TRUE(fsops::is_users_volume({media, false}, media + "/CARD"));

    // "Holds files": something other than hidden entries and lost+found.
    fs::create_directories(dir / "disk/lost+found");
    fs::create_directories(dir / "disk/.Trash-0");
    EXPECT_FALSE(fsops::holds_user_files((dir / "disk").string()));
    testkit::write_file(dir / "disk/a.jpg", "x");
    EXPECT_TRUE(fsops::holds_user_files((dir / "disk").string()));
}

TEST_F(Roots, DiscoverWalksHomeAndVolumes) {
    std::string home = (dir / "home").string();
    // Writes n files named f0, f1 and so on. The extension is part of the name, so calls for the
    // same folder with different extensions add up.
    auto put = [&](const std::string& rel, int n, const char* ext = "jpg") {
        for (int i = 0; i < n; ++i)
            testkit::write_file(dir / rel / ("f" + std::to_string(i) + "." + ext), "x");
    };
    // Pictures comes to 2 + 1 + 1 = 4 photos: the upper-case HEIC counts and the five text files
    // do not. The folders with nine files each are ones the walk must leave out, and one of them
    // entered by mistake would change the totals clearly.
    put("home/Pictures/2019", 2);
    put("home/Pictures/2020", 1, "HEIC");
    put("home/Pictures/2020", 1, "png");
    put("home/Pictures/2020", 5, "txt");
    put("home/Library/x", 9);
    put("home/.hidden", 9);
    put("home/code/node_modules/p", 9);
    put("home/caf\xe9", 9);  // not UTF-8: never collected
    put("media/DISK/DCIM/100", 3);
    std::string m = (dir / "media").string();
    fsops::set_volume_base_dirs_for_tests(std::vector<std::string>{m});
    ScopedEnv h("HOME", home);
    fs::create_directories(dir / "home/Pictures");
    add_ok(home + "/Pictures");

    // Nothing is running yet, so there is nothing to cancel and the answer is false.
    EXPECT_EQ(*commands::roots_discover_cancel(app.context()), false);
    Json r = *commands::roots_discover(app.context());
    // The year folders are merged into Pictures, and DCIM/100 into its volume. The 7 scanned are
    // the 4 and 3 photos together.
    EXPECT_EQ(r, (Json{{"folders",
                        {{{"path", home + "/Pictures"}, {"photos", 4}, {"covered", true}},
                         {{"path", m + "/DISK"}, {"photos", 3}, {"covered", false}}}},
                       {"scanned", 7},
                       {"cancelled", false},
                       {"spotlightEmpty", false}}));
    EXPECT_FALSE(app.jobs.discover.running->load());

    // Imitates a discovery in progress: a second one is refused, and cancelling now answers true.
    app.jobs.discover.running->store(true);
    auto busy = commands::roots_discover(app.context());
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().text(), "已经有一次「发现照片」在进行中");
    EXPECT_EQ(*commands::roots_discover_cancel(app.context()), true);
    app.jobs.discover.running->store(false);

    // A flag that is already set stops the walk. With it cleared, the limit of 2 ends the search
    // early although the two trees hold 7 photos.
    std::atomic<bool> cancel{true};
    auto stopped = commands::find_image_paths({home}, {}, 100, cancel);
    EXPECT_TRUE(stopped.cancelled);
    cancel = false;
    EXPECT_EQ(commands::find_image_paths({home, m}, {}, 2, cancel).paths.size(), 2u);
}

TEST_F(Roots, AddRefusesEmbeddedNulAndRelativePaths) {
    // Each names a folder that exists, if read the way the system would.
    fs::create_directories(dir / "lib" / "x");
    std::string cwd = fs::current_path().string();
    // With this working directory "lib" and "./lib/x" do name existing folders, so they are
    // refused for being relative and not for being absent.
    fs::current_path(dir.path());
    struct Case {
        std::string path;
        std::string error;
    };
    // The length 5 is needed because a literal without it would end at the NUL. A system call
    // would likewise stop there and see just lib, which exists.
    const Case cases[] = {
        {lib + std::string("\0/etc", 5), "invalid_argument 目录不可访问：路径里有空字符"},
        {"lib", "invalid_argument 目录不可访问：路径不是绝对路径"},
        {"./lib/x", "invalid_argument 目录不可访问：路径不是绝对路径"},
    };
    for (const auto& c : cases) EXPECT_EQ(add_err(c.path), c.error);
    // Reached whatever the cases give, since EXPECT does not leave the test; the working directory
    // belongs to the whole process.
    fs::current_path(cwd);
    EXPECT_EQ(count("SELECT COUNT(*) FROM roots"), 0);
}
