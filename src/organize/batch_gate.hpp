#pragma once
// Two gates in front of work that changes photo files. The file gate refuses while
// a job that reads every file runs (the scan, duplicate fingerprinting); the batch
// gate lets one batch operation run at a time across the whole application. Both
// only touch atomic flags: no database, no disk.

#include "lib/error.hpp"
#include "lib/job_flags.hpp"

namespace tavrin::organize {

// The batch gate's own flags, and views of the running flags of the jobs that
// read every file (wired by the composition root).
struct BatchGate {
    SharedFlag busy = new_job_flag();
    SharedFlag cancel = new_job_flag();
    SharedFlag scan_running = new_job_flag();
    SharedFlag dedupe_running = new_job_flag();
};

// Held for the whole of one batch operation; ending it frees the gate and drops
// any cancel request made during the operation.
class BatchGuard {
  public:
    explicit BatchGuard(BatchGate& gate) : gate_(&gate) {}
    BatchGuard(BatchGuard&& o) noexcept : gate_(o.gate_) { o.gate_ = nullptr; }
    BatchGuard(const BatchGuard&) = delete;
    BatchGuard& operator=(const BatchGuard&) = delete;
    BatchGuard& operator=(BatchGuard&&) = delete;
    ~BatchGuard();

    // The user asked the running batch to stop (polled between items).
    bool cancel_requested() const;

  private:
    BatchGate* gate_;
};

// InvalidArgument "扫描进行中，等它结束再改原文件" or
// "正在计算重复照片指纹，等它结束再改原文件"; claims nothing.
Status ensure_originals_writable(const BatchGate& gate);

// InvalidArgument "已经有一个批量操作在进行中" when another batch holds the gate.
Result<BatchGuard> begin_batch_operation(BatchGate& gate);

// For batches that rewrite photo files in place: takes the batch gate first and
// then tests the file gate, so a scan (which refuses while a batch runs) cannot
// start between the test and the claim. A refusal of the file gate frees the
// batch gate again.
Result<BatchGuard> begin_file_batch(BatchGate& gate);

// plan_busy: whether a batch holds the gate.
bool batch_busy(const BatchGate& gate);
// plan_cancel: asks the running batch to stop; false (and nothing set) when none runs.
bool request_batch_cancel(BatchGate& gate);

}  // namespace tavrin::organize
