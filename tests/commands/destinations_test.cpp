// Destination folders and folder creation through the command layer.

#include "commands/destinations.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "commands/dispatch.hpp"
#include "lib/blocking_pool.hpp"
#include "shell/dialogs.hpp"
#include "support/asset_rows.hpp"
#include "support/command_fixture.hpp"
#include "support/recording_app.hpp"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace tavrin;
using namespace tavrin::commands;
namespace fs = std::filesystem;

namespace {

// Drives the destination, folder and plan commands by name through the dispatcher and checks their
// replies against real folders on disk and rows in the app database. Each test lays out
// directories under base_, seeds tables with exec(), then sends JSON through call() and unwraps
// the reply with ok() or err(). Order matters inside a test, since later steps reuse folders and
// rows that earlier ones made. Refusals are checked twice where it counts: by the message, and by
// the folder or row that must not have appeared.
class Destinations : public testkit::CommandTest {
  protected:
    void SetUp() override {
        // Canonical, because the commands answer with resolved paths. If the app directory were
        // reached through a symlink, comparing replies with base_ + "/..." would fail although the
        // command was right.
        base_ = fs::canonical(app_.dir().path()).string() + "/files";
        fs::create_directories(base_);
    }
    Reply call(std::string_view name, const Json& args) { return dispatcher_.invoke(name, args); }
    // Paths are pasted into the SQL as they are, so none may hold a single quote. The ASSERT
    // returns only from this helper: a failed statement marks the test failed, but the caller runs
    // on.
    void exec(const std::string& sql) {
        auto db = app_.db();
        auto done = db->execute_batch(sql);
        ASSERT_TRUE(done) << done.error().display() << sql;
    }

    std::string base_;
};

}  // namespace

TEST_F(Destinations, BrowseListsVisibleRealSubfoldersInLowerCaseOrder) {
    std::string p = base_ + "/pick";
    // Three of these ten should survive: dot folders, node_modules, Library and the two
    // bundle-like names are left out, and beta/inner lies one level too deep to be listed itself.
    for (const char* d : {"beta", "Alpha", "alpha2", ".git", "node_modules", "Library", "x.app",
                          "y.photoslibrary", ".hidden", "beta/inner"})
        fs::create_directories(p + "/" + d);
    // Points at a folder that is listed in its own right, so following the link would show beta a
    // second time under another name.
    fs::create_directory_symlink(p + "/beta", p + "/link");
    std::ofstream(p + "/file.txt") << "x";
    // The trailing slash must not leak into the replies: the child path below is p + "/beta", with
    // no doubled separator.
    Json kids = ok(call("destinations_browse", Json{{"path", p + "/"}}));
    std::vector<std::string> names;
    for (const auto& k : kids) names.push_back(k["name"]);
    // Compared in lower case, "alpha" is a prefix of "alpha2" and comes first. Plain byte order
    // gives the same result here, as "A" sorts before "a".
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha2", "beta"}));
    // hasChildren is true because of beta/inner alone. The whole object is compared, so a field
    // added to the reply fails here too.
    EXPECT_EQ(kids[2], (Json{{"path", p + "/beta"},
                             {"name", "beta"},
                             {"count", 0},
                             {"coverIds", Json::array()},
                             {"hasChildren", true},
                             {"offline", false}}));
    // Outside the library nothing counts, so only-with-photos lists nothing.
    EXPECT_EQ(ok(call("destinations_browse", Json{{"path", p}, {"includeEmpty", false}})),
              Json::array());
    // Inside, missing assets neither count nor cover.
    exec("INSERT INTO roots (path, added_at) VALUES ('" + p + "', 0)");
    {
        auto db = app_.db();
        testkit::insert_asset(*db, testkit::AssetRow{.path = p + "/beta/a.jpg"});
        testkit::insert_asset(*db,
                              testkit::AssetRow{.path = p + "/Alpha/b.jpg", .status = "missing"});
    }
    // Three folders are visible, but only beta holds an asset that counts. Alpha has just the
    // missing one and alpha2 has none, so both drop out.
    Json full = ok(call("destinations_browse", Json{{"path", p}, {"includeEmpty", false}}));
    ASSERT_EQ(full.size(), 1u);
    EXPECT_EQ(full[0]["count"], 1);
    for (const auto& [path, e] : std::vector<std::pair<std::string, std::string>>{
             {"rel", "参数无效：目标必须是绝对路径"},
             {p + "/file.txt", "参数无效：目标不是文件夹"},
             {p + "/none", "参数无效：目标文件夹不可访问："}})
        EXPECT_TRUE(err(call("destinations_browse", Json{{"path", path}})).starts_with(e)) << path;
}

