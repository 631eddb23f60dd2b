#include "commands/trash.hpp"

#include "diagnostics/library_issues.hpp"
#include "index/app_state.hpp"
#include "index/batch_gate.hpp"
#include "lib/time.hpp"
#include "trash/engine.hpp"

namespace tavrin::commands::entry {

Reply trash_preview(AppHandle& app, const CommandArgs& args) {
    auto state = app.state();
    auto db = lock_db(*state);
    if (!db) return db.error();
    auto offline = diagnostics::offline_root_prefixes(**db);
    if (!offline) return offline.error();
    auto plan = trash::plan_trash(**db, args.integers("assetIds"), *offline, false);
    if (!plan) return plan.error();
    return trash::to_json(*plan);
}

Reply trash_assets(AppHandle& app, const CommandArgs& args) {
    auto state = app.state();
    auto gate = begin_batch_operation(*state);
    if (!gate) return gate.error();
    auto out = trash::execute_trash(*state, args.integers("assetIds"), now_unix_secs(),
                                    "organize", false);
    if (!out) return out.error();
    return trash::to_json(*out);
}

Reply trash_undo(AppHandle& app, const CommandArgs& args) {
    auto state = app.state();
    auto gate = begin_batch_operation(*state);
    if (!gate) return gate.error();
    auto out = trash::undo_trash_batch(*state, args.integer("batchId"), now_unix_secs());
    if (!out) return out.error();
    return trash::to_json(*out);
}

}  // namespace tavrin::commands::entry
