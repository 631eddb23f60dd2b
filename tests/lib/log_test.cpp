/*
 * Writes enough log lines under a tiny size limit to force rotation, then checks which files
 * remain and that the newest line is in the current one.
 */
#include "lib/log.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

using namespace tavrin;
namespace fs = std::filesystem;

TEST(Log, RotatesIntoAtMostSevenDatedFiles) {
    testkit::TempDir dir;
    // Old dated files sort before today's, so they are the ones dropped.
    for (int i = 0; i < 9; ++i)
        testkit::write_file(dir / ("tavrin_2000-01-0" + std::to_string(i + 1) + "_00-00-00.log"),
                            "old");
    log::set_rotation_policy_for_tests({.max_bytes = 200, .keep = 7});
    log::init(dir.path());
    // Each line takes at least 72 bytes, so a 200-byte file holds two at most and twenty lines
    // rotate many times.
    for (int i = 0; i < 20; ++i)
        log::info("tavrin_lib::test", "line {} {}", i, std::string(40, 'x'));
    log::shutdown();
    // The policy outlives this test, so the default is put back.
    log::set_rotation_policy_for_tests({});

    std::size_t dated = 0;
    bool old_left = false;
    for (auto& e : fs::directory_iterator(dir.path())) {
        auto name = e.path().filename().string();
        if (name.starts_with("tavrin_")) ++dated;
        if (name.starts_with("tavrin_2000-01-09")) old_left = true;
    }
    EXPECT_EQ(dated, 7u);
    EXPECT_FALSE(old_left && dated > 7);
    auto current = testkit::read_file(dir / "tavrin.log");
    EXPECT_LE(current.size(), 200u);
    EXPECT_NE(current.find("[tavrin_lib::test][info] line 19"), std::string::npos);
}