TEST_F(Destinations, PinUnpinAndList) {
    for (const char* d : {"a", "b", "c", "d"}) fs::create_directories(base_ + "/" + d);
    // The gap between orders 1 and 3 is deliberate: a new pin must get 4, the highest order plus
    // one, where counting the pinned rows would give 3 and collide with /b.
    exec("INSERT INTO organize_targets (path, pinned, sort_order) VALUES ('" + base_ +
         "/a', 1, 1), ('" + base_ + "/b', 1, 3)");
    // Both the outer spaces and the trailing slash are stripped before the path is stored. The
    // empty label is a value of its own, and the reply's name follows it rather than falling back
    // to the folder name "c".
    Json c = ok(call("destinations_pin", Json{{"path", " " + base_ + "/c/ "}, {"label", ""}}));
    EXPECT_EQ(c["path"], base_ + "/c");
    EXPECT_EQ(c["name"], "");
    EXPECT_EQ(c["label"], "");
    EXPECT_EQ(c["pinned"], true);
    {
        auto db = app_.db();
        EXPECT_EQ(*db->query_int64("SELECT sort_order FROM organize_targets WHERE path = ?1",
                                   base_ + "/c"),
                  4);
    }
    // A label absent keeps the stored one.
    EXPECT_EQ(ok(call("destinations_pin", Json{{"path", base_ + "/c"}}))["label"], "");
    EXPECT_EQ(ok(call("destinations_unpin", Json{{"path", base_ + "/a/ "}})), nullptr);
    // Last use runs from 100 for u0 to 107 for u7, so u7 is the most recent. These folders exist
    // only as rows, never on disk.
    for (int i = 0; i < 8; ++i)
        exec("INSERT INTO organize_targets (path, last_used_at, use_count) VALUES ('" + base_ +
             "/u" + std::to_string(i) + "', " + std::to_string(100 + i) + ", 1)");
    Json list = ok(call("destinations_list", Json::object()));
    // Two pins, /b and /c in sort order, then at most six recent folders, newest first. Two of the
    // eight used ones therefore miss the list.
    ASSERT_EQ(list.size(), 2u + 6u);
    EXPECT_EQ(list[0]["path"], base_ + "/b");
    EXPECT_EQ(list[1]["path"], base_ + "/c");
    EXPECT_EQ(list[2]["path"], base_ + "/u7");
    EXPECT_EQ(list[2]["recent"], true);
    EXPECT_EQ(list[2]["exists"], false);
    EXPECT_EQ(list[2]["freeBytes"], nullptr);
    // The unpinned /a ranks after the eight used folders and drops off the list.
    for (const auto& d : list) EXPECT_NE(d["path"], base_ + "/a");
    // Two spellings of one folder give two entries, not one: the reply keeps a place for each
    // requested path, and both normalize to the same description.
    Json two = ok(call("destinations_inspect", Json{{"paths", {base_ + "/d", base_ + "/d/"}}}));
    // The disk's free space moves while other programs write; the rest is the same.
    two[0].erase("freeBytes");
    two[1].erase("freeBytes");
    EXPECT_EQ(two[0], two[1]);
    EXPECT_EQ(two[0]["isDir"], true);
    EXPECT_EQ(two[0]["pinned"], false);
}

TEST_F(Destinations, CreateFolderAppliesTheNameRules) {
    fs::create_directories(base_ + "/real");
    fs::create_directory_symlink(base_ + "/real", base_ + "/via");
    // Pinning base_ is what permits creation anywhere below it. Without this row each valid
    // request would be refused for its place before the name rules could show.
    exec("INSERT INTO organize_targets (path, pinned, sort_order) VALUES ('" + base_ + "', 1, 1)");
    Json made =
        ok(call("folders_create", Json{{"parent", base_ + "/via"}, {"name", " 2024 夏天 "}}));
    // The parent was given through the symlink, yet the reply and the managed_folders row carry
    // the resolved path, and the name has lost its outer spaces.
    EXPECT_EQ(made["path"], base_ + "/real/2024 夏天");
    EXPECT_EQ(made["name"], "2024 夏天");
    EXPECT_EQ(made["isDir"], true);
    EXPECT_EQ(made["inLibrary"], false);
    EXPECT_TRUE(fs::is_directory(base_ + "/real/2024 夏天"));
    {
        auto db = app_.db();
        EXPECT_EQ(*db->query_int64("SELECT COUNT(*) FROM managed_folders WHERE path = ?1",
                                   base_ + "/real/2024 夏天"),
                  1);
    }
    std::ofstream(base_ + "/real/file") << "x";
    // Order of checks shows in {"rel", ""}: both values are bad and the parent's error wins. The
    // duplicate case relies on the folder made above, and a plain file blocks a name just as a
    // folder does. The NUL string needs its explicit length 3, or it would end after "a". Messages
    // are matched as prefixes because the inaccessible-folder one goes on with a detail.
    for (const auto& [parent, name, e] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {base_ + "/real", ".hidden", "参数无效：文件夹名不能以 . 开头，也不能是 . / .."},
             {base_ + "/real", "..", "参数无效：文件夹名不能以 . 开头，也不能是 . / .."},
             {base_ + "/real", "a/b", "参数无效：文件夹名不能包含 / \\ :"},
             {base_ + "/real", "12:30", "参数无效：文件夹名不能包含 / \\ :"},
             {base_ + "/real", "", "参数无效：文件夹名不能为空"},
             {base_ + "/real", "2024 夏天", "参数无效：同名文件夹已经存在"},
             {base_ + "/real", "file", "参数无效：同名文件夹已经存在"},
             {base_ + "/real", std::string("a\0b", 3), "参数无效：文件夹名不能包含空字符"},
             {base_ + "/real", std::string(256, 'n'), "参数无效：文件夹名太长：最多 255 字节"},
             {"rel", "", "参数无效：目标必须是绝对路径"},
             {base_ + "/real/file", "x", "参数无效：上级目录不存在"},
             {base_ + "/none", "x", "参数无效：目标文件夹不可访问："}}) {
        std::string got = err(call("folders_create", Json{{"parent", parent}, {"name", name}}));
        EXPECT_TRUE(got.starts_with(e)) << name << " → " << got;
    }
}

