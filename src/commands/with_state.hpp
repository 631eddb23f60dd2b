#pragma once
// Shared by the navigation command files: a body run on the application state,
// and the JSON of an optional number.

#include <memory>
#include <optional>
#include <utility>

#include "commands/args.hpp"
#include "index/app_state.hpp"

namespace tavrin::commands {

template <typename Body>
auto with_state(AppHandle& app, Body body) -> decltype(body(std::declval<AppState&>())) {
    auto state = app.state();
    if (!state) return fail(AppError::internal("数据库连接不可用"));
    return body(*state);
}

inline Json opt_json(const std::optional<int64_t>& v) {
    return v ? Json(*v) : Json(nullptr);
}

}  // namespace tavrin::commands
