/*
 * Exercises the gate that lets one batch operation run at a time on a shared AppState. A begun
 * operation holds the gate until its object is destroyed, a cancel request reaches it through the
 * state's flag, and file batches are also refused while a scan or duplicate fingerprinting runs.
 */
#include "index/batch_gate.hpp"

#include <gtest/gtest.h>

using namespace tavrin;

namespace {

std::shared_ptr<AppState> make_state() {
    return std::make_shared<AppState>(index::Connection{}, "/tmp/library.sqlite", "/tmp/thumbs",
                                      std::make_shared<QueryTextTower>());
}

}  // namespace

TEST(BatchGate, OneBatchAtATimeAndARefusalKeepsThePendingCancel) {
    auto state = make_state();
    EXPECT_FALSE(request_batch_cancel(*state));
    EXPECT_FALSE(state->batch_cancel.load());
    {
        auto first = begin_batch_operation(*state);
        ASSERT_TRUE(first);
        EXPECT_TRUE(batch_busy(*state));
        EXPECT_TRUE(request_batch_cancel(*state));
        // The refused attempt must not clear the cancel flag, or the running batch would miss the
        // request made just before.
        auto second = begin_batch_operation(*state);
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().display(), "参数无效：已经有一个批量操作在进行中");
        EXPECT_TRUE(first->cancel_requested());
    }
    EXPECT_FALSE(batch_busy(*state));
    EXPECT_FALSE(state->batch_cancel.load());
    auto next = begin_batch_operation(*state);
    ASSERT_TRUE(next);
    EXPECT_FALSE(next->cancel_requested());
}

TEST(BatchGate, FileBatchRefusesWhileAJobReadsEveryFileAndFreesTheGate) {
    auto state = make_state();
    state->scan_flags.running->store(true);
    state->dedupe_flags.running->store(true);
    // Both jobs are flagged and the scan is the one reported; the refusal must leave the gate
    // open.
    auto refused = begin_file_batch(*state);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "参数无效：扫描进行中，等它结束再改原文件");
    EXPECT_FALSE(batch_busy(*state));

    state->scan_flags.running->store(false);
    auto dedupe = ensure_originals_writable(*state);
    ASSERT_FALSE(dedupe);
    EXPECT_EQ(dedupe.error().display(), "参数无效：正在计算重复照片指纹，等它结束再改原文件");

    state->dedupe_flags.running->store(false);
    auto ok = begin_file_batch(*state);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(batch_busy(*state));
}