// Folders are created and renamed only inside what the user chose: a library
// root, or a destination pinned or used by a plan, judged on the resolved path.
TEST_F(Destinations, CreateAndRenameStayInsideRootsAndDestinations) {
    const std::string root = base_ + "/root", pinned = base_ + "/pinned", used = base_ + "/used",
                      outside = base_ + "/outside", dropped = base_ + "/dropped";
    for (const auto& d : {root + "/sub", pinned, used, outside + "/x", dropped})
        fs::create_directories(d);
    fs::create_directory_symlink(outside, root + "/door");
    exec("INSERT INTO roots (path, added_at) VALUES ('" + root + "', 0)");
    // Four kinds of row: pinned, used once, neither pinned nor used, and "/" with three uses. The
    // last would contain every path on the disk if it counted, so the refusals below also prove
    // that it grants nothing.
    exec("INSERT INTO organize_targets (path, pinned, sort_order, last_used_at, use_count) VALUES ('" +
         pinned + "', 1, 1, NULL, 0), ('" + used + "', 0, 0, 5, 1), ('" + dropped +
         "', 0, 0, NULL, 0), ('/', 0, 0, 9, 3)");

    for (const auto& parent : {root, root + "/sub", pinned, used})
        EXPECT_TRUE(call("folders_create", Json{{"parent", parent}, {"name", "new"}}).ok()) << parent;
    const std::string create_refused = "参数无效：只能在图库来源或整理目标文件夹里新建文件夹";
    // root/door sits inside a library root by its spelling but resolves to outside, which is why
    // it is refused along with outside itself.
    for (const auto& parent : {outside, root + "/door", dropped, std::string("/proc"), std::string("/tmp")}) {
        EXPECT_EQ(err(call("folders_create", Json{{"parent", parent}, {"name", "made"}})), create_refused)
            << parent;
    }
    // Covers the attempt through root/door as well, since that link leads to the same directory.
    EXPECT_FALSE(fs::exists(outside + "/made"));
    EXPECT_FALSE(fs::exists(dropped + "/made"));

    const std::string rename_refused = "参数无效：只能重命名图库来源或整理目标文件夹里的文件夹";
    for (const char* command : {"folders_rename_preview", "folders_rename"}) {
        for (const auto& folder : {outside + "/x", root + "/door/x", dropped, std::string("/proc/self")}) {
            EXPECT_EQ(err(call(command, Json{{"path", folder}, {"name", "y"}})), rename_refused)
                << command << " " << folder;
        }
    }
    EXPECT_TRUE(fs::exists(outside + "/x"));
    // A null blocked means nothing stands in the way of the rename. The preview leaves root/sub
    // where it is, so the later previews can use it again.
    Json preview = ok(call("folders_rename_preview", Json{{"path", root + "/sub"}, {"name", "renamed"}}));
    EXPECT_EQ(preview["blocked"], nullptr);
    // This folder exists because the creation loop above made "new" inside pinned.
    EXPECT_EQ(ok(call("folders_rename_preview", Json{{"path", pinned + "/new"}, {"name", "n2"}}))["blocked"],
              nullptr);
    // The name rules hold in the preview already, not only when the rename runs.
    for (const auto& [name, e] : std::vector<std::pair<std::string, std::string>>{
             {std::string("a\0b", 3), "参数无效：文件夹名不能包含空字符"},
             {std::string(256, 'n'), "参数无效：文件夹名太长：最多 255 字节"}})
        EXPECT_EQ(err(call("folders_rename_preview", Json{{"path", root + "/sub"}, {"name", name}})), e);
    // 255 bytes is the longest name accepted, one less than the refused case above.
    EXPECT_TRUE(ok(call("folders_rename_preview", Json{{"path", root + "/sub"}, {"name", std::string(255, 'n')}}))
                    ["blocked"]
                        .is_null());
}

