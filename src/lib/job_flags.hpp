#pragma once
// The flags of one long job: whether it runs, and whether the user asked it to
// stop. Shared pointers, so that the job's thread keeps its own flags alive and a
// job that must not run beside another can hold a view of the other's running
// flag without knowing the other job.

#include <atomic>
#include <memory>

namespace tavrin {

using SharedFlag = std::shared_ptr<std::atomic<bool>>;

inline SharedFlag new_job_flag() {
    return std::make_shared<std::atomic<bool>>(false);
}

struct JobFlags {
    SharedFlag running = new_job_flag();
    SharedFlag cancel = new_job_flag();
};

}  // namespace tavrin
