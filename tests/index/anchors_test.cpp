// The identities of the folders the user chose: recorded when a root is added
// (and again when it is added anew), on first use for rows kept before there
// were identities (only while their path has no link), and as a plan confirmed
// them when a destination is remembered.

#include "index/anchors.hpp"

#include <gtest/gtest.h>

#include "index/migrations.hpp"
#include "index/roots.hpp"
#include "support/temp_dir.hpp"

using namespace tavrin;
using namespace tavrin::index;
namespace fs = std::filesystem;

namespace {

struct Anchors : ::testing::Test {
    testkit::TempDir tmp;
    fs::path top = fs::canonical(tmp.path());
    Connection conn = std::move(*open_library_db(top / "library.sqlite"));

    std::string pin_of(const std::string& table, const fs::path& path) {
        auto st = conn.prepare("SELECT COALESCE(pin_dev || ':' || pin_ino, 'none') FROM " + table +
                               " WHERE path = ?1");
        EXPECT_TRUE(st && st->bind_all(path.string()));
        return *st->step() ? st->text(0) : "no row";
    }
    static std::string text_of(const fsops::FileId& id) {
        return std::to_string(static_cast<int64_t>(id.dev)) + ":" +
               std::to_string(static_cast<int64_t>(id.ino));
    }
};

}  // namespace

TEST_F(Anchors, RootsAndDestinationsKeepTheFolderTheyWereChosenAs) {
    fs::create_directories(top / "lib");
    ASSERT_TRUE(add_root(conn, (top / "lib").string(), 1));
    EXPECT_EQ(pin_of("roots", top / "lib"), text_of(*fsops::pin_folder(top / "lib")));

    // Added again after the folder was replaced: the folder there now is the root.
    fs::rename(top / "lib", top / "lib-old");
    fs::create_directories(top / "lib");
    ASSERT_TRUE(add_root(conn, (top / "lib").string(), 2));
    EXPECT_EQ(pin_of("roots", top / "lib"), text_of(*fsops::pin_folder(top / "lib")));

    // Rows from before: the one whose path has no link is pinned on first use,
    // the one whose path now passes a link is not (and is reached without links).
    fs::create_directories(top / "plain");
    fs::create_directories(top / "real");
    fs::create_symlink(top / "real", top / "linked");
    ASSERT_TRUE(conn.execute_batch("INSERT INTO roots (path, added_at) VALUES ('" +
                                   (top / "plain").string() + "', 0), ('" +
                                   (top / "linked").string() + "', 0)"));
    auto anchors = write_anchors(conn);
    ASSERT_TRUE(anchors) << anchors.error().debug();
    EXPECT_EQ(pin_of("roots", top / "plain"), text_of(*fsops::pin_folder(top / "plain")));
    EXPECT_EQ(pin_of("roots", top / "linked"), "none");
    for (const auto& a : *anchors)
        EXPECT_EQ(a.trust(), a.path() == top / "linked" ? fsops::Anchor::Trust::LinkFree
                                                        : fsops::Anchor::Trust::Pinned)
            << a.path();

    // A destination takes the identity its plan confirmed; without one, its own.
    fs::create_directories(top / "dest");
    const fsops::FileId confirmed{7, 9};
    record_organize_target(conn, (top / "dest").string(), 5, confirmed);
    EXPECT_EQ(pin_of("organize_targets", top / "dest"), "7:9");
    fs::create_directories(top / "other");
    record_organize_target(conn, (top / "other").string(), 5);
    EXPECT_EQ(pin_of("organize_targets", top / "other"), text_of(*fsops::pin_folder(top / "other")));
}
