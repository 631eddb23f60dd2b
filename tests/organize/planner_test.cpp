// Organize plans over a migrated library: requests and their refusals, plan
// building (folders, numbering, Live Photo companions, summary), preview and
// creation, stored plans and confirmation, the history and the scope queries.

#include "organize/planner.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "commands/library_app.hpp"
#include "commands/organize.hpp"
#include "index/library_issues.hpp"
#include "organize/plans.hpp"
#include "organize/scope_queries.hpp"

using namespace tavrin;
using namespace tavrin::organize;
namespace fs = std::filesystem;

namespace {

// 2024-03-05 07:08:09 as wall-clock seconds.
constexpr int64_t kPlanMarch5 = 1709622489;

// googletest builds a new fixture for each test, so every test starts with its own temporary
// folder and its own database. Asset ids therefore begin at 1 in each test, which several literal
// JSON expectations rely on.
struct Plans : ::testing::Test {
    // Declared before `app`, which is constructed from its path. Members are destroyed in reverse
    // order, so the application goes before the folder it works in.
    testkit::TempDir dir;
    testkit::LibraryApp app{dir.path()};
    std::string lib = (dir / "lib").string();
    std::string dest = (dir / "dest").string();

    void SetUp() override {
        fs::create_directories(dir / "lib");
        fs::create_directories(dir / "dest");
        // `canonical` fails on a path that does not exist, so the folders are created first. It
        // resolves links in the temporary path, so the strings the tests build match paths that
        // went through link resolution.
        lib = fs::canonical(lib).string();
        dest = fs::canonical(dest).string();
        // Makes `lib` an added source. `dest` and the parent folder get no row, which is what lets
        // ScopeQueries check the refusal for a folder outside the sources.
        exec("INSERT INTO roots (path, added_at) VALUES ('" + lib + "', 0)");
    }
    AppState& state() { return *app.state(); }
    void exec(const std::string& sql) {
        auto db = app.lock();
        auto r = db->execute_batch(sql);
        // A fatal assertion returns from this helper alone. The calling test records the failure
        // and runs on, so the SQL is printed here to show where things first went wrong.
        ASSERT_TRUE(r) << r.error().debug() << "\n" << sql;
    }
    int64_t count(const std::string& sql) {
        auto db = app.lock();
        // A query that yields no value, such as `max(id)` over an empty table, answers -1, which
        // cannot be mistaken for a count or an id.
        return db->query_int64(sql)->value_or(-1);
    }
    // A file under the library with its row; answers the id. A capture time is
    // read from the file's Exif unless `extra` says otherwise.
    int64_t add(const std::string& rel, std::optional<int64_t> captured, std::string extra = "",
                bool on_disk = true) {
        std::string path = lib + "/" + rel;
        if (on_disk) {
            fs::create_directories(fs::path(path).parent_path());
            // Five bytes, matching the size 5 written to the row below, so totals are multiples of
            // 5 for files added this way. The temporary stream closes at the end of the statement,
            // leaving the file complete before its row exists.
            std::ofstream(path) << "photo";
        }
        std::string name = path.substr(path.rfind('/') + 1);
        // The date source follows the capture time: a given time is stored as `exif_original`, a
        // missing one as NULL with `file_modified`. Columns not named here, such as the status,
        // take the schema's defaults.
        exec("INSERT INTO assets (path, filename, size, mtime, created_at, updated_at, "
             "captured_at_local, date_source) VALUES ('" + path + "', '" + name + "', 5, 1, 1, 1, " +
             (captured ? std::to_string(*captured) + ", 'exif_original'" : "NULL, 'file_modified'") +
             ")");
        int64_t id = count("SELECT max(id) FROM assets");
        // `extra` is a raw SET list applied after the insert, so it can replace what the insert
        // chose. Passing `date_source = 'file_name'`, for example, keeps the capture time but
        // changes where it came from.
        if (!extra.empty()) exec("UPDATE assets SET " + extra + " WHERE id = " + std::to_string(id));
        return id;
    }
    PlanRequest request(PlanKind kind, AssetScope scope) {
        PlanRequest r;
        r.kind = kind;
        r.scope = std::move(scope);
        // A rename keeps every file in its folder, and the planner refuses one that names a
        // destination, so the field stays unset for that kind.
        if (kind != PlanKind::Rename) r.destination_root = dest;
        return r;
    }
    static AssetScope ids(std::vector<int64_t> list) {
        AssetScope s;
        s.kind = AssetScope::Kind::Assets;
        s.ids = std::move(list);
        return s;
    }
    AssetScope subtree(const std::string& path, bool children) {
        AssetScope s;
        s.kind = AssetScope::Kind::Subtree;
        s.path = path;
        s.include_children = children;
        return s;
    }
    // Builds a plan that is expected to succeed. On an error it records the failure and hands back
    // an empty plan, so the caller goes on to fail on its own expectations instead of reading a
    // result that is not there.
    StoredPlan plan_ok(const PlanRequest& r) {
        auto p = build_plan(state(), r, 100);
        EXPECT_TRUE(p) << (p ? "" : p.error().debug());
        return p ? *p : StoredPlan{};
    }
    // Builds a plan that is expected to be refused and answers the message as the user sees it,
    // prefix included. An unexpected success gives an empty string, which equals none of the
    // expected messages.
    std::string plan_err(const PlanRequest& r) {
        auto p = build_plan(state(), r, 100);
        EXPECT_FALSE(p);
        return p ? "" : p.error().display();
    }
};

// Keeps the plan's item order, so comparing the result checks the order of the items as well as
// their paths.
std::vector<std::string> destinations(const StoredPlan& p) {
    std::vector<std::string> out;
    for (const auto& it : p.items) out.push_back(it.destination);
    return out;
}

}  // namespace

