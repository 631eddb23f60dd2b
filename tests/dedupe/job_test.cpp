#include "dedupe/job.hpp"

#include <gtest/gtest.h>

#include "support/fake_app.hpp"

using namespace tavrin;

TEST(DedupeJob, StartRefusesDuringAScanOrASecondRunAndCancelReportsRunning) {
    testkit::FakeApp app;
    auto state = app.state();
    state->scan_flags.running->store(true);
    auto refused = dedupe::start_dedupe_hashing(app, nullptr);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "参数无效：扫描进行中，等它结束再查找重复照片");
    EXPECT_FALSE(state->dedupe_flags.running->load());

    state->scan_flags.running->store(false);
    state->dedupe_flags.running->store(true);
    auto again = dedupe::start_dedupe_hashing(app, nullptr);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().display(), "参数无效：已经在查找重复照片");
    EXPECT_TRUE(dedupe::cancel_dedupe_hashing(*state));
    EXPECT_TRUE(state->dedupe_flags.cancel->load());

    state->dedupe_flags.running->store(false);
    EXPECT_FALSE(dedupe::cancel_dedupe_hashing(*state));
}