// A folder the user picked in the folder dialog takes a new folder, as the free
// board's "new folder" does outside the library; the page cannot name one itself.
TEST_F(Destinations, CreateInsideAFolderPickedInTheDialog) {
    const std::string picked = base_ + "/picked", other = base_ + "/other";
    fs::create_directories(picked + "/inner");
    fs::create_directories(other);
    const std::string refused = "参数无效：只能在图库来源或整理目标文件夹里新建文件夹";
    // Asked before the dialog has run, so the later success can only come from the pick.
    EXPECT_EQ(err(call("folders_create", Json{{"parent", picked}, {"name", "early"}})), refused);
    // The answer ends in "/." so that the pick has to be normalized before it can match the parent
    // paths sent below.
    shell::set_folder_dialog_provider(
        [&](const shell::FolderDialogRequest&) { return std::vector<std::string>{picked + "/."}; });
    ASSERT_TRUE(shell::open_folder_dialog({}).has_value());
    // Cleared before the folders are created: the permission is remembered from the dialog call,
    // not asked of the provider again. It also keeps the lambda, which refers to the local picked,
    // from outliving this test.
    shell::set_folder_dialog_provider(nullptr);
    for (const auto& parent : {picked, picked + "/inner"})
        EXPECT_TRUE(call("folders_create", Json{{"parent", parent}, {"name", "made"}}).ok()) << parent;
    EXPECT_TRUE(fs::is_directory(picked + "/inner/made"));
    EXPECT_EQ(err(call("folders_create", Json{{"parent", other}, {"name", "made"}})), refused);
    EXPECT_FALSE(fs::exists(other + "/made"));
}

// Where a plan or a pin may write follows the rules of a library root.
TEST_F(Destinations, DestinationsFollowTheRulesOfARoot) {
    fs::create_directories(base_ + "/d");
    // The length 8 counts the NUL: six characters of "/tmp/a", the NUL and "b". Without it the
    // string would end at "/tmp/a" and test an ordinary path.
    const std::string nul("/tmp/a\0b", 8);
    struct Case {
        std::string path;
        std::string error;
    };
    // Some entries are disguised spellings: "//." comes down to "/", and "/dev/shm/../null" to
    // /dev/null, so the rules must apply to the normalized path, not to the text as sent.
    const Case cases[] = {
        {nul, "参数无效：目标文件夹不可访问：路径里有空字符"},
        {"relative/dir", "参数无效：目标必须是绝对路径"},
        {"/", "参数无效：不能把整个磁盘作为目标文件夹"},
        {"//.", "参数无效：不能把整个磁盘作为目标文件夹"},
        {"/proc", "参数无效：不能把系统的虚拟文件系统作为目标文件夹"},
        {"/sys/kernel", "参数无效：不能把系统的虚拟文件系统作为目标文件夹"},
        {"/dev/shm/../null", "参数无效：不能把系统的虚拟文件系统作为目标文件夹"},
        {base_ + "/d/" + std::string(256, 'x'), "参数无效：目标文件夹名太长：每一级最多 255 字节"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        for (const char* command : {"plan_preview", "plan_create"}) {
            Json request = {{"kind", "move"}, {"grouping", "none"}, {"destinationRoot", c.path}};
            EXPECT_EQ(err(call(command, Json{{"request", request}})), c.error) << command;
            // The good target comes first and the bad one second, so checking only the first would
            // let the request through. No assets are inserted, yet the destination's error is the
            // one reported.
            Json targeted = {{"kind", "move"},
                             {"grouping", "none"},
                             {"targets", {{{"destinationRoot", base_ + "/d"}, {"assetIds", {1}}},
                                          {{"destinationRoot", c.path}, {"assetIds", {2}}}}}};
            EXPECT_EQ(err(call(command, Json{{"request", targeted}})), c.error) << command;
        }
    }
    for (const auto& path : {std::string("/"), std::string("/proc"), std::string("/sys/kernel")})
        EXPECT_TRUE(err(call("destinations_pin", Json{{"path", path}})).starts_with("参数无效：不能")) << path;
    auto db = app_.db();
    // /d passed as a target in every mixed request, so a zero here shows that one bad target keeps
    // the good one from being recorded too.
    EXPECT_EQ(*db->query_int64("SELECT COUNT(*) FROM organize_targets"), 0);
    EXPECT_EQ(*db->query_int64("SELECT COUNT(*) FROM plans"), 0);
}