TEST_F(Plans, MoveByStructureRoutesUndatedPhotosAndCountsThem) {
    int64_t a = add("a.jpg", kPlanMarch5);
    int64_t u = add("u.jpg", std::nullopt);
    auto r = request(PlanKind::Move, ids({a, u}));
    // Each segment becomes one folder level, with the month padded to two digits: 5 March 2024
    // gives 2024/03. A photo without a date has no such path and goes to 未整理/未知日期 under the
    // default policy.
    r.structure = Structure{{FolderSegment::Year, FolderSegment::Month}};
    auto p = plan_ok(r);
    EXPECT_EQ(destinations(p),
              (std::vector<std::string>{dest + "/2024/03/a.jpg", dest + "/未整理/未知日期/u.jpg"}));
    EXPECT_EQ(p.summary.unknown, 1);
    EXPECT_EQ(p.summary.count, 2);
    EXPECT_EQ(p.summary.copying, 0);  // one volume
    // Free space is reported when something has to be copied. This move stays on one volume, so
    // the field is left unset rather than zero.
    EXPECT_FALSE(p.summary.free_bytes);
    EXPECT_EQ(p.root, dest);
    ASSERT_EQ(p.summary.groups.size(), 2u);
    EXPECT_EQ(p.summary.groups[0].path, "2024/03");
    EXPECT_EQ(p.summary.groups[1].path, "未整理/未知日期");

    // With this policy the undated photo leaves the plan altogether. It has no item and counts as
    // skipped, not as unknown.
    r.unknown_date = UnknownDatePolicy::Stay;
    p = plan_ok(r);
    EXPECT_EQ(destinations(p), (std::vector<std::string>{dest + "/2024/03/a.jpg"}));
    EXPECT_EQ(p.summary.skipped, 1);
    EXPECT_EQ(p.summary.unknown, 0);

    // An empty structure puts everything straight into the destination.
    r.structure = Structure{};
    p = plan_ok(r);
    EXPECT_EQ(destinations(p), (std::vector<std::string>{dest + "/a.jpg", dest + "/u.jpg"}));
    // The policy is still Stay here, yet u.jpg is planned: with no folder levels to fill, no date
    // is needed and nothing is left behind. Neither count can be negative, so a sum of zero means
    // both are zero.
    EXPECT_EQ(p.summary.skipped + p.summary.unknown, 0);

    // Grouping by month without a structure: the undated go to 未知日期/未知日期.
    r.structure.reset();
    // The Stay policy set above is still in the request but does not drop the undated photo here,
    // so it governs structures and not groupings. The photo is also not counted as unknown.
    r.grouping = PlanGrouping::Month;
    p = plan_ok(r);
    EXPECT_EQ(destinations(p), (std::vector<std::string>{dest + "/2024/2024-03/a.jpg",
                                                         dest + "/未知日期/未知日期/u.jpg"}));
    EXPECT_EQ(p.summary.unknown, 0);

    // A copy copies every file and asks for free space.
    r.kind = PlanKind::Copy;
    p = plan_ok(r);
    EXPECT_EQ(p.summary.copying, 2);
    EXPECT_EQ(p.summary.bytes_needed, p.summary.bytes);
    EXPECT_TRUE(p.summary.free_bytes);
    // With one target, its free space is the same figure as the plan's own.
    EXPECT_EQ(p.summary.targets.at(0).free_bytes, p.summary.free_bytes);
}

// One rule says what is undated: a photo the sidebar counts under "unknown date"
// (no capture time the library trusts) is undated for a plan, its profile and its
// rename templates, and every other photo is dated, whatever else its row says.
// The EXIF modify date (stored as digitized), a file-name date and the file's own
// time are not trusted; a date the user set is.
TEST_F(Plans, APhotoIsUndatedForPlansExactlyWhenTheSidebarCountsItUndated) {
    int64_t exif = add("exif.jpg", kPlanMarch5);
    // 2014-09-22 from IFD0 DateTime alone, the time the file was last written.
    int64_t modified = add("no_exif.jpg", 1411344000, "date_source = 'exif_digitized'");
    // Has the same capture time as exif.jpg and differs only in its date source, so the two ending
    // up in different folders shows that the source decides.
    int64_t named = add("20240305.jpg", kPlanMarch5, "date_source = 'file_name'");
    // A library scanned before file times stopped counting still has this time.
    int64_t copied = add("copied.jpg", kPlanMarch5 + 86400, "date_source = 'file_modified'");
    int64_t fresh = add("fresh.jpg", std::nullopt);
    // The original source stays untrusted; the custom one takes precedence over it. Two days after
    // the 5th, the photo is filed under 2024/03/07.
    int64_t fixed = add("fixed.jpg", kPlanMarch5 + 2 * 86400,
                        "date_source = 'file_modified', date_source_custom = 'user_override'");
    const std::vector<int64_t> all = {exif, modified, named, copied, fresh, fixed};
    auto r = request(PlanKind::Move, ids(all));
    r.structure = Structure{{FolderSegment::Year, FolderSegment::Month, FolderSegment::Day}};
    auto p = plan_ok(r);
    EXPECT_EQ(destinations(p), (std::vector<std::string>{
                                   dest + "/2024/03/05/exif.jpg",
                                   dest + "/未整理/未知日期/no_exif.jpg",
                                   dest + "/未整理/未知日期/20240305.jpg",
                                   dest + "/未整理/未知日期/copied.jpg",
                                   dest + "/未整理/未知日期/fresh.jpg",
                                   dest + "/2024/03/07/fixed.jpg"}));
    // The sidebar's count of the same photos.
    int64_t sidebar_undated = -1;
    {
        // The database handle lives only in this block, so it is released before the planner is
        // called again with the same state.
        auto db = app.lock();
        auto issues = index::count_listed_library_issues(*db);
        ASSERT_TRUE(issues) << issues.error().debug();
        sidebar_undated = issues->date_missing_or_untrusted;
    }
    EXPECT_EQ(sidebar_undated, 4);
    // Compared with the sidebar's own number rather than a second literal 4, so the test fails if
    // one side changes its rule without the other. The four are no_exif, 20240305, copied and
    // fresh.
    EXPECT_EQ(p.summary.unknown, sidebar_undated);

    r.unknown_date = UnknownDatePolicy::Stay;
    p = plan_ok(r);
    EXPECT_EQ(p.summary.skipped, sidebar_undated);
    EXPECT_EQ(p.items.size(), 2u);

    // Grouping and rename templates see no date either.
    r.structure.reset();
    r.grouping = PlanGrouping::Year;
    p = plan_ok(r);
    // Items are still in the order of the first plan, so index 1 is no_exif.jpg and index 5 is
    // fixed.jpg. Grouping by year gives the undated one folder level, where grouping by month
    // gives them two.
    EXPECT_EQ(p.items.at(1).destination, dest + "/未知日期/no_exif.jpg");
    EXPECT_EQ(p.items.at(5).destination, dest + "/2024/fixed.jpg");
    // All three rows hold a capture time that `{date}` could print, but none comes from a trusted
    // source, so each is skipped. A plan left with no items this way is still a valid plan, not an
    // error.
    auto rename = request(PlanKind::Rename, ids({modified, named, copied}));
    rename.template_text = "{date}";
    rename.skip_undated = true;
    p = plan_ok(rename);
    EXPECT_EQ(p.summary.skipped, 3);
    EXPECT_TRUE(p.items.empty());

    auto profile = organize_profile(state(), ids(all));
    ASSERT_TRUE(profile) << profile.error().debug();
    Json profile_json = commands::to_json(*profile);
    EXPECT_EQ(profile_json["dated"], 2);
    EXPECT_EQ(profile_json["undated"], sidebar_undated);
    // The row of no_exif.jpg holds a time in 2014, which would be the minimum if untrusted times
    // entered the range. The range spans only the two dated photos, the 5th and the 7th.
    EXPECT_EQ(profile_json["dateMin"], kPlanMarch5);
    EXPECT_EQ(profile_json["dateMax"], kPlanMarch5 + 2 * 86400);

    // The undated scope selects the same photos.
    AssetScope undated;
    undated.kind = AssetScope::Kind::Undated;
    auto scoped = organize_profile(state(), undated);
    ASSERT_TRUE(scoped) << scoped.error().debug();
    EXPECT_EQ(scoped->total, sidebar_undated);
}

