// The folder listing of the pickers and the folder tree: only real, visible
// folders, and a walk below a root that never passes a link.

#include "fsops/folder_listing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "support/temp_dir.hpp"

using namespace tavrin;
using namespace tavrin::fsops;
namespace fs = std::filesystem;

namespace {

// Takes the descriptor over, so each listing needs a freshly opened folder.
std::vector<std::string> listed(UniqueFd dir, std::size_t stop_after = 100) {
    std::vector<std::string> names;
    each_child_dir(std::move(dir), [&](const ChildDir& d) {
        EXPECT_EQ(d.name, std::string(d.raw));
        names.push_back(d.name);
        // Returning false ends the walk. The name is added before the test, so a `stop_after` of 1
        // yields one name, not none.
        return names.size() < stop_after;
    });
    // Directory order is unspecified; sorting lets callers compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(FolderListing, ListsRealVisibleFoldersOnlyAndStopsWhenAsked) {
    testkit::TempDir tmp;
    const fs::path root = tmp.path();
    // The nested a/inner must not turn up in the result, as only direct children are listed.
    for (const char* d : {"a", "b", ".hidden", "a/inner"}) fs::create_directories(root / d);
    std::ofstream(root / "file.jpg") << "x";
    fs::create_directory_symlink(root / "a", root / "link");

    auto dir = open_folder(root.string());
    ASSERT_TRUE(dir) << dir.error().debug();
    EXPECT_EQ(listed(std::move(*dir)), (std::vector<std::string>{"a", "b"}));
    auto again = open_folder(root.string());
    ASSERT_TRUE(again);
    EXPECT_EQ(listed(std::move(*again), 1).size(), 1u);

    auto refused = open_folder((root / "file.jpg").string());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "参数无效：无法读取文件夹：Not a directory");
}

TEST(FolderListing, AWalkBelowTheRootNeverPassesALink) {
    testkit::TempDir tmp;
    const fs::path root = tmp.path() / "root";
    fs::create_directories(root / "a/b/c");
    fs::create_directories(tmp.path() / "outside/x");
    fs::create_directory_symlink(tmp.path() / "outside", root / "a/out");
    std::ofstream(root / "a/file") << "x";

    struct Case {
        const char* rel;
        std::vector<std::string> children;  // empty with `reached` false: nullopt
        bool reached;
    };
    // Doubled and trailing slashes are accepted, and an empty path means the root itself. Listing
    // "/a" gives only "b", although the folder also holds a link and a file.
    const Case cases[] = {
        {"", {"a"}, true},
        {"/a", {"b"}, true},
        {"/a//b/", {"c"}, true},
        {"/a/out", {}, false},    // the last step is a link
        {"/a/out/x", {}, false},  // a step on the way is a link
        {"/a/file", {}, false},
        {"/a/gone", {}, false},
    };
    for (const auto& c : cases) {
        auto opened = open_folder_below(root.string(), c.rel);
        ASSERT_TRUE(opened) << c.rel << ": " << opened.error().debug();
        // There are two layers: the outer result carries errors, while the inner optional is empty
        // when the path cannot be reached as a real folder. A link, a plain file and a missing
        // name all give the empty optional.
        ASSERT_EQ(opened->has_value(), c.reached) << c.rel;
        if (c.reached) {
            EXPECT_EQ(listed(std::move(**opened)), c.children) << c.rel;
        }
    }
    // A missing root is answered the same way, not as an error.
    auto gone_root = open_folder_below((tmp.path() / "nothing").string(), "");
    ASSERT_TRUE(gone_root);
    EXPECT_FALSE(gone_root->has_value());
}
