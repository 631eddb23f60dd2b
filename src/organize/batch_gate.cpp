/*
 * Claims and frees the application's one batch slot through shared atomic flags. A
 * compare-exchange on busy picks the caller that gets a guard, and the guard's destructor gives
 * the slot back, so an early return or a failed batch frees it too. Cancelling only raises a flag,
 * which the running batch sees when it polls its guard.
 */
#include "organize/batch_gate.hpp"

namespace tavrin::organize {

BatchGuard::~BatchGuard() {
    if (gate_ == nullptr) return;
    gate_->busy->store(false, std::memory_order_release);
    gate_->cancel->store(false, std::memory_order_release);
}

bool BatchGuard::cancel_requested() const {
    return gate_ != nullptr && gate_->cancel->load(std::memory_order_acquire);
}

Status ensure_originals_writable(const BatchGate& gate) {
    if (gate.scan_running->load(std::memory_order_acquire))
        return fail(AppError::invalid_argument("扫描进行中，等它结束再改原文件"));
    if (gate.dedupe_running->load(std::memory_order_acquire))
        return fail(AppError::invalid_argument("正在计算重复照片指纹，等它结束再改原文件"));
    return {};
}

Result<BatchGuard> begin_batch_operation(BatchGate& gate) {
    bool expected = false;
    if (!gate.busy->compare_exchange_strong(expected, true, std::memory_order_acq_rel))
        return fail(AppError::invalid_argument("已经有一个批量操作在进行中"));
    // A cancel request can pass its busy test just as the previous batch ends and raise the flag
    // afterwards; cleared here, it cannot stop the new batch.
    gate.cancel->store(false, std::memory_order_release);
    return BatchGuard(gate);
}

Result<BatchGuard> begin_file_batch(BatchGate& gate) {
    auto guard = begin_batch_operation(gate);
    if (!guard) return guard;
    if (auto ok = ensure_originals_writable(gate); !ok) return fail(ok.error());
    return guard;
}

bool batch_busy(const BatchGate& gate) {
    return gate.busy->load(std::memory_order_acquire);
}

bool request_batch_cancel(BatchGate& gate) {
    if (!gate.busy->load(std::memory_order_acquire)) return false;
    gate.cancel->store(true, std::memory_order_release);
    return true;
}

}  // namespace tavrin::organize