// A Live Photo's still and motion file share one name, so a name must be free for both. A taken
// name on either side numbers the pair together.
TEST_F(Plans, NumberingLivePairsAndCaseInsensitiveNames) {
    int64_t live = add("IMG_1.HEIC", kPlanMarch5, "live_motion_path = '" + lib + "/IMG_1.MOV'");
    std::ofstream(lib + "/IMG_1.MOV") << "motion!";
    // Takes the motion file's wanted name and has no asset row, so the planner has to find it on
    // disk. Nothing occupies trip.HEIC, so the number can only come from the companion.
    std::ofstream(lib + "/trip.MOV") << "taken";
    auto r = request(PlanKind::Rename, ids({live}));
    // The override is keyed by asset id and gives the name without its extension; the still keeps
    // .HEIC and the companion .MOV.
    r.rename_overrides = {{live, "trip"}};
    auto p = plan_ok(r);
    ASSERT_EQ(p.items.size(), 1u);
    EXPECT_EQ(p.items[0].destination, lib + "/trip-1.HEIC");
    ASSERT_TRUE(p.items[0].companion);
    EXPECT_EQ(p.items[0].companion->destination, lib + "/trip-1.MOV");
    EXPECT_TRUE(p.items[0].companion->conflict);
    EXPECT_EQ(p.items[0].companion->size, 7);
    EXPECT_TRUE(p.items[0].live);
    // The total includes the companion: 5 bytes from the asset's row and 7 from the motion file
    // written above.
    EXPECT_EQ(p.summary.bytes, 12);
    // A rename has no destination root. The plan's root is unset, its one target carries an empty
    // root, and there are no folder groups.
    EXPECT_TRUE(p.root == std::nullopt);
    EXPECT_EQ(p.summary.targets.at(0).root, "");
    EXPECT_TRUE(p.summary.groups.empty());

    // Two planned names that differ only by case: the second gets a number.
    int64_t e1 = add("x/ÉTÉ.JPG", kPlanMarch5);
    int64_t e2 = add("y/été.JPG", kPlanMarch5);
    auto m = request(PlanKind::Move, ids({e1, e2}));
    p = plan_ok(m);
    EXPECT_EQ(destinations(p), (std::vector<std::string>{dest + "/ÉTÉ.JPG", dest + "/été-1.JPG"}));
    EXPECT_EQ(p.summary.conflicts, 1);

    // Grouping by year with a template naming every file after its year.
    int64_t b = add("b.jpg", kPlanMarch5 + 60);
    int64_t c = add("c.jpg", kPlanMarch5 + 120);
    auto y = request(PlanKind::Move, ids({b, c, e1}));
    y.grouping = PlanGrouping::Year;
    // All three photos ask for the name 2024. The list starts with b and c, but e1 comes first in
    // the plan; it has both the lowest id and the earliest capture time. It takes 2024.JPG, and
    // 2024.jpg then counts as taken, so the others become 2024-1 and 2024-2.
    y.template_text = "{date:yyyy}";
    p = plan_ok(y);
    EXPECT_EQ(destinations(p),
              (std::vector<std::string>{dest + "/2024/2024.JPG", dest + "/2024/2024-1.jpg",
                                        dest + "/2024/2024-2.jpg"}));
    // Counts the files that had to be numbered, not the names involved: the first holder of the
    // name is not a conflict.
    EXPECT_EQ(p.summary.conflicts, 2);
}

TEST_F(Plans, RenameInPlaceSequenceTemplatesAndReplacedCharacters) {
    int64_t a = add("a/1.jpg", kPlanMarch5, "place_city = 'Tokyo/Shibuya'");
    int64_t b = add("a/2.jpg", kPlanMarch5, "place_city = 'x:y/z//w'");
    int64_t c = add("b/3.jpg", std::nullopt);
    auto r = request(PlanKind::Rename, ids({a, b, c}));
    // The sequence is padded to three digits. Without a structure it runs once through the whole
    // plan, so the file in folder b continues at 003 although every file stays in its own folder.
    r.template_text = "{seq}";
    auto p = plan_ok(r);
    EXPECT_EQ(destinations(p), (std::vector<std::string>{lib + "/a/001.jpg", lib + "/a/002.jpg",
                                                         lib + "/b/003.jpg"}));
    // A structure that is set but empty differs from an unset one: the sequence now restarts in
    // each folder, and b begins again at 001. A rename accepts this empty structure and refuses
    // one with segments.
    r.structure = Structure{};
    p = plan_ok(r);
    EXPECT_EQ(destinations(p), (std::vector<std::string>{lib + "/a/001.jpg", lib + "/a/002.jpg",
                                                         lib + "/b/001.jpg"}));

    // The counts are files, not characters. The two places hold four slashes between them (one in
    // the first, three in the second) but the count is 2; the colon occurs in one place and counts
    // 1.
    r.template_text = "{place}";
    p = plan_ok(r);
    ASSERT_EQ(p.summary.replaced.size(), 2u);
    EXPECT_EQ(p.summary.replaced[0].character, "/");
    EXPECT_EQ(p.summary.replaced[0].count, 2);
    EXPECT_EQ(p.summary.replaced[1].character, ":");
    EXPECT_EQ(p.summary.replaced[1].count, 1);
    // This photo has no place, so the template yields nothing and the file keeps its name. It
    // stays in the item list marked as already in place, and `count` covers just the two that will
    // change.
    EXPECT_EQ(p.items[2].destination, lib + "/b/3.jpg");
    EXPECT_TRUE(p.items[2].already);
    EXPECT_EQ(p.summary.already, 1);
    EXPECT_EQ(p.summary.count, 2);

    // Undated photos left out of a dated rename.
    r.template_text = "{date}";
    r.skip_undated = true;
    p = plan_ok(r);
    EXPECT_EQ(p.items.size(), 2u);
    EXPECT_EQ(p.summary.skipped, 1);
}

