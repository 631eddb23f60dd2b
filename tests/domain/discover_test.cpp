/*
 * Checks how image paths are grouped into folders worth proposing as library roots. Images are
 * counted below a set of base folders, hidden and system folders are left out, and the highest
 * folder with at least three images stands for what lies beneath it. Results are ordered by count,
 * largest first, then by path, and cut off at twelve.
 */
#include "domain/discover.hpp"

#include <gtest/gtest.h>

using namespace tavrin::domain;

namespace {

std::vector<std::string> images(const std::string& folder, int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(folder + "/IMG_" + std::to_string(i) + ".jpg");
    return out;
}

std::vector<std::string> describe(const std::vector<DiscoveredFolder>& fs) {
    std::vector<std::string> out;
    for (const auto& f : fs)
        out.push_back(f.path + " " + std::to_string(f.photos) + (f.covered ? " covered" : ""));
    return out;
}

}  // namespace

TEST(Discover, PathTests) {
    EXPECT_TRUE(same_folder("/a/b/", "/a/b"));
    EXPECT_TRUE(strictly_inside("/a/b/c", "/a/b/"));
    // Sharing leading text is not enough; the match must end at a slash.
    EXPECT_FALSE(strictly_inside("/a/bc", "/a/b"));
    EXPECT_FALSE(strictly_inside("/a/b", "/a/b"));
    // An empty base contains nothing, or it would swallow all paths.
    EXPECT_FALSE(strictly_inside("/x", ""));
    EXPECT_EQ(parent_folder("/a/b/"), "/a");
    // A top-level folder has no parent, which ends an upward walk.
    EXPECT_EQ(parent_folder("/a"), std::nullopt);
    EXPECT_EQ(parent_folder("a"), std::nullopt);
    EXPECT_EQ(path_depth("/a/b/c"), 3u);
    EXPECT_TRUE(path_is_covered("/h/P", {"/h/P/"}));
    EXPECT_TRUE(path_is_covered("/h/P/x", {"/h/P"}));
    EXPECT_FALSE(path_is_covered("/h/P2", {"/h/P", ""}));
}

TEST(Discover, ProposesTheHighestFoldersWithEnoughImages) {
    auto bases = discover_bases("/home/u", {"/media/u", "/mnt"});
    std::vector<std::string> paths;
    auto add = [&](const std::vector<std::string>& more) {
        paths.insert(paths.end(), more.begin(), more.end());
    };
    add(images("/home/u/Pictures/2019", 2));
    // Neither year reaches three alone, so their four images count for Pictures.
    add(images("/home/u/Pictures/2020", 2));
    add(images("/home/u/Two", 2));               // two are not enough
    add(images("/home/u/Three", 3));             // three are
    add(images("/home/u/Library/Caches/x", 9));  // never counted
    add(images("/home/u/.Trash", 9));
    add(images("/home/u/code/.hidden", 9));
    add(images("/home/u/code/node_modules/pkg", 9));
    add(images("/home/u/Some.App/Contents", 9));
    add(images("/home/u/Deep/Library/x", 3));  // Library elsewhere is fine
    add(images("/media/u/DISK/DCIM/100", 5));
    add(images("/media/u/DISK/other", 1));
    add(images("/srv/outside", 9));  // outside every base
    // The last of these lies directly in a base, and a base itself is not proposed.
    add({"relative/a.jpg", "  ", "/home/u/root-level.jpg"});

    // A folder that is already covered stays in the result and is marked.
    auto got = select_discovered_folders(paths, bases, {"/home/u/Three"});
    EXPECT_EQ(describe(got),
              (std::vector<std::string>{"/media/u/DISK 6", "/home/u/Pictures 4", "/home/u/Deep 3",
                                        "/home/u/Three 3 covered"}));
}

TEST(Discover, KeepsAtMostTwelveFolders) {
    auto bases = discover_bases("/home/u", {});
    std::vector<std::string> paths;
    for (int i = 0; i < 13; ++i) {
        auto more =
            images("/home/u/f" + std::string(i < 10 ? "0" : "") + std::to_string(i), 3 + (i == 12));
        paths.insert(paths.end(), more.begin(), more.end());
    }
    auto got = select_discovered_folders(paths, bases, {});
    ASSERT_EQ(got.size(), 12u);
    EXPECT_EQ(got[0].path, "/home/u/f12");   // the largest comes first and is kept
    EXPECT_EQ(got[11].path, "/home/u/f10");  // f11 is the thirteenth in path order
}
