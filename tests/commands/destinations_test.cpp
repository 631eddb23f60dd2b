// Destination folders and folder creation through the command layer.

#include "commands/destinations.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "commands/dispatch.hpp"
#include "lib/blocking_pool.hpp"
#include "support/asset_rows.hpp"
#include "support/command_fixture.hpp"
#include "support/recording_app.hpp"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace tavrin;
using namespace tavrin::commands;
namespace fs = std::filesystem;

namespace {

class Destinations : public testkit::CommandTest {
  protected:
    void SetUp() override {
        base_ = fs::canonical(app_.dir().path()).string() + "/files";
        fs::create_directories(base_);
    }
    Reply call(std::string_view name, const Json& args) { return dispatcher_.invoke(name, args); }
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
    for (const char* d : {"beta", "Alpha", "alpha2", ".git", "node_modules", "Library", "x.app",
                          "y.photoslibrary", ".hidden", "beta/inner"})
        fs::create_directories(p + "/" + d);
    fs::create_directory_symlink(p + "/beta", p + "/link");
    std::ofstream(p + "/file.txt") << "x";
    Json kids = ok(call("destinations_browse", Json{{"path", p + "/"}}));
    std::vector<std::string> names;
    for (const auto& k : kids) names.push_back(k["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha2", "beta"}));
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
    exec("INSERT INTO organize_targets (path, pinned, sort_order) VALUES ('" + base_ +
         "/a', 1, 1), ('" + base_ + "/b', 1, 3)");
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
    for (int i = 0; i < 8; ++i)
        exec("INSERT INTO organize_targets (path, last_used_at, use_count) VALUES ('" + base_ +
             "/u" + std::to_string(i) + "', " + std::to_string(100 + i) + ", 1)");
    Json list = ok(call("destinations_list", Json::object()));
    ASSERT_EQ(list.size(), 2u + 6u);
    EXPECT_EQ(list[0]["path"], base_ + "/b");
    EXPECT_EQ(list[1]["path"], base_ + "/c");
    EXPECT_EQ(list[2]["path"], base_ + "/u7");
    EXPECT_EQ(list[2]["recent"], true);
    EXPECT_EQ(list[2]["exists"], false);
    EXPECT_EQ(list[2]["freeBytes"], nullptr);
    // The unpinned /a ranks after the eight used folders and drops off the list.
    for (const auto& d : list) EXPECT_NE(d["path"], base_ + "/a");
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
    Json made =
        ok(call("folders_create", Json{{"parent", base_ + "/via"}, {"name", " 2024 夏天 "}}));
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
    for (const auto& [parent, name, e] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {base_ + "/real", ".hidden", "参数无效：文件夹名不能以 . 开头，也不能是 . / .."},
             {base_ + "/real", "..", "参数无效：文件夹名不能以 . 开头，也不能是 . / .."},
             {base_ + "/real", "a/b", "参数无效：文件夹名不能包含 / \\ :"},
             {base_ + "/real", "12:30", "参数无效：文件夹名不能包含 / \\ :"},
             {base_ + "/real", "", "参数无效：文件夹名不能为空"},
             {base_ + "/real", "2024 夏天", "参数无效：同名文件夹已经存在"},
             {base_ + "/real", "file", "参数无效：同名文件夹已经存在"},
             {base_ + "/real", std::string("a\0b", 3), "参数无效：创建文件夹失败："},
             {"rel", "", "参数无效：目标必须是绝对路径"},
             {base_ + "/real/file", "x", "参数无效：上级目录不存在"},
             {base_ + "/none", "x", "参数无效：目标文件夹不可访问："}}) {
        std::string got = err(call("folders_create", Json{{"parent", parent}, {"name", name}}));
        EXPECT_TRUE(got.starts_with(e)) << name << " → " << got;
    }
}