TEST_F(Plans, RequestRefusals) {
    int64_t a = add("a.jpg", kPlanMarch5);
    // Starts from a request that would be accepted and lets `edit` spoil it, so the message can be
    // traced to that one change.
    auto msg = [&](auto edit) {
        auto r = request(PlanKind::Move, ids({a}));
        edit(r);
        return plan_err(r);
    };
    // An empty list of photos and an absent scope are separate mistakes with separate messages, as
    // the next check shows.
    EXPECT_EQ(msg([](PlanRequest& r) { r.scope = ids({}); }),
              "参数无效：这个范围里没有可以整理的照片");
    EXPECT_EQ(msg([](PlanRequest& r) { r.scope.reset(); }), "参数无效：没有指定要整理的照片范围");
    EXPECT_EQ(msg([](PlanRequest& r) { r.destination_root.reset(); }),
              "参数无效：请先选择目标文件夹");
    EXPECT_EQ(msg([&](PlanRequest& r) { r.destination_root = dest + "/nope"; }),
              "参数无效：目标文件夹不存在：" + dest + "/nope");
    EXPECT_EQ(msg([](PlanRequest& r) {
                  r.structure = Structure{{FolderSegment::Year}};
                  r.grouping = PlanGrouping::Year;
              }),
              "参数无效：structure 与 grouping 不能同时指定");
    EXPECT_EQ(msg([](PlanRequest& r) { r.template_text = "a}b"; }), "参数无效：模板里有孤立的 }");
    EXPECT_EQ(msg([&](PlanRequest& r) {
                  r.kind = PlanKind::Rename;
                  r.destination_root.reset();
                  r.structure = Structure{{FolderSegment::Year}};
              }),
              "参数无效：重命名不会分文件夹，请改用「移动到」");
    // The destination set by the helper for a move is left in place on purpose; that alone makes
    // the rename invalid.
    EXPECT_EQ(msg([&](PlanRequest& r) { r.kind = PlanKind::Rename; }),
              "参数无效：重命名不换目录，请改用「移动到」");
    EXPECT_EQ(msg([&](PlanRequest& r) { r.rename_overrides = {{a, ".x"}}; }),
              "参数无效：手改的文件名不能以 . 开头");

    // Targets: the scope is not looked at; duplicates and moved twice refused.
    auto t = [&](std::vector<PlanTarget> list, PlanKind kind = PlanKind::Move) {
        PlanRequest r;
        r.kind = kind;
        // A relative path is one the scope queries refuse, so these requests would fail with a
        // different message if the scope were read at all.
        r.scope = subtree("relative", false);
        r.targets = std::move(list);
        return r;
    };
    // The two paths differ only by a trailing slash and must be recognised as the same folder.
    EXPECT_EQ(plan_err(t({{dest, {a}, {}}, {dest + "/", {a}, {}}})),
              "参数无效：同一个目标文件夹出现了两次");
    EXPECT_EQ(plan_err(t({{dest, {a}, {}}, {dest + "/new", {a}, {}}})),
              "参数无效：移动模式下同一张照片只能出现在一个目标里");
    // A copy may send one photo to several targets, and a photo listed twice in one target is
    // planned once. The folder `new` does not exist yet and is accepted because its parent does;
    // x/y further down is refused, since x is missing too.
    auto copy = plan_ok(t({{dest, {a}, {}}, {dest + "/new", {a, a}, {}}}, PlanKind::Copy));
    EXPECT_EQ(destinations(copy), (std::vector<std::string>{dest + "/a.jpg", dest + "/new/a.jpg"}));
    // With two targets no single folder describes the plan, so the root is unset and the targets
    // carry the folders.
    EXPECT_FALSE(copy.root);
    EXPECT_EQ(copy.summary.targets.size(), 2u);
    EXPECT_EQ(plan_err(t({{dest + "/x/y", {a}, {}}})),
              "参数无效：目标文件夹不存在：" + dest + "/x/y");
    EXPECT_EQ(plan_err(t({})), "参数无效：没有选择目标文件夹");
}

