/*
 * Checks that a gate admits one batch at a time, that a cancel reaches the running batch and ends
 * with it, and that a scan or a duplicate check keeps file batches out.
 */
#include "organize/batch_gate.hpp"

#include <gtest/gtest.h>

using namespace tavrin;
using namespace tavrin::organize;

TEST(BatchGate, OneBatchAtATimeAndARefusalKeepsThePendingCancel) {
    BatchGate gate;
    EXPECT_FALSE(request_batch_cancel(gate));
    EXPECT_FALSE(gate.cancel->load());
    {
        // The batch lasts as long as this value: leaving the block frees the gate and clears the
        // cancel, so the next batch does not start cancelled.
        auto first = begin_batch_operation(gate);
        ASSERT_TRUE(first);
        EXPECT_TRUE(batch_busy(gate));
        EXPECT_TRUE(request_batch_cancel(gate));
        auto second = begin_batch_operation(gate);
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().display(), "参数无效：已经有一个批量操作在进行中");
        EXPECT_TRUE(first->cancel_requested());
    }
    EXPECT_FALSE(batch_busy(gate));
    EXPECT_FALSE(gate.cancel->load());
    auto next = begin_batch_operation(gate);
    ASSERT_TRUE(next);
    EXPECT_FALSE(next->cancel_requested());
}

TEST(BatchGate, FileBatchRefusesWhileAJobReadsEveryFileAndFreesTheGate) {
    BatchGate gate;
    // With both jobs running, the scan's message is the one given.
    gate.scan_running->store(true);
    gate.dedupe_running->store(true);
    auto refused = begin_file_batch(gate);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "参数无效：扫描进行中，等它结束再改原文件");
    EXPECT_FALSE(batch_busy(gate));

    gate.scan_running->store(false);
    auto dedupe = ensure_originals_writable(gate);
    ASSERT_FALSE(dedupe);
    EXPECT_EQ(dedupe.error().display(), "参数无效：正在计算重复照片指纹，等它结束再改原文件");

    gate.dedupe_running->store(false);
    auto ok = begin_file_batch(gate);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(batch_busy(gate));
}
