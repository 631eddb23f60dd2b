/*
 * Checks which library roots are reported as offline, using a real library database in a temporary
 * folder. A root counts as offline when its path is missing or is not a directory, and its prefix
 * ends in exactly one slash.
 */
#include "diagnostics/library_issues.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "index/migrations.hpp"
#include "support/temp_dir.hpp"

using namespace tavrin;

namespace {

class LibraryIssues : public ::testing::Test {
  protected:
    void SetUp() override {
        auto c = index::open_library_db(dir_ / "library.sqlite");
        ASSERT_TRUE(c) << c.error().debug();
        conn_ = std::move(*c);
    }
    void exec(const std::string& sql) {
        // A failed assertion here leaves this helper, not the test that called it.
        auto done = conn_.execute_batch(sql);
        ASSERT_TRUE(done) << done.error().debug() << "\n" << sql;
    }

    // Declared before the connection, so it is destroyed after it.
    testkit::TempDir dir_;
    index::Connection conn_;
};

}  // namespace

TEST_F(LibraryIssues, OfflinePrefixesNameAbsentFoldersAndFilesWithOneSlash) {
    std::filesystem::create_directories(dir_ / "here");
    std::ofstream(dir_ / "file.txt") << "x";
    const std::string d = dir_.path().string();
    exec("INSERT INTO roots (path, added_at) VALUES ('" + d + "/here', 0), ('" + d +
         "/gone//', 0), ('" + d + "/file.txt', 0)");
    auto got = diagnostics::offline_root_prefixes(conn_);
    ASSERT_TRUE(got);
    // Sorting keeps the comparison independent of the order of the rows.
    std::sort(got->begin(), got->end());
    EXPECT_EQ(*got, (std::vector<std::string>{d + "/file.txt/", d + "/gone/"}));

    exec("DELETE FROM roots WHERE path <> '" + d + "/here'");
    EXPECT_TRUE(diagnostics::offline_root_prefixes(conn_)->empty());
}