// Follows one plan from preview through creation to confirmation. The preview writes nothing; a
// created plan starts as a draft, and confirming accepts a draft alone.
TEST_F(Plans, PreviewTruncatesCreateStoresAndConfirmGuardsTheStatus) {
    std::string values;
    // Rows only, with no files behind them, inserted in one batch. At 10 bytes each, 2500 rows
    // make the 25000 bytes expected below.
    for (int i = 0; i < 2500; ++i) {
        if (i) values += ",";
        values += "('" + lib + "/p" + std::to_string(i) + ".jpg', 'p" + std::to_string(i) +
                  ".jpg', 10, 1, 1, 1, " + std::to_string(kPlanMarch5) + ", 'exif_original')";
    }
    exec("INSERT INTO assets (path, filename, size, mtime, created_at, updated_at, "
         "captured_at_local, date_source) VALUES " + values);
    AssetScope folder;
    folder.kind = AssetScope::Kind::Folder;
    folder.root_id = count("SELECT id FROM roots");
    auto r = request(PlanKind::Move, folder);
    r.structure = Structure{{FolderSegment::Year}};

    auto pv = plan_preview_blocking(state(), r);
    ASSERT_TRUE(pv) << pv.error().debug();
    // Only the item list is cut, at 2000. The summary is taken over all 2500 items, while its
    // samples stop at 20 and each group's sample ids at 3.
    EXPECT_EQ(pv->items.size(), 2000u);
    EXPECT_TRUE(pv->items_truncated);
    EXPECT_EQ(pv->summary.count, 2500);
    EXPECT_EQ(pv->summary.bytes, 25000);
    EXPECT_EQ(pv->summary.samples.size(), 20u);
    EXPECT_EQ(pv->summary.groups.at(0).sample_ids.size(), 3u);
    // Id 0 marks a plan that was not stored, and the query below confirms that no row was written.
    EXPECT_EQ(pv->id, 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM plans"), 0);
    // Narrowed, the listed items are cut the same way and `matched` counts them all
    // (by the file name's start: the temporary folder's random name may hold "p1").
    auto narrowed = plan_preview_blocking(state(), r, ItemNarrowing{ItemNarrowing::Kind::All, "/P1"});
    ASSERT_TRUE(narrowed) << narrowed.error().debug();
    EXPECT_EQ(narrowed->plan.items.size(), 1111u);  // p1, p10…p19, p100…p199, p1000…p1999
    EXPECT_FALSE(narrowed->plan.items_truncated);
    narrowed = plan_preview_blocking(state(), r, ItemNarrowing{ItemNarrowing::Kind::All, ".jpg"});
    ASSERT_TRUE(narrowed);
    EXPECT_EQ(narrowed->plan.items.size(), 2000u);
    EXPECT_TRUE(narrowed->plan.items_truncated);
    ASSERT_TRUE(narrowed->matched);
    EXPECT_EQ(narrowed->matched->count, 2500);
    ASSERT_EQ(narrowed->matched->groups.size(), 1u);
    EXPECT_EQ(narrowed->matched->groups[0].count, 2500);
    EXPECT_EQ(narrowed->matched->groups[0].bytes, 25000);
    // Ids run from 1 to 2500 here, so exactly 2000 photos remain. A list that just fills the limit
    // is not reported as truncated, and missing photos drop out of the scope.
    exec("UPDATE assets SET status = 'missing' WHERE id > 2000");
    pv = plan_preview_blocking(state(), r);
    EXPECT_EQ(pv->items.size(), 2000u);
    EXPECT_FALSE(pv->items_truncated);

    // Key order of the plan object and of an item.
    Json o = commands::to_json(*pv);
    std::vector<std::string> keys;
    for (auto it = o.begin(); it != o.end(); ++it) keys.push_back(it.key());
    // Compared as a list because the order of the keys is part of what is checked, not just their
    // presence.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "status", "createdAt", "root", "items",
                                              "itemsTruncated", "summary", "error"}));
    EXPECT_EQ(o["items"][0].dump(),
              R"({"assetId":1,"operation":"move","source":")" + lib +
                  R"(/p0.jpg","destination":")" + dest +
                  R"(/2024/p0.jpg","conflict":false,"size":10,"renamed":false,"already":false,"live":false,"companion":null})");

    // The session id is trimmed before it is stored. One of 65 characters is unusable; the plan is
    // still created, with a NULL session.
    auto created = plan_create_blocking(state(), r, " s-1 ");
    ASSERT_TRUE(created);
    EXPECT_EQ(created->items.size(), 2000u);
    auto second = plan_create_blocking(state(), r, std::string(65, 'a'));
    ASSERT_TRUE(second);
    EXPECT_NE(second->id, created->id);
    EXPECT_EQ(count("SELECT COUNT(*) FROM plans WHERE session_id = 's-1' AND status = 'draft'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM plans WHERE session_id IS NULL"), 1);
    EXPECT_EQ(usable_session_id("a.b"), std::nullopt);
    EXPECT_EQ(usable_session_id(""), std::nullopt);

    auto confirmed = confirm_plan(state(), created->id);
    ASSERT_TRUE(confirmed) << confirmed.error().debug();
    EXPECT_EQ(confirmed->status, "confirmed");
    EXPECT_EQ(confirmed->items.size(), 2000u);
    // `rfind` with start position 0 can match only at the beginning, so this tests a prefix and
    // leaves the long item list out of the comparison.
    EXPECT_EQ(dump_compact(commands::to_json(*confirmed)).rfind(R"({"id":)" + std::to_string(created->id) +
                                                    R"(,"kind":"move","status":"confirmed")",
                                                0),
              0u);
    auto again = confirm_plan(state(), created->id);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().display(),
              "参数无效：只有待确认的计划可以确认（当前状态：confirmed）");
    auto none = confirm_plan(state(), 999);
    ASSERT_FALSE(none);
    EXPECT_EQ(error_to_ipc_value(none.error()).dump(),
              R"({"code":"not_found","message":"找不到：计划不存在"})");

    // Guarded status change with two allowed statuses.
    {
        auto db = app.lock();
        // The status changes only if the current one is in the list. The first call finds a draft
        // and answers true; the second finds `executed`, which is not listed, and answers false
        // without an error.
        auto moved = set_plan_status(*db, second->id, {"confirmed", "draft"}, "executed");
        EXPECT_TRUE(moved && *moved);
        moved = set_plan_status(*db, second->id, {"confirmed", "draft"}, "executed");
        EXPECT_TRUE(moved && !*moved);
    }
    set_plan_error(state(), second->id, AppError::invalid_argument("坏了"));
    // The stored text is the full message shown to the user, with its prefix, not the bare detail
    // passed in.
    EXPECT_EQ(load_plan(state(), second->id)->error, "参数无效：坏了");
}

