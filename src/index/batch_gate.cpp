/*
 * Lets one batch operation run at a time, through two atomic flags in AppState: batch_busy is the
 * claim, batch_cancel a request that the running batch polls through its guard. The claim lives as
 * long as the BatchGuard.
 */
#include "index/batch_gate.hpp"

namespace tavrin {

BatchGuard::~BatchGuard() {
    if (state_ == nullptr) return;
    state_->batch_busy.store(false, std::memory_order_release);
    state_->batch_cancel.store(false, std::memory_order_release);
}

bool BatchGuard::cancel_requested() const {
    return state_ != nullptr && state_->batch_cancel.load(std::memory_order_acquire);
}

Status ensure_originals_writable(const AppState& state) {
    if (state.scan_flags.running->load(std::memory_order_acquire))
        return fail(AppError::invalid_argument("扫描进行中，等它结束再改原文件"));
    if (state.dedupe_flags.running->load(std::memory_order_acquire))
        return fail(AppError::invalid_argument("正在计算重复照片指纹，等它结束再改原文件"));
    return {};
}

Result<BatchGuard> begin_batch_operation(AppState& state) {
    bool expected = false;
    // Test and claim are one atomic step, so of two callers arriving together just one gets a
    // guard.
    if (!state.batch_busy.compare_exchange_strong(expected, true, std::memory_order_acq_rel))
        return fail(AppError::invalid_argument("已经有一个批量操作在进行中"));
    state.batch_cancel.store(false, std::memory_order_release);
    return BatchGuard(state);
}

Result<BatchGuard> begin_file_batch(AppState& state) {
    auto guard = begin_batch_operation(state);
    if (!guard) return guard;
    // The claim is already held here; on refusal the local guard is destroyed and gives it back.
    if (auto ok = ensure_originals_writable(state); !ok) return fail(ok.error());
    return guard;
}

bool batch_busy(const AppState& state) {
    return state.batch_busy.load(std::memory_order_acquire);
}

bool request_batch_cancel(AppState& state) {
    // With no batch running there is nothing to cancel, and the caller learns it from false.
    if (!state.batch_busy.load(std::memory_order_acquire)) return false;
    state.batch_cancel.store(true, std::memory_order_release);
    return true;
}

}  // namespace tavrin
