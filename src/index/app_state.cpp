#include "index/app_state.hpp"

#include <exception>

namespace tavrin {

SharedFlag new_job_flag() {
    return std::make_shared<std::atomic<bool>>(false);
}

DbMutex::Guard::Guard(DbMutex* owner)
    : owner_(owner), lock_(owner->mu_), exceptions_(std::uncaught_exceptions()) {}

DbMutex::Guard::~Guard() {
    if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->poison();
}

std::optional<DbMutex::Guard> DbMutex::lock() {
    Guard g(this);
    if (poisoned_.load()) return std::nullopt;  // the guard unlocks at once
    return std::optional<Guard>(std::move(g));
}

Result<DbMutex::Guard> lock_db(AppState& state) {
    auto g = state.db.lock();
    if (!g) return fail(AppError::internal("数据库连接不可用"));
    return std::move(*g);
}

Result<DbMutex::Guard> lock_db_or_restart(AppState& state) {
    auto g = state.db.lock();
    if (!g) return fail(AppError::internal("数据库连接状态异常，请重启应用"));
    return std::move(*g);
}

}  // namespace tavrin