// A narrowed preview lists only the matching items and counts them in full,
// per destination folder, while its summary stays the whole plan's.
// A by-date preview cut short lists the files of the folders its tree shows
// first: the older day, listed before the newer one whatever the plan's order,
// and the undated photos last.
TEST_F(Plans, ACutPreviewListsTheFilesOfTheFoldersShownFirst) {
    const int64_t march6 = kPlanMarch5 + 86400;
    // The undated photo is inserted first and the oldest dated one last, the reverse of the shown
    // order, so a cut in insertion order would fail the checks below.
    std::string values = "('" + lib + "/undated.jpg', 'undated.jpg', 10, 1, 1, 1, NULL, 'file_modified')";
    for (int i = 0; i < 2000; ++i)
        values += ",('" + lib + "/n" + std::to_string(i) + ".jpg', 'n" + std::to_string(i) +
                  ".jpg', 10, 1, 1, 1, " + std::to_string(march6) + ", 'exif_original')";
    values += ",('" + lib + "/old.jpg', 'old.jpg', 10, 1, 1, 1, " + std::to_string(kPlanMarch5) +
              ", 'exif_original')";
    exec("INSERT INTO assets (path, filename, size, mtime, created_at, updated_at, "
         "captured_at_local, date_source) VALUES " + values);
    AssetScope folder;
    folder.kind = AssetScope::Kind::Folder;
    folder.root_id = count("SELECT id FROM roots");
    auto r = request(PlanKind::Move, folder);
    r.structure = Structure{{FolderSegment::Year, FolderSegment::Month, FolderSegment::Day}};
    auto pv = plan_preview_blocking(state(), r);
    ASSERT_TRUE(pv) << pv.error().debug();
    ASSERT_EQ(pv->items.size(), 2000u);
    EXPECT_TRUE(pv->items_truncated);
    // Of 2002 items, the list keeps old.jpg and 1999 files of the 6th. The last file of the 6th
    // and the undated photo fall past the cut.
    EXPECT_EQ(pv->items.front().destination, dest + "/2024/03/05/old.jpg");
    // The 12 is the length of /2024/03/06/, so the comparison covers the folder and ignores which
    // file comes last.
    EXPECT_EQ(pv->items.back().destination.substr(0, dest.size() + 12), dest + "/2024/03/06/");
}

// The order of the page's folder tree: roots in the targets' order; in a root
// its subfolders before its own items (with one root, those come first, as a
// folder of no name); dated folders before undated ones; names by UTF-16 code
// units (an emoji, two units from 0xD83D, before a full-width "！").
TEST(PreviewOrder, ItemsFollowTheFolderTreeOfThePage) {
    // Fills in just the target roots and the item destinations, so the expected order can depend
    // on nothing else in a plan.
    auto order = [](std::vector<std::string> roots, std::vector<std::string> destinations) {
        StoredPlan plan;
        for (auto& root : roots) {
            PlanTargetSummary target;
            target.root = root;
            plan.summary.targets.push_back(target);
        }
        for (auto& d : destinations) {
            PlanItem item;
            item.destination = d;
            plan.items.push_back(item);
        }
        order_items_as_shown(plan);
        std::vector<std::string> out;
        for (auto& item : plan.items) out.push_back(item.destination);
        return out;
    };
    // Sorting by UTF-8 bytes would put the full-width sign (0xEF) before the emoji (0xF0), the
    // opposite of what is expected. 未 would sort before both by its code unit, so that folder is
    // last because it is the undated one, not because of its name.
    EXPECT_EQ(order({"/A", "/B"}, {"/B/x/1", "/A/5", "/A/未整理/2", "/A/2024/3", "/A/2024/03/4",
                                   "/A/\xEF\xBC\x81/6", "/A/\xF0\x9F\x98\x80/7", "/A/2024/03/8"}),
              (std::vector<std::string>{"/A/2024/03/4", "/A/2024/03/8", "/A/2024/3",
                                        "/A/\xF0\x9F\x98\x80/7", "/A/\xEF\xBC\x81/6",
                                        "/A/未整理/2", "/A/5", "/B/x/1"}));
    EXPECT_EQ(order({"/A"}, {"/A/2024/1", "/A/未整理/2", "/A/3"}),
              (std::vector<std::string>{"/A/3", "/A/2024/1", "/A/未整理/2"}));
}

TEST_F(Plans, NarrowedPreviewListsAndCountsOnlyTheMatchingItems) {
    int64_t placed = add("2024/03/a.jpg", kPlanMarch5);
    int64_t moving = add("b.jpg", kPlanMarch5);
    // Wants the name that `placed` already holds in 2024/03, which makes it the one conflict among
    // the four.
    int64_t clash = add("Trip/a.jpg", kPlanMarch5);
    int64_t undated = add("Scan.jpg", std::nullopt);
    // In place: the library itself is the destination.
    auto r = request(PlanKind::Move, ids({placed, moving, clash, undated}));
    r.destination_root = lib;
    r.structure = Structure{{FolderSegment::Year, FolderSegment::Month}};
    using K = ItemNarrowing::Kind;
    struct Case {
        K kind;
        std::string search;
        std::vector<int64_t> ids;
        std::vector<std::string> folders;
    };
    // Kind and search must both hold. The last case asks for undated items named b.jpg: b.jpg
    // exists but has a date, so nothing matches. The search 2024/03/ finds three items through
    // their destinations, though only one of them lies there now.
    const std::vector<Case> cases = {
        {K::Already, "", {placed}, {"2024/03"}},
        {K::Conflicts, "", {clash}, {"2024/03"}},
        {K::Undated, "", {undated}, {"未整理/未知日期"}},
        // Any letter case, in the source or the destination.
        {K::All, "trip/A", {clash}, {"2024/03"}},
        {K::All, "SCAN", {undated}, {"未整理/未知日期"}},
        {K::All, "2024/03/", {placed, moving, clash}, {"2024/03"}},
        {K::Undated, "b.jpg", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.search + " " + std::to_string(static_cast<int>(c.kind)));
        auto pv = plan_preview_blocking(state(), r, ItemNarrowing{c.kind, c.search});
        ASSERT_TRUE(pv) << pv.error().debug();
        std::vector<int64_t> listed;
        for (const auto& it : pv->plan.items) listed.push_back(it.asset_id);
        EXPECT_EQ(listed, c.ids);
        // Present even when nothing matches; the last case then has a count of 0 and no groups.
        ASSERT_TRUE(pv->matched);
        EXPECT_EQ(pv->matched->count, static_cast<int64_t>(c.ids.size()));
        std::vector<std::string> folders;
        int64_t grouped = 0;
        for (const auto& g : pv->matched->groups) {
            EXPECT_EQ(g.root, lib);
            folders.push_back(g.path);
            grouped += g.count;
        }
        EXPECT_EQ(folders, c.folders);
        // The groups must share out the matches completely: every matching item falls in exactly
        // one counted folder.
        EXPECT_EQ(grouped, pv->matched->count);
        // The summary is the same for every case: three files to move, plus the one already in
        // place, which is counted separately.
        EXPECT_EQ(pv->plan.summary.count, 3);
        EXPECT_EQ(pv->plan.summary.already, 1);
    }
    // Narrowing nothing is the plain preview.
    auto plain = plan_preview_blocking(state(), r, ItemNarrowing{});
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->matched);
    EXPECT_EQ(plain->plan.items.size(), 4u);
}

