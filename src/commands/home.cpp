#include "commands/home.hpp"

#include "diagnostics/library_issues.hpp"
#include "index/app_state.hpp"
#include "index/home.hpp"
#include "lib/time.hpp"

namespace tavrin::commands::entry {

namespace {

// The whole answer is built under one hold of the lock, so it sees one state of
// the index.
template <typename Body>
Result<Json> with_home_context(AppHandle& app, Body body) {
    auto state = app.state();
    if (!state) return fail(AppError::internal("数据库连接不可用"));
    auto guard = lock_db(*state);
    if (!guard) return fail(guard.error());
    index::Connection& conn = **guard;
    auto prefixes = diagnostics::offline_root_prefixes(conn);
    if (!prefixes) return fail(prefixes.error());
    return body(conn, *prefixes);
}

}  // namespace

Reply home_summary(AppHandle& app, const CommandArgs&) {
    return with_home_context(
        app, [](index::Connection& conn, const std::vector<std::string>& prefixes) {
            return index::build_home_summary(conn, prefixes, now_unix_secs());
        });
}

Reply home_places(AppHandle& app, const CommandArgs&) {
    return with_home_context(
        app, [](index::Connection& conn, const std::vector<std::string>& prefixes) {
            return index::build_home_places(conn, prefixes);
        });
}

}  // namespace tavrin::commands::entry