TEST_F(Plans, StoredDocumentsReadWithDefaultsAndNameMissingFields) {
    // The first plan's items lack `already`, `live` and `companion`, and its summary lacks
    // `targets`; these read as false or empty. The second plan's item lacks `size`, which has no
    // default.
    exec(R"sql(INSERT INTO plans (id, kind, created_at, status, summary_json, items_json, root)
        VALUES (1, 'move', 5, 'executed',
         '{"count":1,"conflicts":0,"renamed":0,"bytes":3,"copying":0,"bytesNeeded":0,"samples":[],"replaced":[]}',
         '[{"assetId":1,"operation":"move","source":"/a/x","destination":"/b/x","conflict":false,"size":3,"renamed":false}]',
         '/b'),
        (2, 'move', 6, 'executed', '{}',
         '[{"assetId":1,"operation":"move","source":"/a/x","destination":"/b/x","conflict":false,"renamed":false}]',
         NULL),
        (3, 'copy', 7, 'draft', '{}', '[]', '/c'))sql");
    auto p = load_plan(state(), 1);
    ASSERT_TRUE(p) << p.error().debug();
    EXPECT_FALSE(p->items[0].already);
    EXPECT_FALSE(p->items[0].live);
    EXPECT_FALSE(p->items[0].companion);
    EXPECT_TRUE(p->summary.targets.empty());
    EXPECT_FALSE(p->items_truncated);
    // One missing required field fails the whole load instead of reading the size as 0, and the
    // message names the field.
    auto broken = load_plan(state(), 2);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().text(), "计划条目损坏：missing field `size`");
    EXPECT_EQ(load_plan(state(), 9).error().display(), "找不到：计划不存在");
}

TEST_F(Plans, HistoryListsOnlyPlansThatRan) {
    // Both targets have the same root, so the history must list /t once.
    const std::string two_targets =
        R"({"count":4,"conflicts":0,"renamed":0,"bytes":9,"copying":0,"bytesNeeded":0,"samples":[],"replaced":[],)"
        R"("targets":[{"root":"/t","count":1,"bytes":1,"copying":0,"conflicts":0,"bytesNeeded":0},)"
        R"({"root":"/t","count":1,"bytes":1,"copying":0,"conflicts":0,"bytesNeeded":0}]})";
    // The root /g appears twice with /h between them. Removing repeats must work on entries that
    // are not neighbours and keep the order of first appearance: /g, then /h.
    const std::string groups =
        R"({"count":2,"conflicts":0,"renamed":0,"bytes":2,"copying":0,"bytesNeeded":0,"samples":[],"replaced":[],)"
        R"("groups":[{"root":"/g","path":"a","count":1,"bytes":1,"conflicts":0},{"root":"/h","path":"","count":1,"bytes":1,"conflicts":0},{"root":"/g","path":"b","count":1,"bytes":1,"conflicts":0}]})";
    exec("INSERT INTO plans (id, kind, created_at, status, summary_json, root, session_id) VALUES "
         "(1, 'move', 10, 'executed', '{}', '/r', 's'), "
         "(2, 'move', 10, 'undone', '" + two_targets + "', NULL, NULL), "
         "(3, 'copy', 20, 'executed', '" + groups + "', NULL, NULL), "
         "(4, 'move', 30, 'draft', '{}', '/r', NULL), "
         "(5, 'move', 30, 'confirmed', '{}', '/r', NULL), "
         "(6, 'rename', 5, 'executed', 'not json', NULL, NULL)");
    // Newest first, and of two plans made at the same time the higher id first: 3 (20), 2 and 1
    // (both 10), then 6 (5). The draft and the confirmed plan are left out, while an undone one
    // stays because it did run.
    auto recent = recent_plans(state(), std::nullopt);
    ASSERT_TRUE(recent) << recent.error().debug();
    Json all = commands::to_json(*recent);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0]["id"], 3);
    EXPECT_EQ(all[0]["destinations"], Json::parse(R"(["/g","/h"])"));
    EXPECT_EQ(all[1]["id"], 2);
    EXPECT_EQ(all[1]["destinations"], Json::parse(R"(["/t"])"));
    EXPECT_EQ(all[1]["status"], "undone");
    // The summary is an empty object, so the counts read as 0, and with no targets or groups the
    // destination comes from the plan's root column.
    EXPECT_EQ(all[2].dump(),
              R"({"id":1,"sessionId":"s","kind":"move","status":"executed","createdAt":10,"count":0,"bytes":0,"destinations":["/r"],"root":"/r","error":null})");
    // An unreadable summary does not fail the list: the plan still appears, with zero counts and
    // no destinations.
    EXPECT_EQ(all[3]["count"], 0);
    EXPECT_EQ(all[3]["destinations"], Json::array());
    // A limit of 0 is raised to 1. The checks below show a limit of 1000 lowered to 200 and 50
    // used when none is given; the loop leaves 254 plans that ran, enough to reach each bound.
    EXPECT_EQ(recent_plans(state(), 0u)->size(), 1u);
    for (int i = 0; i < 250; ++i)
        exec("INSERT INTO plans (kind, created_at, status) VALUES ('move', 1, 'executed')");
    EXPECT_EQ(recent_plans(state(), 1000u)->size(), 200u);
    EXPECT_EQ(recent_plans(state(), std::nullopt)->size(), 50u);
}

TEST_F(Plans, ScopeQueries) {
    // Dated by the EXIF digitized time only: not a date plans file by.
    int64_t direct = add("2024/x.jpg", kPlanMarch5,
                         "place_override = 'Paris', camera_make = 'C', date_source = 'exif_digitized'");
    add("2024/05/y.jpg", kPlanMarch5 + 86400, "place_city = 'Paris', kind = 'video'");
    // Shares the text prefix 2024 with the folder queried below but is a sibling, so it must stay
    // out of that folder's results.
    add("2024-old/z.jpg", std::nullopt);
    add("2024/gone.jpg", kPlanMarch5, "status = 'missing'");

    // Answers the ids as JSON text, so the comparisons check their order too.
    auto ids_of = [&](const AssetScope& s, std::optional<int64_t> limit = std::nullopt) {
        auto r = scope_asset_ids(state(), s, limit);
        EXPECT_TRUE(r) << (r ? "" : r.error().debug());
        return r ? Json(*r).dump() : "";
    };
    EXPECT_EQ(ids_of(subtree(lib + "/2024/", false)), "[" + std::to_string(direct) + "]");
    EXPECT_EQ(ids_of(subtree(lib + "/2024", true)), "[2,1]");  // path order
    // A limit of 0 means no ids, not an unlimited result.
    EXPECT_EQ(ids_of(subtree(lib + "/2024", true), 0), "[]");
    EXPECT_EQ(ids_of(ids({})), "[]");

    // A link to a folder inside the library is followed to its target.
    fs::create_directory_symlink(lib + "/2024", dir / "link");
    EXPECT_EQ(ids_of(subtree((dir / "link").string(), false)), "[" + std::to_string(direct) + "]");

    // The parent of the library contains a source but is not inside one. Listing ids is refused
    // for it, whereas the summary and the profile accept it and count the photos found below.
    AssetScope outside = subtree(dir.path().string(), true);
    auto refused = scope_asset_ids(state(), outside, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "参数无效：这个文件夹不在已添加的来源里");
    EXPECT_TRUE(assets_scope_summary(state(), outside));
    auto profile = organize_profile(state(), outside);
    ASSERT_TRUE(profile) << profile.error().debug();
    // The missing photo is left out, so three files of 5 bytes remain. Only the video has a
    // trusted date, which makes the minimum and maximum equal. Both the override and the city
    // count as a place.
    EXPECT_EQ(commands::to_json(*profile).dump(),
              R"({"total":3,"bytes":15,"dated":1,"undated":2,"lowConfidence":2,"withCamera":1,"withPlace":2,"videos":1,"dateMin":)" +
                  std::to_string(kPlanMarch5 + 86400) + R"(,"dateMax":)" + std::to_string(kPlanMarch5 + 86400) + "}");
    // With no photos the date range is null rather than 0, which would read as a real date.
    EXPECT_EQ(commands::to_json(*organize_profile(state(), ids({}))).dump(),
              R"({"total":0,"bytes":0,"dated":0,"undated":0,"lowConfidence":0,"withCamera":0,"withPlace":0,"videos":0,"dateMin":null,"dateMax":null})");
    EXPECT_EQ(commands::to_json(*assets_scope_summary(state(), subtree(lib + "/2024", false))).dump(),
              R"({"count":1,"bytes":5})");
    EXPECT_EQ(organize_profile(state(), subtree("relative", true)).error().display(),
              "参数无效：整理范围必须是绝对文件夹路径");
    AssetScope no_root;
    no_root.kind = AssetScope::Kind::Folder;
    no_root.root_id = 42;
    EXPECT_EQ(organize_profile(state(), no_root).error().display(), "找不到：来源目录不存在");
    AssetScope place;
    place.kind = AssetScope::Kind::Place;
    // An empty place is a real selection: the photos with no place at all, here only the third.
    place.place = "";
    EXPECT_EQ(ids_of(place), "[3]");

    // The limit of 1 applies to the dated days, newest first, and the unknown group is added on
    // top. The photo dated by its digitized time falls on the 5th, which the limit cuts off; it is
    // not in the unknown group, so browsing by day accepts a date that plans do not. The key is
    // midnight of the day: 1709683200 for the 6th.
    auto days = assets_groups(state(), "day", 1);
    ASSERT_TRUE(days);
    EXPECT_EQ(commands::to_json(*days).dump(),
              R"([{"key":"1709683200","label":"2024-03-06","count":1,"bytes":5,"coverAssetId":2},)"
              R"({"key":"unknown","label":"时间未知","count":1,"bytes":5,"coverAssetId":3}])");
    auto places = assets_groups(state(), "place", 5000);
    EXPECT_EQ(commands::to_json(*places).dump(),
              R"([{"key":"Paris","label":"Paris","count":2,"bytes":10,"coverAssetId":1},)"
              R"({"key":"","label":"未标注地点","count":1,"bytes":5,"coverAssetId":3}])");
    // A negative limit is raised to 1. For places the unlabelled group counts against the limit,
    // unlike the unknown group for days, so a single entry comes back.
    EXPECT_EQ(assets_groups(state(), "place", -3)->size(), 1u);
}

TEST_F(Plans, OnlyAFileFromAnotherVolumeIsCopiedInAMove) {
    // The process id keeps test processes running side by side out of each other's folder, since
    // this path lies outside the temporary directory of the fixture.
    fs::path other = fs::path("/dev/shm") / ("tavrin-plan-" + std::to_string(::getpid()));
    struct stat a {}, b {};
    // Differing device numbers mean different volumes. Where /dev/shm is absent or shares a volume
    // with the destination, the case cannot be set up and the test is skipped before anything is
    // created.
    if (::stat("/dev/shm", &a) != 0 || ::stat(dest.c_str(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second volume at /dev/shm";
    fs::create_directories(other);
    std::ofstream(other / "far.jpg") << "far away";
    exec("INSERT INTO roots (path, added_at) VALUES ('" + other.string() + "', 0)");
    exec("INSERT INTO assets (path, filename, size, mtime, created_at, updated_at) VALUES ('" +
         (other / "far.jpg").string() + "', 'far.jpg', 8, 1, 1, 1)");
    int64_t far = count("SELECT max(id) FROM assets");
    int64_t near = add("near.jpg", kPlanMarch5);
    auto p = plan_ok(request(PlanKind::Move, ids({far, near})));
    // Removed as soon as the plan is built, ahead of the checks, because the fixture's temporary
    // folder does not cover this path. The expectations read only the plan in memory.
    fs::remove_all(other);
    EXPECT_EQ(p.summary.count, 2);
    EXPECT_EQ(p.summary.copying, 1);
    // Only the file that crosses volumes needs new space: 8 bytes of the 13 in total. Since
    // something is copied, free space is reported even though this is a move.
    EXPECT_EQ(p.summary.bytes_needed, 8);
    EXPECT_EQ(p.summary.bytes, 13);
    EXPECT_TRUE(p.summary.free_bytes);
}
